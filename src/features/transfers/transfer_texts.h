#pragma once

// The texts and figures the transfer views show for a task, a batch, a
// download and a paused upload.

#include "models/drive_records.h"
#include "state/uploads/upload_queue.h"

#include <QList>
#include <QString>

namespace kelpbox {

// "Telegram asks to wait 5 min": the wait in minutes begun, at least one.
QString floodWaitText(std::chrono::seconds wait);
// "512.0 KB/s · 20 s left", "512.0 KB/s · 2 min left", "512.0 KB/s" while no
// time is known; empty while no rate is. While the upload sits out a wait
// Telegram asked for, that wait instead.
QString transferRateLabel(const UploadTask& task);
// The fraction as a whole percentage, halves away from zero: 0.125 gives "13%".
QString percentText(double fraction);
// "1 of 3 uploaded · 1 paused".
QString batchHeadline(const UploadBatch& batch);
// (done + paused + the running tasks' progress) / total, within 0..1.
double batchFraction(const UploadBatch& batch, const QList<UploadTask>& tasks);
// The transfers sheet's line under an upload.
QString uploadRowSubtitle(const UploadTask& task);
// The transfers sheet's line under a download: "50% of 2.0 MB", and
// "· Telegram asks to wait 4 min" while it sits out such a wait.
QString downloadRowSubtitle(double fraction, std::optional<std::int64_t> size,
                            std::optional<std::chrono::seconds> wait);
// "1.5 MB of 3.0 MB uploaded".
QString pausedUploadText(const PausedUpload& paused);
// Stored bytes over size; 0 for an empty file.
double pausedFraction(const PausedUpload& paused);

} // namespace kelpbox
