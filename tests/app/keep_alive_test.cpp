#include "app/keep_alive.h"

#include "state/support/background_fixture.h"
#include "state/uploads/upload_queue.h"

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

class RecordingKeepAlive final : public TransferKeepAlive {
public:
    QCoro::Task<> update(int downloads, int uploads) override {
        // Every report is kept in order, so the test can check both that none came and what the
        // latest was.
        calls.push_back({downloads, uploads});
        co_return;
    }
    std::vector<TransferCounts> calls;
};

class KeepAliveTest : public BackgroundStateTest {};

} // namespace

TEST_F(KeepAliveTest, RunningUploadsAndDownloadsAreReportedOnEveryChange) {
    auto keepAlive = std::make_shared<RecordingKeepAlive>();
    auto c = makeContainer(std::nullopt, {transferKeepAliveProvider.overrideWithValue(keepAlive)});
    TransferKeepAliveWatch watch(*c);
    settle();
    EXPECT_TRUE(keepAlive->calls.empty()) << "nothing at registration";

    UploadSource source;
    source.name = "a.bin";
    source.size = 10;
    auto& queue = c->notifier(uploadQueueProvider);
    queue.startUpload(source, std::nullopt);
    queue.startUpload(source, std::nullopt);
    // One more than the queue's two slots, so this upload has to wait.
    queue.startUpload(source, std::nullopt);
    settle();
    // Ending the first upload frees its slot for the third, so the running count returns to two.
    repo->uploads[0]->done.complete(FileItem{});
    settle();
    c->notifier(downloadProgressProvider).set("f1", 0.3);
    settle();
    // One finished and still listed, two uploading (one had waited for its slot), one download.
    ASSERT_FALSE(keepAlive->calls.empty());
    EXPECT_EQ(keepAlive->calls.back(), (TransferCounts{1, 2}));
    EXPECT_EQ(transferCounts(*c), (TransferCounts{1, 2}));

    c->notifier(downloadProgressProvider).clear("f1");
    settle();
    EXPECT_EQ(keepAlive->calls.back(), (TransferCounts{0, 2}));
}
