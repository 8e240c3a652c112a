/*
 * Recounts the running transfers from three providers whenever one of them notifies, and hands
 * both totals to the platform's keep-alive without waiting for it to finish.
 */
#include "app/keep_alive.h"

#include "base/async.h"
#include "state/drive/file_providers.h"
#include "state/platform/platform_providers.h"
#include "state/settings/camera_backup.h"
#include "state/uploads/upload_queue.h"

#include <algorithm>

namespace kelpbox {

TransferCounts transferCounts(ProviderContainer& c) {
    const QList<UploadTask> tasks = c.read(uploadQueueProvider);
    int uploads = int(std::count_if(tasks.begin(), tasks.end(),
                                    [](const UploadTask& t) { return t.status == UploadStatus::uploading; }));
    // The whole camera backup adds one, however much it has to send: two uploading tasks and a
    // running backup give 3.
    if (c.read(cameraBackupProvider).phase == CameraBackupPhase::uploading)
        ++uploads;
    return TransferCounts{int(c.read(downloadProgressProvider).size()), uploads};
}

TransferKeepAliveWatch::TransferKeepAliveWatch(ProviderContainer& c) : container_(c) {
    subscriptions_.push_back(c.observe(uploadQueueProvider, [this] { keepAlive(); }));
    subscriptions_.push_back(c.observe(downloadProgressProvider, [this] { keepAlive(); }));
    subscriptions_.push_back(c.observe(cameraBackupProvider, [this] { keepAlive(); }));
}

void TransferKeepAliveWatch::keepAlive() {
    const TransferCounts counts = transferCounts(container_);
    // The observer callback can't await the update, so it runs detached and a failure is only
    // logged.
    detach(container_.read(transferKeepAliveProvider)->update(counts.downloads, counts.uploads), "transfer keep-alive");
}

} // namespace kelpbox
