/*
 * Runs uploads through a two-slot semaphore and publishes their progress as a list of tasks.
 * startUpload lists the task and starts run, which waits for a slot, uploads, records the outcome,
 * lingers and then removes the task. Each change copies the list, edits the copy and sets it as
 * the new state. Because the notifier can be destroyed while run is suspended, run and its
 * callbacks check a shared alive flag before they touch members. The batch counters live in a
 * second notifier, which is reset when the last task leaves.
 */
#include "state/uploads/upload_queue.h"

#include "models/telegram_exceptions.h"
#include "state/drive/file_providers.h"
#include "state/platform/platform_providers.h"

#include <QRandomGenerator>

#include <cmath>

namespace kelpbox {

using namespace std::chrono_literals;

void UploadBatchNotifier::started() {
    UploadBatch b = state();
    ++b.total;
    setState(b);
}

void UploadBatchNotifier::finished(bool failed) {
    UploadBatch b = state();
    ++(failed ? b.paused : b.done);
    setState(b);
}

const NotifierProvider<UploadBatchNotifier> uploadBatchProvider("uploadBatchProvider");

// The failure kind is tested before the exception type, so an offline error gets its own text
// whatever its class. The pointer must hold an exception, as rethrowing an empty one is undefined.
QString uploadErrorText(const std::exception_ptr& error) {
    switch (failureKind(error)) {
    case FailureKind::offline:
    case FailureKind::replyLost: return QStringLiteral("You're offline. Paused; resume it from Home.");
    case FailureKind::locked: return QStringLiteral("Unlock your drive first");
    default: break;
    }
    try {
        std::rethrow_exception(error);
    } catch (const TelegramApiException&) {
        return failureText(error);
    } catch (...) {
        return QStringLiteral("Upload paused. Resume it from Home.");
    }
}

// From 0 bytes, 1,000,000 after 500 ms give 2,000,000 bytes per second. Another 500,000 in the
// next 500 ms are a sample of 1,000,000, so the rate becomes 0.7 x 2,000,000 + 0.3 x 1,000,000 =
// 1,700,000. A call that comes sooner leaves the base point alone, so its bytes count in the next
// sample. The result is empty until the first sample.
std::optional<double> RateSampler::add(std::int64_t bytes, std::chrono::microseconds now) {
    const std::int64_t elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTime_).count();
    if (elapsedMs >= 500) {
        const double sample = double(bytes - lastBytes_) * 1000.0 / double(elapsedMs);
        rate_ = rate_ ? 0.7 * *rate_ + 0.3 * sample : sample;
        lastBytes_ = bytes;
        lastTime_ = now;
    }
    return rate_;
}

// The random part keeps two tasks started in the same microsecond apart; update and remove find a
// task by this id alone.
QString UploadQueueNotifier::newTaskId() {
    const Clock* clock = ref().read(clockProvider);
    return QStringLiteral("upload_%1_%2")
        .arg(toEpochMicros(clock->now()))
        .arg(QRandomGenerator::global()->bounded(1 << 20));
}

UploadQueueNotifier::~UploadQueueNotifier() {
    // Tasks still waiting for a slot are let through; they find the queue gone and end.
    while (slots_.waiting() > 0)
        slots_.release();
}

// The task is listed and counted before run starts, because run executes at once up to its first
// suspension and looks the task up by id.
SharedFuture<bool> UploadQueueNotifier::startUpload(UploadSource source, std::optional<QString> folderId,
                                                double initialProgress, std::optional<QString> resumeId) {
    const QString id = newTaskId();
    UploadTask task;
    task.id = id;
    task.name = source.name;
    task.size = source.size;
    task.folderId = folderId;
    task.progress = initialProgress;
    QList<UploadTask> next = state();
    next.append(task);
    setState(std::move(next));
    ref().invalidate(pausedUploadsProvider);
    ref().notifier(uploadBatchProvider).started();
    return SharedFuture<bool>::fromTask(
        run(id, std::move(source), std::move(folderId), initialProgress, std::move(resumeId)));
}

QCoro::Task<bool> UploadQueueNotifier::run(QString id, UploadSource source, std::optional<QString> folderId,
                                       double initialProgress, std::optional<QString> resumeId) {
    // Taken before the first suspension: afterwards this object may be gone, and only the local
    // copy can tell.
    const auto alive = lifetime();
    co_await slots_.acquire();
    if (!*alive)
        co_return false;
    const Clock* clock = ref().read(clockProvider);
    Sleeper* sleeper = ref().read(sleeperProvider);
    // Read before the source is moved into uploadFile. A resume at 0.25 of 1000 bytes starts the
    // sampler at 250, so bytes stored earlier do not count as speed.
    const std::int64_t size = source.size;
    // Time starts when the slot is taken, so waiting for it is not counted.
    auto sampler = std::make_shared<RateSampler>(std::llround(initialProgress * double(size)), clock->monotonic());
    // The sampler is shared, so copies of this callback continue one measurement.
    const ProgressCallback onProgress = [this, alive, id, size, sampler, clock](double p) {
        if (!*alive)
            return;
        const std::optional<double> rate = sampler->add(std::llround(p * double(size)), clock->monotonic());
        update(id, [p, rate](const UploadTask& t) {
            UploadTask next = t.copyWith(p);
            next.bytesPerSecond = rate;
            return next;
        });
    };

    // Shown on the task while the upload sits it out; the slot stays taken.
    const WaitCallback onWait = [this, alive, id](std::optional<std::chrono::seconds> wait) {
        if (!*alive)
            return;
        update(id, [wait](const UploadTask& t) {
            UploadTask next = t;
            next.floodWait = wait;
            return next;
        });
    };

    // The exception is stored and handled after the block, since co_await is not allowed inside a
    // catch handler and both outcomes wait below.
    std::exception_ptr failure;
    try {
        RepositoryPtr repository = ref().read(fileRepositoryProvider);
        co_await repository->uploadFile(std::move(source), folderId, onProgress, resumeId, onWait);
    } catch (...) {
        failure = std::current_exception();
    }
    // The semaphore went with the queue, so there is no slot to give back; only the result is left
    // to report.
    if (!*alive)
        co_return !failure;
    // Given back before the lingering, so a finished task on display does not hold up the next
    // upload.
    slots_.release();
    Ref r = ref();
    if (!failure) {
        update(id, [](const UploadTask& t) {
            UploadTask next = t.copyWith(std::nullopt, UploadStatus::complete);
            next.floodWait.reset();
            return next;
        });
        r.notifier(uploadBatchProvider).finished(false);
        // Only a success refreshes the file list; a failure refreshes just the paused uploads.
        r.invalidate(allFilesProvider);
        r.invalidate(pausedUploadsProvider);
        co_await sleeper->sleepOrStop(2s, stop_.token());
    } else {
        const QString text = uploadErrorText(failure);
        update(id, [text](const UploadTask& t) {
            UploadTask next = t.copyWith(std::nullopt, UploadStatus::failed, text);
            next.floodWait.reset();
            return next;
        });
        r.notifier(uploadBatchProvider).finished(true);
        r.invalidate(pausedUploadsProvider);
        co_await sleeper->sleepOrStop(6s, stop_.token());
    }
    // Checked again because the queue may have gone during the sleep.
    if (*alive)
        remove(id);
    co_return !failure;
}

void UploadQueueNotifier::update(const QString& id, const std::function<UploadTask(const UploadTask&)>& change) {
    QList<UploadTask> next = state();
    for (UploadTask& t : next)
        if (t.id == id)
            t = change(t);
    setState(std::move(next));
}

void UploadQueueNotifier::remove(const QString& id) {
    QList<UploadTask> next = state();
    next.removeIf([&](const UploadTask& t) { return t.id == id; });
    const bool emptied = next.isEmpty();
    setState(std::move(next));
    // The batch starts from zero only when nothing is listed, so an upload added while another
    // lingers still joins the same counters.
    if (emptied)
        ref().notifier(uploadBatchProvider).reset();
}

const NotifierProvider<UploadQueueNotifier> uploadQueueProvider("uploadQueueProvider");

} // namespace kelpbox
