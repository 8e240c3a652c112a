#pragma once

// The one queue every upload of the application runs through: tasks show at
// once, at most two upload at the same time, and a finished task stays listed
// for 2 s (6 s when it failed) before it leaves.

#include "base/async.h"
#include "base/observable.h"

#include "models/drive_records.h"
#include "models/storage_records.h"
#include "providers/provider_container.h"

#include <QList>

#include <exception>
#include <optional>

namespace kelpbox {

// Counters of the uploads since the queue was last empty.
struct UploadBatch {
    int total = 0;
    int done = 0;
    int paused = 0; // failed

    bool operator==(const UploadBatch&) const = default;
};

class UploadBatchNotifier : public Notifier<UploadBatch> {
public:
    UploadBatch build(Ref) override { return {}; }
    void started();
    void finished(bool failed);
    void reset() { setState(UploadBatch{}); }
};
extern const NotifierProvider<UploadBatchNotifier> uploadBatchProvider;

class UploadQueueNotifier : public Notifier<QList<UploadTask>> {
public:
    static constexpr int kSlots = 2;

    ~UploadQueueNotifier() override;

    QList<UploadTask> build(Ref) override { return {}; }

    // Queues the upload and gives a completion that finishes once its task has
    // left the list, with whether the upload succeeded; it never fails. `initialProgress` is the fraction already
    // stored of a resumed upload, `resumeId` that paused upload's id.
    SharedFuture<bool> startUpload(UploadSource source, std::optional<QString> folderId, double initialProgress = 0,
                               std::optional<QString> resumeId = std::nullopt);

    // Slots taken now.
    int running() const { return kSlots - slots_.available(); }

private:
    QCoro::Task<bool> run(QString id, UploadSource source, std::optional<QString> folderId, double initialProgress,
                      std::optional<QString> resumeId);
    void update(const QString& id, const std::function<UploadTask(const UploadTask&)>& change);
    void remove(const QString& id);
    QString newTaskId();

    AsyncSemaphore slots_{kSlots};
    StopSource stop_; // ends the lingering of finished tasks when the queue goes
};
extern const NotifierProvider<UploadQueueNotifier> uploadQueueProvider;

// The text a failed task shows for its failure.
QString uploadErrorText(const std::exception_ptr& error);

// Smooths the transfer rate from samples at least 500 ms apart.
class RateSampler {
public:
    RateSampler(std::int64_t startBytes, std::chrono::microseconds startTime)
        : lastBytes_(startBytes), lastTime_(startTime) {}
    // Takes a sample when enough time has passed; gives the smoothed rate so far.
    std::optional<double> add(std::int64_t bytes, std::chrono::microseconds now);

private:
    std::int64_t lastBytes_;
    std::chrono::microseconds lastTime_;
    std::optional<double> rate_;
};

} // namespace kelpbox
