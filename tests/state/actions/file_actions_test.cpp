/*
 * Runs each file action against a fake drive and checks two logs: the drive calls made, and the
 * provider names reported through onInvalidate. The fixture shares one drive between the test and
 * the provider container, so a test can set up state or failures in it and afterwards read what
 * changed. The folder list must be loaded before an action runs, because the actions tell folder
 * ids from file ids by it. Later tests cover what the logs don't show: the open folder, download
 * progress, cached lookups and default sorting.
 */
#include "state/actions/file_actions.h"
#include "state/drive/derived_lists.h"
#include "state/session/telegram_providers.h"

#include "state/support/fake_drive.h"
#include "support/run_sync.h"

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// Lets actions that return a value sit in the same table as those that return nothing. The result
// is dropped, but an exception still comes out through the co_await, which the failure half of the
// table test needs.
template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task) {
    co_await std::move(task);
}

// Folders A > B and C at the top; f1 in A, f2 at the top; t1 in the trash.
std::shared_ptr<FakeDrive> sampleDrive() {
    // The container and the test hold the same object, so a test can inspect the drive's lists
    // after an action. Tests index into them by position: folders 0, 1, 2 are A, B, C and files 0,
    // 1 are f1, f2.
    auto drive = std::make_shared<FakeDrive>();
    drive->folders = {folderOf("A", "A"), folderOf("B", "B", "A"), folderOf("C", "C")};
    drive->files = {fileOf("f1", "one.txt", "A"), fileOf("f2", "two.txt")};
    TrashedItem t;
    t.id = "t1";
    t.name = "old.txt";
    drive->trash = {t};
    return drive;
}

// The order of the members matters. The container is built from the drive and the subscription
// from the container. On destruction spy goes first, so its callback can't append to a list that
// is already gone.
struct Fixture {
    std::shared_ptr<FakeDrive> drive = sampleDrive();
    ProviderContainer c{driveOverrides(drive, {initialTelegramSessionProvider.overrideWithValue(std::nullopt)})};
    Subscription folders = c.observe(allFoldersProvider, [] {});
    QStringList invalidated;
    Subscription spy;
    Fixture() {
        // An action that ran before this point would take every id for a file, as a later test
        // shows.
        EXPECT_TRUE(waitUntil([&] { return c.read(allFoldersProvider).hasData(); }));
        // Drops the folder load from the log, so a test compares just the calls its own action
        // makes.
        drive->calls.clear();
        spy = actions().onInvalidate([this](const QString& name) { invalidated.append(name); });
    }
    FileActions& actions() { return *c.read(fileActionsProvider); }
};

// Lists are compared with their order, so this is also the order in which the actions must report
// the three names.
const QStringList kTree{"allFilesProvider", "allFoldersProvider", "trashProvider"};

} // namespace

// Each case runs twice, each time on a new fixture: once to success and once with its first drive
// call failing. A new action needs a row here with its drive calls and its invalidations, both in
// order.
TEST(FileActions, EachOperationCallsTheDriveThenInvalidatesExactlyItsLists) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<>(FileActions&)> run;
        QStringList calls;
        QStringList invalidated;
    };
    // The longest row is setUpDefaultSorting: one getFolders, then five pairs of createFolder and
    // setSortRule, since the sample drive has none of the default folders. A name with an
    // argument, such as cachedFileProvider(f1), stands for one member, the bare name for the whole
    // family.
    const Case cases[] = {
        {"restore", [](FileActions& a) { return a.restore("t1"); }, {"restoreFromTrash"}, kTree},
        {"delete", [](FileActions& a) { return a.deleteFile("f2"); }, {"deleteFile"}, kTree},
        {"deleteFolder", [](FileActions& a) { return a.deleteFolder("C"); }, {"deleteFolder"}, kTree},
        {"deleteMany", [](FileActions& a) { return a.deleteMany({"A", "f2"}); }, {"deleteFolder", "deleteFile"}, kTree},
        {"deleteForever", [](FileActions& a) { return a.deleteForever("t1"); }, {"deleteForever"},
         kTree + QStringList{"cacheSizeProvider"}},
        {"emptyTrash", [](FileActions& a) { return a.emptyTrash(); }, {"emptyTrash"},
         kTree + QStringList{"cacheSizeProvider"}},
        {"move", [](FileActions& a) { return a.move("f2", QString("A")); }, {"moveFile"}, {"allFilesProvider"}},
        {"moveFolder", [](FileActions& a) { return a.moveFolder("C", QString("A")); }, {"moveFolder"},
         {"allFoldersProvider"}},
        {"moveMany", [](FileActions& a) { return discard(a.moveMany({"f2", "C"}, QString("A"))); },
         {"moveFile", "moveFolder"}, {"allFilesProvider", "allFoldersProvider"}},
        {"rename", [](FileActions& a) { return a.rename("f1", "uno.txt"); }, {"renameFile"},
         {"allFilesProvider", "cachedFileProvider(f1)"}},
        {"renameFolder", [](FileActions& a) { return a.renameFolder("A", "Alpha"); }, {"renameFolder"},
         {"allFoldersProvider"}},
        {"createFolder", [](FileActions& a) { return a.createFolder("New", std::nullopt); }, {"createFolder"},
         {"allFoldersProvider"}},
        {"download", [](FileActions& a) { return discard(a.download("f1")); }, {"downloadFile"},
         {"cachedFileProvider(f1)"}},
        {"clearCache", [](FileActions& a) { return a.clearCache({}); }, {"clearCache"},
         {"cachedFileProvider", "cacheSizeProvider"}},
        {"sendToChatBlocker", [](FileActions& a) { return discard(a.sendToChatBlocker("f1")); },
         {"sendToChatBlocker"}, {}},
        {"sendToChat", [](FileActions& a) { return a.sendToChat("f1", "s"); }, {"sendToChat"}, {}},
        {"enableEncryption", [](FileActions& a) { return a.enableEncryption("pw"); }, {"enableEncryption"},
         {"encryptionStateProvider"}},
        {"unlock", [](FileActions& a) { return a.unlock("pw"); }, {"unlock"},
         QStringList{"encryptionStateProvider"} + kTree},
        {"sync", [](FileActions& a) { return a.sync(); }, {"sync"}, {}},
        {"sortForwardedNow", [](FileActions& a) { return discard(a.sortForwardedNow()); }, {"sortForwardedNow"},
         {"allFilesProvider"}},
        {"setSortRule", [](FileActions& a) { return a.setSortRule(FileKind::photos, QString("A")); }, {"setSortRule"},
         {"sortRulesProvider"}},
        {"setUpDefaultSorting", [](FileActions& a) { return a.setUpDefaultSorting(); },
         {"getFolders", "createFolder", "setSortRule", "createFolder", "setSortRule", "createFolder", "setSortRule",
          "createFolder", "setSortRule", "createFolder", "setSortRule"},
         {"allFoldersProvider", "sortRulesProvider"}},
        {"discardPausedUpload", [](FileActions& a) { return a.discardPausedUpload("upload_1"); },
         {"discardPausedUpload"}, {"pausedUploadsProvider"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        {
            Fixture f;
            runSync(k.run(f.actions()));
            EXPECT_EQ(f.drive->calls, k.calls);
            EXPECT_EQ(f.invalidated, k.invalidated);
        }
        {
            // The first drive call fails: the failure comes through, nothing is invalidated.
            Fixture f;
            // The hook is keyed by the drive method's name, so for setUpDefaultSorting it is
            // getFolders that fails.
            f.drive->failures.insert(k.calls.first(), [] { TelegramOfflineException::raise(); });
            EXPECT_THROW(runSync(k.run(f.actions())), TelegramOfflineException);
            // The failing call is logged too, so one entry means the action stopped right there.
            // For deleteMany that is deleteFolder alone, with deleteFile never reached.
            EXPECT_EQ(f.drive->calls, QStringList{k.calls.first()});
            EXPECT_TRUE(f.invalidated.isEmpty()) << f.invalidated.join(", ").toStdString();
        }
    }
}

TEST(FileActions, DeletingTheOpenFolderOrOneAboveItReturnsToTheTop) {
    struct Case {
        const char* deleted;
        std::optional<QString> openAfter;
    };
    // B is open and lies inside A. Deleting B or A therefore closes it, while deleting C, which
    // doesn't contain B, leaves it open.
    const Case cases[] = {{"B", std::nullopt}, {"A", std::nullopt}, {"C", QString("B")}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.deleted);
        Fixture f;
        f.c.notifier(currentFolderIdProvider).setState(QString("B"));
        runSync(f.actions().deleteFolder(k.deleted));
        EXPECT_EQ(f.c.read(currentFolderIdProvider), k.openAfter);
    }
    Fixture f;
    runSync(f.actions().deleteMany({"A"}));
    EXPECT_EQ(f.c.read(currentFolderIdProvider), std::nullopt) << "nothing was open";
    f.c.notifier(currentFolderIdProvider).setState(QString("B"));
    runSync(f.actions().deleteMany({"C"}));
    EXPECT_EQ(f.c.read(currentFolderIdProvider), QString("B")) << "deleteMany leaves the open folder";
}

TEST(FileActions, MovingTwoFoldersAndAFileIntoOneOfThemSkipsThatFolder) {
    Fixture f;
    // The result counts the skipped ids. A can't go into itself, but the drive is still asked: the
    // log's first moveFolder is A's refused call, followed by f2 and C.
    const int skipped = runSync(f.actions().moveMany({"A", "f2", "C"}, QString("A")));
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(f.drive->calls, (QStringList{"moveFolder", "moveFile", "moveFolder"}));
    EXPECT_EQ(f.drive->files.at(1).folderId, QString("A"));
    EXPECT_EQ(f.drive->folders.at(2).parentId, QString("A"));
    EXPECT_EQ(f.drive->folders.at(0).parentId, std::nullopt);

    // Any other failure ends the run there.
    f.drive->calls.clear();
    f.invalidated.clear();
    // C moves, f1 fails and B is never tried. No list is reported even though C has moved, because
    // the names are reported after the whole run.
    f.drive->failures.insert("moveFile", [] { TelegramOfflineException::raise(); });
    EXPECT_THROW(runSync(f.actions().moveMany({"C", "f1", "B"}, std::nullopt)), TelegramOfflineException);
    EXPECT_EQ(f.drive->edits(), (QStringList{"moveFolder", "moveFile"}));
    EXPECT_TRUE(f.invalidated.isEmpty());
}

TEST(FileActions, BeforeTheFoldersHaveLoadedEveryIdCountsAsAFile) {
    auto drive = sampleDrive();
    // The hold keeps getFolders from finishing, so the list stays in its loading state. Fixture
    // can't be used here, as its constructor waits for that list to have data.
    drive->holds.insert("getFolders", Completer<>());
    ProviderContainer c(driveOverrides(drive, {initialTelegramSessionProvider.overrideWithValue(std::nullopt)}));
    auto folders = c.observe(allFoldersProvider, [] {});
    turn();
    ASSERT_TRUE(c.read(allFoldersProvider).isLoading());
    auto& actions = *c.read(fileActionsProvider);
    runSync(actions.deleteMany({"A", "f2"}));
    runSync(discard(actions.moveMany({"C"}, QString("B"))));
    // A and C are folders, yet they go through deleteFile and moveFile: an id that isn't in a
    // loaded folder list is handled as a file.
    EXPECT_EQ(drive->edits(), (QStringList{"deleteFile", "deleteFile", "moveFile"}));
}

TEST(FileActions, ADownloadShowsItsProgressAndAlwaysClearsIt) {
    Fixture f;
    QList<DownloadProgress> seen;
    auto progress = f.c.listen(downloadProgressProvider,
                               [&](const DownloadProgress&, const DownloadProgress& next) { seen.append(next); });
    EXPECT_EQ(runSync(f.actions().download("f1")), "/cache/f1");
    // Four changes: the entry at 0.0, the two steps after it, and the empty map once the download
    // is over.
    const QList<DownloadProgress> expected{{{"f1", 0.0}}, {{"f1", 0.5}}, {{"f1", 1.0}}, {}};
    EXPECT_EQ(seen, expected);

    seen.clear();
    f.drive->failures.insert("downloadFile", [] { TelegramOfflineException::raise(); });
    EXPECT_THROW(runSync(f.actions().download("f2")), TelegramOfflineException);
    EXPECT_TRUE(f.c.read(downloadProgressProvider).isEmpty()) << "no stale progress after a failure";
    // The entry going up and its removal. The failure allows no step in between.
    EXPECT_EQ(seen.size(), 2);
}

// A wait Telegram asks of a download shows beside its progress while it
// lasts, and goes with it.
TEST(FileActions, AWaitTelegramAsksOfADownloadShowsWhileItLasts) {
    Fixture f;
    f.drive->downloadWait = std::chrono::seconds(240);
    QList<DownloadWaits> seen;
    auto waits =
        f.c.listen(downloadWaitsProvider, [&](const DownloadWaits&, const DownloadWaits& next) { seen.append(next); });
    EXPECT_EQ(runSync(f.actions().download("f1")), "/cache/f1");
    const QList<DownloadWaits> expected{{{"f1", std::chrono::seconds(240)}}, {}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(f.c.read(downloadWaitsProvider).isEmpty());
}

TEST(FileActions, ARenameReloadsOnlyThatFilesCachedCopy) {
    Fixture f;
    f.drive->cached = {"f1", "f2"};
    auto one = f.c.observe(cachedFileProvider("f1"), [] {});
    auto two = f.c.observe(cachedFileProvider("f2"), [] {});
    // Lets both first lookups reach the drive, so that a later reload is counted as a second one.
    turn();
    runSync(f.actions().rename("f1", "uno.txt"));
    turn();
    EXPECT_EQ(f.drive->count("cachedFile:f1"), 2);
    EXPECT_EQ(f.drive->count("cachedFile:f2"), 1);

    runSync(f.actions().clearCache({}));
    turn();
    EXPECT_EQ(f.drive->count("cachedFile:f1"), 3) << "clearing the cache reloads every lookup";
    EXPECT_EQ(f.drive->count("cachedFile:f2"), 2);
    // The lookup has loaded, and its data is nullopt: the file no longer has a cached copy.
    EXPECT_EQ(f.c.read(cachedFileProvider("f2")).value.value(), std::nullopt);
}

TEST(FileActions, DefaultSortingMakesEachFolderOnceAndNeverRunsTwiceAtOnce) {
    Fixture f;
    f.drive->folders.append(folderOf("P", "Photos"));
    f.drive->folders.append(folderOf("V", "Videos", "A")); // not at the top: a new one is made
    runSync(f.actions().setUpDefaultSorting());
    runSync(f.actions().setUpDefaultSorting());
    // Photos already exists at the top, so the first run makes four of the five folders and the
    // second makes none. The rules are set on each run, which gives 5 + 5 = 10.
    EXPECT_EQ(f.drive->count("createFolder"), 4);
    EXPECT_EQ(f.drive->count("setSortRule"), 10);
    EXPECT_EQ(f.drive->sortRules.at(FileKind::photos), QString("P"));
    QStringList topNames;
    for (const Folder& folder : f.drive->folders)
        if (!folder.parentId)
            topNames << folder.name;
    EXPECT_EQ(topNames.count("Videos"), 1);

    // Two set-ups at once join one run.
    f.drive->calls.clear();
    // Stops the first run at its opening call, so the second request arrives while that run is
    // still under way.
    f.drive->holds.insert("getFolders", Completer<>());
    auto first = SharedFuture<>::fromTask(f.actions().setUpDefaultSorting());
    auto second = SharedFuture<>::fromTask(f.actions().setUpDefaultSorting());
    turn();
    // take() also removes the hold, so later getFolders calls go straight through.
    f.drive->holds.take("getFolders").complete();
    runSyncAwait(first);
    runSyncAwait(second);
    EXPECT_EQ(f.drive->count("setSortRule"), 5) << "one run for both";
    EXPECT_EQ(f.drive->count("createFolder"), 0);
}

TEST(FileActions, FavouritingManyStopsAtTheFirstFailure) {
    Fixture f;
    int calls = 0;
    // The hook runs on each setFavorite call and may let it pass. Here f1 succeeds, A throws and
    // f2 is never tried, so the count is 2.
    f.drive->failures.insert("setFavorite", [&] {
        if (++calls == 2)
            TelegramOfflineException::raise();
    });
    EXPECT_THROW(runSync(f.actions().favoriteMany({"f1", "A", "f2"})), TelegramOfflineException);
    EXPECT_EQ(f.drive->count("setFavorite"), 2);
    EXPECT_TRUE(f.drive->files.at(0).isFavorite);
    EXPECT_FALSE(f.drive->files.at(1).isFavorite);
}
