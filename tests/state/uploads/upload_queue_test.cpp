/*
 * Tests the upload queue: two uploads at a time, waiting tasks, the time a finished or failed task
 * stays listed, the batch counters and the measured rate. The tests start uploads through the
 * notifier, then play the server by completing, failing or advancing the entries of repo->uploads,
 * which appear in the order the uploads get a slot. Time comes from the fixture's clock, so stays
 * of seconds pass by advancing it. settle() lets the started work run before its effects are
 * checked.
 */
#include "state/uploads/upload_queue.h"

#include "models/telegram_exceptions.h"
#include "state/support/background_fixture.h"

#include <QRegularExpression>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace std::chrono_literals;

namespace {

// Sets a name and a size and no contents; the tests report progress by hand, so the size matters
// just for the rate.
UploadSource source(const QString& name, std::int64_t size) {
    UploadSource s;
    s.name = name;
    s.size = size;
    return s;
}

class UploadQueueTest : public BackgroundStateTest {
protected:
    void SetUp() override {
        c = makeContainer();
        keep = c->observe(uploadQueueProvider, [] {});
        keepBatch = c->observe(uploadBatchProvider, [] {});
    }
    // These read the container afresh on each call, so a check after settle() or a clock step sees
    // the new state. tasks() gives a copy, and an index into it shifts once an earlier task leaves
    // the list.
    UploadQueueNotifier& queue() { return c->notifier(uploadQueueProvider); }
    QList<UploadTask> tasks() { return c->read(uploadQueueProvider); }
    UploadBatch batch() { return c->read(uploadBatchProvider); }

    std::unique_ptr<ProviderContainer> c;
    // Declared after the container, so both subscriptions are destroyed before it.
    Subscription keep, keepBatch;
};

} // namespace

TEST_F(UploadQueueTest, TwoSlotsAndTheThirdStartsBeforeTheFinishedTaskLeaves) {
    queue().startUpload(source("a.txt", 10), std::nullopt);
    queue().startUpload(source("b.txt", 10), QStringLiteral("f1"));
    queue().startUpload(source("c.txt", 10), std::nullopt);
    settle();
    ASSERT_EQ(tasks().size(), 3) << "every task shows at once";
    for (const UploadTask& t : tasks()) {
        EXPECT_EQ(t.status, UploadStatus::uploading);
        EXPECT_FALSE(t.bytesPerSecond);
    }
    EXPECT_TRUE(QRegularExpression("^upload_\\d+_\\d+$").match(tasks()[0].id).hasMatch()) << tasks()[0].id.toStdString();
    EXPECT_NE(tasks()[0].id, tasks()[1].id);
    EXPECT_EQ(tasks()[1].folderId, QStringLiteral("f1"));
    // c.txt is listed as uploading but has no entry here, since it still waits for a slot.
    ASSERT_EQ(repo->uploads.size(), 2u) << "only two run at once";
    EXPECT_EQ(queue().running(), 2);
    EXPECT_EQ(batch(), (UploadBatch{3, 0, 0}));

    // Ends a.txt. Its slot goes to c.txt, which is appended as entry 2, while entry 1 is still
    // b.txt.
    repo->uploads[0]->done.complete(FileItem{});
    settle();
    ASSERT_EQ(repo->uploads.size(), 3u) << "the slot passes on at once";
    EXPECT_EQ(repo->uploads[2]->name, "c.txt");
    EXPECT_EQ(tasks().size(), 3) << "the finished task is still listed";
    EXPECT_EQ(tasks()[0].status, UploadStatus::complete);
    EXPECT_EQ(batch(), (UploadBatch{3, 1, 0}));

    // The two seconds a finished task stays listed are over for a.txt; b.txt and c.txt still run.
    clock.advance(2s);
    EXPECT_EQ(tasks().size(), 2);
    EXPECT_EQ(batch(), (UploadBatch{3, 1, 0})) << "the batch lasts while tasks remain";
    repo->uploads[1]->done.complete(FileItem{});
    repo->uploads[2]->done.complete(FileItem{});
    settle();
    // Half of the two seconds, to show that both tasks are still listed before the second half
    // removes them.
    clock.advance(1s);
    EXPECT_EQ(tasks().size(), 2);
    clock.advance(1s);
    EXPECT_TRUE(tasks().isEmpty());
    EXPECT_EQ(batch(), (UploadBatch{})) << "an empty queue ends the batch";
    EXPECT_EQ(queue().running(), 0);
}

// Disposing the queue ends what its tasks wait for: a task's wait for a slot
// and a finished task's stay in the list.
TEST_F(UploadQueueTest, DisposingTheQueueEndsItsWaits) {
    std::vector<SharedFuture<bool>> runs;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        runs.push_back(queue().startUpload(source(name, 10), std::nullopt));
    settle();
    // Brings each kind of wait into being: a.txt is finished and stays listed, b.txt and c.txt
    // hold the slots, d.txt waits for one.
    repo->uploads[0]->done.complete(FileItem{});
    settle();
    ASSERT_EQ(repo->uploads.size(), 3u) << "d.txt waits for a slot";
    EXPECT_EQ(clock.pendingSleeps(), 1) << "a.txt stays listed for 2 s";
    keep.cancel();
    keepBatch.cancel();
    c.reset();
    // Runs 0 and 3 are the two that waited inside the queue. Runs 1 and 2 still depend on their
    // uploads and are ended below.
    EXPECT_TRUE(waitUntil([&] { return clock.pendingSleeps() == 0 && runs[0].isDone() && runs[3].isDone(); }));
    // Uploads that end after the queue is gone touch nothing of it.
    repo->uploads[1]->done.complete(FileItem{});
    repo->uploads[2]->done.completeError(TelegramOfflineException::ptr());
    // One of them succeeds and one fails, so both ways out are taken without the queue.
    EXPECT_TRUE(waitUntil([&] { return runs[1].isDone() && runs[2].isDone(); }));
}

TEST_F(UploadQueueTest, AFailureShowsItsTextForSixSecondsAndFreesTheSlot) {
    struct Case {
        std::exception_ptr error;
        QString text;
    };
    const std::vector<Case> cases{
        {TelegramOfflineException::ptr(), "You're offline. Paused; resume it from Home."},
        {DriveLockedException::ptr(), "Unlock your drive first"},
        {std::make_exception_ptr(TelegramApiException("File is empty")), "File is empty"},
        {std::make_exception_ptr(StateError("boom")), "Upload paused. Resume it from Home."},
    };
    for (const Case& k : cases) {
        // Each case starts its indices at 0 again: x.bin and y.bin take the slots, z.bin waits.
        repo->uploads.clear();
        auto done = queue().startUpload(source("x.bin", 10), std::nullopt);
        queue().startUpload(source("y.bin", 10), std::nullopt);
        queue().startUpload(source("z.bin", 10), std::nullopt);
        settle();
        repo->uploads[0]->done.completeError(k.error);
        settle();
        EXPECT_EQ(tasks()[0].status, UploadStatus::failed);
        EXPECT_EQ(tasks()[0].error, k.text);
        EXPECT_EQ(repo->uploads.size(), 3u) << "the slot is free at once";
        EXPECT_EQ(batch().paused, 1);
        // 5900 ms and then 100 ms make up the six seconds, with a check just before the end.
        clock.advance(5900ms);
        EXPECT_EQ(tasks().size(), 3);
        clock.advance(100ms);
        EXPECT_EQ(tasks().size(), 2);
        EXPECT_TRUE(done.isDone());
        EXPECT_FALSE(runSyncAwait(done)) << "the completion never fails; it tells the upload failed";
        // Empties the queue before the next case. That also resets the batch, without which the
        // paused count of 1 would grow from case to case.
        repo->uploads[1]->done.complete(FileItem{});
        repo->uploads[2]->done.complete(FileItem{});
        settle();
        clock.advance(2s);
        ASSERT_TRUE(tasks().isEmpty());
        EXPECT_EQ(batch(), (UploadBatch{})) << "reset even though one failed";
    }
}

// Telegram asks a running upload to wait: its task shows the wait, keeps
// its slot, and loses the wait when the upload goes on by itself.
TEST_F(UploadQueueTest, AWaitTelegramAsksForShowsOnItsTaskUntilTheUploadGoesOn) {
    queue().startUpload(source("big.bin", 10'000'000), std::nullopt);
    queue().startUpload(source("next.bin", 10), std::nullopt);
    queue().startUpload(source("third.bin", 10), std::nullopt);
    settle();
    repo->uploads[0]->progress(0.25);
    repo->uploads[0]->wait(std::chrono::seconds(300));
    settle();
    EXPECT_EQ(tasks()[0].floodWait, std::chrono::seconds(300));
    EXPECT_EQ(tasks()[0].status, UploadStatus::uploading);
    EXPECT_FALSE(tasks()[1].floodWait);
    EXPECT_EQ(repo->uploads.size(), 2u) << "a waiting upload keeps its slot";

    repo->uploads[0]->wait(std::nullopt);
    repo->uploads[0]->progress(0.5);
    settle();
    EXPECT_FALSE(tasks()[0].floodWait);
    EXPECT_EQ(tasks()[0].progress, 0.5);
    repo->uploads[0]->done.complete(FileItem{});
    settle();
    EXPECT_EQ(tasks()[0].status, UploadStatus::complete);
}

TEST_F(UploadQueueTest, RateSamplesAreAtLeastHalfASecondApartAndSmoothed) {
    // Starts at 0.5, as a resumed upload does, so the first sample must count from 5 MB and not
    // from zero.
    queue().startUpload(source("big.bin", 10'000'000), std::nullopt, 0.5);
    settle();
    ASSERT_EQ(tasks()[0].progress, 0.5);
    auto& progress = repo->uploads[0]->progress;

    clock.advance(400ms);
    progress(0.52);
    EXPECT_EQ(tasks()[0].progress, 0.52);
    EXPECT_FALSE(tasks()[0].bytesPerSecond) << "no sample before 500 ms";

    clock.advance(100ms); // 500 ms after the slot: 0.55 - 0.5 of 10 MB from 5 MB
    progress(0.55);
    ASSERT_TRUE(tasks()[0].bytesPerSecond);
    // 0.05 of 10,000,000 bytes is 500,000 bytes in 500 ms, so 1,000,000 bytes a second.
    EXPECT_DOUBLE_EQ(*tasks()[0].bytesPerSecond, 500'000.0 * 1000 / 500);

    // 200 ms after the last sample is too soon for a new one, so the progress moves and the rate
    // stays.
    clock.advance(200ms);
    progress(0.56);
    EXPECT_DOUBLE_EQ(*tasks()[0].bytesPerSecond, 1'000'000.0) << "unchanged between samples";
    EXPECT_EQ(tasks()[0].progress, 0.56);

    clock.advance(800ms); // 1000 ms after the last sample, 0.6 - 0.55
    progress(0.60);
    // The new sample is 500,000 bytes in 1000 ms. Smoothed it gives 0.7 × 1,000,000 + 0.3 ×
    // 500,000 = 850,000, so the old rate weighs more.
    EXPECT_DOUBLE_EQ(*tasks()[0].bytesPerSecond, 0.7 * 1'000'000.0 + 0.3 * 500'000.0);
}

TEST_F(UploadQueueTest, WaitingForASlotIsNotCountedInTheRate) {
    queue().startUpload(source("a", 1000), std::nullopt);
    queue().startUpload(source("b", 1000), std::nullopt);
    queue().startUpload(source("c", 1000), std::nullopt);
    settle();
    // c waits these ten seconds for its slot; a and b hold both.
    clock.advance(10s);
    repo->uploads[0]->done.complete(FileItem{});
    settle();
    ASSERT_EQ(repo->uploads.size(), 3u);
    clock.advance(500ms);
    repo->uploads[2]->progress(0.5);
    // Half of 1000 bytes in the 500 ms since c got its slot. Counted from startUpload it would be
    // 500 bytes in 10.5 s, about 48 a second. Index 2 still holds because a stays listed for two
    // seconds.
    EXPECT_DOUBLE_EQ(*tasks()[2].bytesPerSecond, 1000.0);
}
