// A drive of 100,000 files: loading it, editing it and syncing it leave the
// event loop free, so a 16 ms timer keeps firing while the work goes on.

#include "repository_fixture.h"

#include "support/storage/large_index.h"

#include <QTimer>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace std::chrono_literals;

namespace {

class LargeDriveTest : public RepositoryTest {
protected:
    // Runs `task` to its end and gives how often a 16 ms timer fired meanwhile.
    template <typename T>
    int ticksDuring(QCoro::Task<T> task) {
        int ticks = 0;
        QTimer timer;
        timer.setInterval(16);
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start();
        // Its test's time-out is the bound; this one only stops a step that never ends.
        runSync(std::move(task), 240s);
        return ticks;
    }
};

TEST_F(LargeDriveTest, LoadEditAndSyncOfAHundredThousandFilesYieldToTheEventLoop) {
    const DriveIndex index = largeIndex();
    // Another device's publish of the same drive waits in the chat.
    FakeMessage message;
    message.kind = FakeMessage::index;
    message.bytes = index.toDocument();
    chat->pinned = chat->post(message);
    Device& a = seeded(index);

    // A blocked thread would let the timer through at most once per await.
    EXPECT_GE(ticksDuring(a.repo->getFiles()), 5);
    EXPECT_EQ(a.state().index.files.size(), 100'000);

    const QString id = index.files[77'777].id;
    EXPECT_GE(ticksDuring(a.repo->renameFile(id, QStringLiteral("renamed.jpg"))), 3);
    EXPECT_GE(ticksDuring(a.repo->sync()), 5);
    a.settle();
    EXPECT_EQ(a.status(), (kelpbox::SyncState{SyncStatus::synced, false, std::nullopt}));
    const DriveIndex published = pinnedIndex();
    EXPECT_EQ(published.file(id)->name, QStringLiteral("renamed.jpg"));
    EXPECT_EQ(published.files.size(), 100'000);
}

} // namespace
