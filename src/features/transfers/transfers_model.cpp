/*
 * Mirrors several providers as QML properties, in three groups: uploads, downloads and paused
 * uploads. Each group has a coalesced turn that its watches request and a refresh method that
 * reads the providers afresh and rebuilds the rows as maps. The music flag is the exception,
 * updated straight in its callback. Nothing here changes a transfer except resume(), which looks
 * up the paused record by id and passes it on.
 */
#include "features/transfers/transfers_model.h"

#include "core/bridge/qml_task.h"
#include "features/files/browser_state.h"
#include "features/transfers/transfer_texts.h"
#include "state/drive/file_providers.h"
#include "state/media/music_player.h"
#include "state/uploads/upload_actions.h"

namespace kelpbox {

namespace {

QString statusName(UploadStatus s) {
    switch (s) {
    case UploadStatus::uploading: return QStringLiteral("uploading");
    case UploadStatus::complete: return QStringLiteral("complete");
    case UploadStatus::failed: return QStringLiteral("failed");
    }
    return {};
}

// Without a value the list is empty, so callers need not tell loading from failure.
QList<PausedUpload> pausedList(ProviderContainer& c) {
    const auto v = c.read(pausedUploadsProvider);
    return v.valueOrNull() ? *v.valueOrNull() : QList<PausedUpload>{};
}

// The id is taken by value because the coroutine can outlive the caller's string. The loop's list
// is a copy held in the coroutine frame, so p stays valid during the await even if the provider
// changes. The container is a plain pointer and must outlive the task; the model itself is not
// used.
QCoro::Task<bool> resumeById(ProviderContainer* c, QString pausedId) {
    for (const PausedUpload& p : pausedList(*c))
        if (p.id == pausedId)
            co_return co_await resumeUpload(*c, p);
    // Gone meanwhile (finished on another device, or discarded): nothing to pick.
    co_return true;
}

} // namespace

TransfersModel::TransfersModel(QObject* parent) : QObject(parent) {}

// The callbacks use the coalesced turns, which are declared after subscriptions_ and therefore
// destroyed before it, so the watches must be cancelled here.
TransfersModel::~TransfersModel() {
    for (auto& s : subscriptions_)
        s.cancel();
}

void TransfersModel::componentComplete() {
    container_ = containerOf(this);
    if (!container_)
        return;
    auto& c = *container_;
    // The queue and the batch share one turn, because refreshUploads() reads both: changes to the
    // two that come close together can be served by one rebuild.
    subscriptions_.push_back(c.observe(uploadQueueProvider, [this] { uploadsLater_.request(); }));
    subscriptions_.push_back(c.observe(uploadBatchProvider, [this] { uploadsLater_.request(); }));
    subscriptions_.push_back(c.observe(downloadProgressProvider, [this] { downloadsLater_.request(); }));
    subscriptions_.push_back(c.observe(downloadWaitsProvider, [this] { downloadsLater_.request(); }));
    // Download rows take their title and size from the file list, so a row first shown as "File"
    // gets its real name when the list arrives.
    subscriptions_.push_back(c.observe(allFilesProvider, [this] { downloadsLater_.request(); }));
    subscriptions_.push_back(c.observe(pausedUploadsProvider, [this] { pausedLater_.request(); }));
    // Only whether the queue is empty matters here, not the rest of the music state.
    subscriptions_.push_back(c.observe(musicPlayerProvider, [this] {
        const bool queued = !container_->read(musicPlayerProvider).queue.isEmpty();
        if (queued != musicQueued_) {
            musicQueued_ = queued;
            Q_EMIT musicQueuedChanged();
        }
    }));
    musicQueued_ = !c.read(musicPlayerProvider).queue.isEmpty();
    // The first fill is done directly, not through the turns, so the rows exist when this method
    // returns.
    refreshUploads();
    refreshDownloads();
    refreshPaused();
}

// Rebuilds everything the uploadsChanged() signal covers. The rows are not compared with the old
// ones, so the signal goes out on every call.
void TransfersModel::refreshUploads() {
    const QList<UploadTask> tasks = container_->read(uploadQueueProvider);
    const UploadBatch batch = container_->read(uploadBatchProvider);
    QVariantList out;
    QString firstActive;
    for (const UploadTask& t : tasks) {
        if (firstActive.isEmpty() && t.status == UploadStatus::uploading)
            firstActive = t.name;
        // Every row carries a cardError, whatever its status, so a view has to check the status
        // before showing it. For a failed task without an error text the card says "Upload failed"
        // while the subtitle says "Upload paused".
        out.append(QVariantMap{{QStringLiteral("id"), t.id},
                               {QStringLiteral("name"), t.name},
                               {QStringLiteral("fileType"), int(FileType::fromFileName(t.name))},
                               {QStringLiteral("status"), statusName(t.status)},
                               {QStringLiteral("progress"), t.progress},
                               {QStringLiteral("rate"), transferRateLabel(t)},
                               {QStringLiteral("cardError"), t.error.value_or(QStringLiteral("Upload failed"))},
                               {QStringLiteral("subtitle"), uploadRowSubtitle(t)}});
    }
    uploads_ = out;
    batchTotal_ = batch.total;
    batchPaused_ = batch.paused;
    // The qualification is required: inside the class the getter batchHeadline() hides the free
    // function of that name.
    batchHeadline_ = kelpbox::batchHeadline(batch);
    batchProgress_ = batchFraction(batch, tasks);
    firstActiveName_ = firstActive;
    Q_EMIT uploadsChanged();
}

void TransfersModel::refreshDownloads() {
    const DownloadProgress progress = container_->read(downloadProgressProvider);
    const DownloadWaits waits = container_->read(downloadWaitsProvider);
    QVariantList out;
    // With no download running, the file list is not read at all.
    if (!progress.isEmpty()) {
        const auto files = container_->read(allFilesProvider);
        const QList<FileItem> list = files.valueOrNull() ? *files.valueOrNull() : QList<FileItem>{};
        for (auto it = progress.begin(); it != progress.end(); ++it) {
            const auto file = std::find_if(list.begin(), list.end(), [&](const FileItem& f) { return f.id == it.key(); });
            // A download whose file is not in the list still gets a row, with a generic title, no
            // size in the subtitle and the type of an empty name.
            const bool known = file != list.end();
            const QString subtitle = downloadRowSubtitle(it.value(), known ? std::optional(file->size) : std::nullopt,
                                                         waits.contains(it.key()) ? std::optional(waits.value(it.key()))
                                                                                  : std::nullopt);
            out.append(QVariantMap{{QStringLiteral("fileId"), it.key()},
                                   {QStringLiteral("title"), known ? file->name : QStringLiteral("File")},
                                   {QStringLiteral("fileType"), int(FileType::fromFileName(known ? file->name : QString()))},
                                   {QStringLiteral("progress"), it.value()},
                                   {QStringLiteral("subtitle"), subtitle}});
        }
    }
    // Any change to the file list triggers this method, often with no effect on the rows; the
    // comparison spares the views a needless rebuild.
    if (out != downloads_) {
        downloads_ = out;
        Q_EMIT downloadsChanged();
    }
}

void TransfersModel::refreshPaused() {
    QVariantList out;
    for (const PausedUpload& p : pausedList(*container_))
        out.append(QVariantMap{{QStringLiteral("id"), p.id},
                               {QStringLiteral("name"), p.name},
                               {QStringLiteral("fileType"), int(FileType::fromFileName(p.name))},
                               {QStringLiteral("fraction"), pausedFraction(p)},
                               {QStringLiteral("text"), pausedUploadText(p)}});
    if (out != paused_) {
        paused_ = out;
        Q_EMIT pausedChanged();
    }
}

QCoro::QmlTask TransfersModel::resume(const QString& pausedId) {
    // Without a container the task resolves to true, the same answer as for an id that is no
    // longer paused, so the caller does not report a wrong file.
    if (!container_)
        return settled<bool>([]() -> QCoro::Task<bool> { co_return true; }(), [](const bool& v) { return QVariant(v); });
    return settled<bool>(resumeById(container_, pausedId), [](const bool& v) { return QVariant(v); });
}

} // namespace kelpbox
