/*
 * Tests which files count as kept offline and how the controller downloads them, waits, pauses and
 * stops. filesKeptOffline is checked alone as a function of chosen folder ids, folders and files.
 * The other tests drive the controller through setKept, setWifiOnly and fill, and judge it by the
 * downloads the fake repository records, the published state and the stored preferences. Folders
 * and files are set before the container is built, and settle lets background work run before the
 * results are read.
 */
#include "state/offline/offline_folders.h"

#include "state/support/background_fixture.h"

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// A kept folder covers its own files and those of its descendants at any depth: keeping A reaches
// c1 through B and C. r1 lies in no folder, so no choice of folders includes it.
TEST(FilesKeptOfflineTest, SubtreesCountAndTopLevelFilesNever) {
    const QList<Folder> folders{folderItem("A"), folderItem("B", "A"), folderItem("C", "B"), folderItem("D"),
                                // a cycle of parents
                                folderItem("X", "Y"), folderItem("Y", "X")};
    const QList<FileItem> files{fileItem("r1", "top.txt"), fileItem("a1", "a.txt", "A"), fileItem("c1", "c.txt", "C"),
                                fileItem("d1", "d.txt", "D"), fileItem("x1", "x.txt", "X"), fileItem("y1", "y.txt", "Y")};
    struct Case {
        QStringList kept;
        QSet<QString> expected;
    };
    // An id without a folder adds nothing and doesn't spoil the rest: gone together with D still
    // gives d1. X and Y are each other's parent, so a walk down from X comes back to X and has to
    // end there, with x1 and y1 found once.
    const Case cases[] = {
        {{}, {}},
        {{"A"}, {"a1", "c1"}},
        {{"B"}, {"c1"}},
        {{"gone"}, {}},
        {{"gone", "D"}, {"d1"}},
        {{"X"}, {"x1", "y1"}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(filesKeptOffline(k.kept, folders, files), k.expected) << k.kept.join(',').toStdString();
}

class OfflineTest : public BackgroundStateTest {
protected:
    // A holds a1 directly and b1 through B, so keeping A means two downloads. C lies outside A and
    // serves as a second, separate choice.
    void SetUp() override {
        repo->folders = QList<Folder>{folderItem("A"), folderItem("B", "A"), folderItem("C")};
        repo->files = QList<FileItem>{fileItem("r1", "top.txt"), fileItem("a1", "a.txt", "A"),
                                      fileItem("b1", "b.txt", "B"), fileItem("c1", "c.txt", "C")};
        network->unmetered = true;
    }
    void start(OptionalSession session = botSession()) {
        c = makeContainer(session);
        keep = c->observe(offlineProvider, [] {});
        settle();
    }
    OfflineController& offline() { return c->notifier(offlineProvider); }
    OfflineState state() { return c->read(offlineProvider); }

    std::unique_ptr<ProviderContainer> c;
    Subscription keep;
};

} // namespace

TEST_F(OfflineTest, KeepingAFolderDownloadsItsSubtreeAndSavesTheChoice) {
    start();
    runSync(offline().setKept("A", true));
    settle();
    EXPECT_EQ(repo->downloads, (QStringList{"a1", "b1"}));
    EXPECT_EQ(state().remaining, 0);
    EXPECT_FALSE(state().paused);
    EXPECT_EQ(prefs->values.value(kOfflineFoldersKey).toStringList(), QStringList{"A"});
    EXPECT_TRUE(c->read(downloadProgressProvider).isEmpty()) << "progress entries go when downloads end";

    // A restart reads the choice back; what is cached is not fetched again.
    c.reset();
    start();
    EXPECT_EQ(state().folderIds, QStringList{"A"});
    EXPECT_EQ(repo->downloads.size(), 2);

    runSync(offline().setKept("A", false));
    EXPECT_TRUE(state().folderIds.isEmpty());
    EXPECT_TRUE(repo->cached.contains("a1")) << "unkeeping deletes nothing";
}

TEST_F(OfflineTest, ASecondMarkDuringAFillFoldsIntoOneMoreRun) {
    start();
    const int runsBefore = offline().fillRuns();
    // The gate keeps the first download open, which holds the fill in the middle of its run while
    // the test asks for more.
    Completer<> gate;
    repo->downloadGate = gate.future();
    // This call can't finish before the gate opens, so it is started here and awaited further
    // down.
    auto first = SharedFuture<>::fromTask(offline().setKept("A", true));
    settle();
    ASSERT_EQ(repo->downloads, QStringList{"a1"});
    auto second = SharedFuture<>::fromTask(offline().setKept("C", true));
    auto third = SharedFuture<>::fromTask(offline().fill());
    settle();
    EXPECT_TRUE(second.isDone()) << "a fill asked for during a run returns at once";
    gate.complete();
    runSyncAwait(first);
    settle();
    EXPECT_EQ(repo->downloads, (QStringList{"a1", "b1", "c1"}));
    // The mark on C and the plain fill both came during the first run, and one further run answers
    // both; it is the one that fetches c1.
    EXPECT_EQ(offline().fillRuns() - runsBefore, 2) << "one run, then exactly one more";
}

TEST_F(OfflineTest, OnAMeteredNetworkTheFillWaitsForWifi) {
    network->unmetered = false;
    start();
    runSync(offline().setKept("A", true));
    settle();
    EXPECT_TRUE(repo->downloads.isEmpty());
    EXPECT_TRUE(state().waitingForWifi);
    // While the fill waits, remaining counts the files still to fetch, here a1 and b1.
    EXPECT_EQ(state().remaining, 2);
    // The fill listens for network changes while it waits. Once the downloads have run the count
    // is back at 0, so the subscription must end with the wait.
    EXPECT_EQ(network->listenerCount(), 1);

    network->emitChange(); // still metered
    settle();
    EXPECT_TRUE(repo->downloads.isEmpty());
    EXPECT_EQ(network->listenerCount(), 1) << "one subscription, however often it fills";

    network->unmetered = true;
    network->emitChange();
    settle();
    EXPECT_EQ(repo->downloads, (QStringList{"a1", "b1"}));
    EXPECT_FALSE(state().waitingForWifi);
    EXPECT_EQ(network->listenerCount(), 0);
}

TEST_F(OfflineTest, SwitchingWifiOnlyOffWhileWaitingStartsTheDownloads) {
    network->unmetered = false;
    start();
    runSync(offline().setKept("A", true));
    settle();
    ASSERT_TRUE(state().waitingForWifi);
    // No network change is sent in this test: the setting itself has to start the fill and end the
    // listening.
    runSync(offline().setWifiOnly(false));
    settle();
    EXPECT_EQ(repo->downloads, (QStringList{"a1", "b1"}));
    EXPECT_EQ(network->listenerCount(), 0);
    EXPECT_EQ(prefs->values.value(kOfflineWifiOnlyKey).toBool(), false);
}

TEST_F(OfflineTest, UnkeepingTheLastFolderStopsTheFillBeforeTheNextDownload) {
    start();
    Completer<> gate;
    repo->downloadGate = gate.future();
    auto marking = SharedFuture<>::fromTask(offline().setKept("A", true));
    settle();
    ASSERT_EQ(repo->downloads, QStringList{"a1"});
    // The choice changes while a1 is held at the gate. When the gate opens a1 completes but b1 is
    // not started, so the fill has to look at the current choice between two downloads.
    runSync(offline().setKept("A", false));
    gate.complete();
    runSyncAwait(marking);
    settle();
    EXPECT_EQ(repo->downloads, QStringList{"a1"});
    EXPECT_TRUE(repo->cached.contains("a1")) << "what was downloaded stays";
}

TEST_F(OfflineTest, AFailedDownloadPausesTheFill) {
    start();
    repo->failDownloads = {"a1"};
    runSync(offline().setKept("A", true));
    settle();
    EXPECT_TRUE(state().paused);
    EXPECT_EQ(repo->downloads, QStringList{"a1"});
    // a1 failed and b1 was not tried, so both still count as remaining.
    EXPECT_EQ(state().remaining, 2);
    EXPECT_TRUE(c->read(downloadProgressProvider).isEmpty());

    repo->failDownloads.clear();
    // A later call to fill is enough to resume: it clears the pause and fetches both files.
    runSync(offline().fill());
    EXPECT_FALSE(state().paused);
    EXPECT_EQ(state().remaining, 0);
}

TEST_F(OfflineTest, TheDemoDriveNeverDownloads) {
    start(std::nullopt);
    runSync(offline().setKept("A", true));
    settle();
    EXPECT_TRUE(repo->downloads.isEmpty());
    // The choice is recorded without a session too; what is left out is the downloading.
    EXPECT_EQ(state().folderIds, QStringList{"A"});
}

TEST_F(OfflineTest, SigningOutForgetsTheFoldersAndBothSettings) {
    start();
    runSync(offline().setKept("A", true));
    runSync(offline().setWifiOnly(false));
    ASSERT_TRUE(prefs->values.contains(kOfflineWifiOnlyKey));
    // The disconnect goes through the session provider, not the offline controller, which has to
    // notice it, return to an empty state and remove both stored keys.
    runSync(c->notifier(telegramSessionProvider).disconnect());
    settle();
    EXPECT_EQ(state(), OfflineState{});
    EXPECT_FALSE(prefs->values.contains(kOfflineFoldersKey));
    EXPECT_FALSE(prefs->values.contains(kOfflineWifiOnlyKey));
}

// Other is what clearing frees: the cache but its thumbnails and what is kept offline.
TEST_F(OfflineTest, DeviceStorageSplitsTheCacheIntoKeptAndOther) {
    repo->cacheBytes = 1000;
    repo->clearableBytes = 900;
    // a1 and b1 are kept through A and add up to 300 + 200 = 500. r1 is cached but lies in no kept
    // folder, so its 50 stay out of that sum.
    repo->cachedSizes = {{"a1", 300}, {"b1", 200}, {"r1", 50}};
    start();
    runSync(offline().setKept("A", true));
    auto watch = c->observe(deviceStorageProvider, [] {});
    ASSERT_TRUE(waitUntil([&] { return c->read(deviceStorageProvider).hasData(); }));
    const DeviceStorage storage = c->read(deviceStorageProvider).value.value();
    EXPECT_EQ(storage, (DeviceStorage{1000, 900, 500}));
    // 900 clearable less 500 kept leaves 400. In the next case 100 less 300 would be -200, which
    // is raised to 0.
    EXPECT_EQ(storage.other(), 400);
    EXPECT_EQ((DeviceStorage{100, 100, 300}).other(), 0) << "clamped";
}
