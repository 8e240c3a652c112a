/*
 * Checks how the drive providers react to the session, to the window coming to the front, to sync
 * results and to download progress. The fixture's overrides replace the repository factories with
 * ones that record what they build in a shared Drives, so a test can ask which drive was used, how
 * often it was called and whether it was disposed. A test changes something, lets the Qt event
 * loop run with turn(), and only then looks at the counts.
 */
#include "data/platform/fake_secure_store.h"
#include "data/demo/mock_file_repository.h"
#include "state/drive/file_providers.h"
#include "state/platform/platform_providers.h"

#include "support/run_sync.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelpbox;
using kelpbox::testing::runSync;
using kelpbox::testing::waitUntil;

namespace {

// Repeated passes give work posted during one pass a later pass to run in. This waits for no
// condition, so work that may take longer belongs in waitUntil.
void turn() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The demo drive, counting the calls that the providers make.
class CountingRepository : public MockFileRepository {
public:
    explicit CountingRepository(QString label) : label(std::move(label)) {}
    // A plain function rather than a coroutine: the call is logged at once and the base class's
    // task is handed on, so a count includes reads that have not finished yet. The other overrides
    // work the same way.
    QCoro::Task<QList<FileItem>> getFiles() override {
        calls.push_back("files");
        return MockFileRepository::getFiles();
    }
    QCoro::Task<QList<Folder>> getFolders() override {
        calls.push_back("folders");
        return MockFileRepository::getFolders();
    }
    QCoro::Task<QList<TrashedItem>> getTrash() override {
        calls.push_back("trash");
        return MockFileRepository::getTrash();
    }
    QCoro::Task<QList<ChatTarget>> recentChats() override {
        calls.push_back("chats");
        return MockFileRepository::recentChats();
    }
    QCoro::Task<std::int64_t> cacheSizeBytes() override {
        calls.push_back("cacheSize");
        return MockFileRepository::cacheSizeBytes();
    }
    QCoro::Task<> dispose() override {
        ++disposed;
        return MockFileRepository::dispose();
    }
    QCoro::Task<> sync() override {
        calls.push_back("sync");
        return MockFileRepository::sync();
    }
    int count(const char* what) const { return int(std::count(calls.begin(), calls.end(), QString(what))); }

    QString label;
    std::vector<QString> calls;
    int disposed = 0;
};

// Two calls with the same chat id give equal sessions, which lets the first test compare what the
// factory received with a freshly built one.
TelegramSession botSession(std::int64_t chatId = 42) {
    TelegramSession s;
    s.botToken = QStringLiteral("123:abc");
    s.botUsername = QStringLiteral("notes_bot");
    s.chatId = chatId;
    s.chatTitle = QStringLiteral("Notes");
    return s;
}

// Sharing ownership here keeps a repository alive after the providers let go of it, so its
// counters can still be read once it has been disposed. Entries stand in order of creation: index
// 0 is the first drive of its kind.
struct Drives {
    std::vector<std::shared_ptr<CountingRepository>> demo;
    std::vector<std::shared_ptr<CountingRepository>> telegram;
    std::vector<TelegramSession> sessions;
};

class DriveStateTest : public ::testing::Test {
protected:
    // Without a start session the container begins on the demo drive; with one it begins on the
    // Telegram drive.
    std::vector<Override> overrides(OptionalSession start = std::nullopt) {
        // The factories run long after this function returns, so they capture a pointer to the
        // fixture's member. That holds because the container is a local of the test body and is
        // gone before the fixture is. The two paths are captured by value for the same reason.
        Drives* d = &drives;
        QString support = dir.path() + "/support";
        QString cache = dir.path() + "/cache";
        return {
            appActivationProvider.overrideWithValue(std::shared_ptr<AppActivation>(activation)),
            initialTelegramSessionProvider.overrideWithValue(start),
            secureStoreProvider.overrideWithValue(secure),
            appDirectoriesProvider.overrideWithValue(AppDirectories{[support] { return support; }, [cache] { return cache; }}),
            demoRepositoryFactoryProvider.overrideWithValue([d]() -> RepositoryPtr {
                d->demo.push_back(std::make_shared<CountingRepository>("demo"));
                return d->demo.back();
            }),
            telegramRepositoryFactoryProvider.overrideWithValue(
                [d](const TelegramSession& s, const std::optional<QString>&, const OptionalCredentials&) -> RepositoryPtr {
                    d->sessions.push_back(s);
                    // The state is set before the repository is returned, so the first status a
                    // provider can see is syncing. Without it, the first synced status in the
                    // reload test would not count as the end of a sync.
                    auto repo = std::make_shared<CountingRepository>("telegram");
                    // A new Telegram repository starts syncing.
                    repo->syncState().setValue(SyncState{SyncStatus::syncing, false, std::nullopt});
                    d->telegram.push_back(repo);
                    return repo;
                }),
        };
    }

    QTemporaryDir dir;
    std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
    std::shared_ptr<FakeAppActivation> activation = std::make_shared<FakeAppActivation>();
    Drives drives;
};

} // namespace

TEST_F(DriveStateTest, TheSessionChoosesTheDriveAndAChangeDisposesTheOldOne) {
    ProviderContainer c(overrides());
    // Holding the subscription keeps the list watched, so a change of drive leads to a new read
    // without the test asking for one.
    auto files = c.observe(allFilesProvider, [] {});
    ASSERT_TRUE(waitUntil([&] { return c.read(allFilesProvider).hasData(); }));
    EXPECT_FALSE(c.read(allFilesProvider).value->isEmpty()) << "the demo drive has sample files";
    ASSERT_EQ(drives.demo.size(), 1u);
    EXPECT_FALSE(c.read(isTelegramConnectedProvider));

    runSync(c.notifier(telegramSessionProvider).connect(botSession()));
    turn();
    ASSERT_EQ(drives.telegram.size(), 1u);
    EXPECT_EQ(drives.sessions.front(), botSession());
    // The old drive must be disposed exactly once; 2 would mean that two places give it up.
    EXPECT_EQ(drives.demo[0]->disposed, 1);
    EXPECT_EQ(drives.telegram[0]->count("files"), 1) << "the list was read again from the new drive";
    EXPECT_TRUE(c.read(isTelegramConnectedProvider));
    EXPECT_TRUE(secure->contains("telegram_session"));

    // Going back does not revive demo[0], which was disposed above. The factory runs again, so the
    // new drive is demo[1] with its own counters starting at zero.
    runSync(c.notifier(telegramSessionProvider).disconnect());
    turn();
    EXPECT_EQ(drives.telegram[0]->disposed, 1);
    ASSERT_EQ(drives.demo.size(), 2u) << "a fresh demo drive";
    EXPECT_EQ(drives.demo[1]->count("files"), 1);
    EXPECT_FALSE(secure->contains("telegram_session"));
}

// Back at the front, the drive looks for what other devices changed meanwhile.
TEST_F(DriveStateTest, TheWindowComingToTheFrontSyncsTheDrive) {
    ProviderContainer c(overrides(botSession()));
    auto files = c.observe(allFilesProvider, [] {});
    turn();
    ASSERT_EQ(drives.telegram.size(), 1u);
    auto& repo = *drives.telegram[0];
    // Taken as a baseline, so the test does not depend on how many syncs the start-up itself
    // causes.
    const int before = repo.count("sync");
    activation->activated.notify();
    turn();
    EXPECT_EQ(repo.count("sync"), before + 1);

    runSync(c.notifier(telegramSessionProvider).disconnect());
    turn();
    // The same signal as before, now with the Telegram drive replaced. The count on the old one
    // must stay at before + 1, which shows that its listener went away with it.
    activation->activated.notify();
    turn();
    EXPECT_EQ(repo.count("sync"), before + 1) << "a drive given up no longer listens";
}

// The lists reload only on the move from syncing to synced. Starting from one load, the first
// synced step gives 2; a repeated synced, a new syncing, an offline end and another syncing leave
// it at 2; the next synced gives 3, and the error after it changes nothing.
TEST_F(DriveStateTest, OnlyACompletedSyncReloadsTheThreeLists) {
    ProviderContainer c(overrides(botSession()));
    auto a = c.observe(allFilesProvider, [] {});
    auto b = c.observe(allFoldersProvider, [] {});
    auto t = c.observe(trashProvider, [] {});
    auto s = c.observe(syncStateProvider, [] {});
    turn();
    auto& repo = *drives.telegram.at(0);
    // Compared as one array, so a list that reloads alone, or fails to reload with the others,
    // breaks the test.
    auto reloads = [&] {
        return std::array<int, 3>{repo.count("folders"), repo.count("files"), repo.count("trash")};
    };
    ASSERT_EQ(reloads(), (std::array<int, 3>{1, 1, 1}));

    struct Step {
        SyncStatus status;
        // A running total that includes the load made when the list was first watched, not the
        // loads caused by this step.
        int expectedLoads;
    };
    const Step steps[] = {
        {SyncStatus::synced, 2},  // syncing -> synced: the new drive's first sync
        {SyncStatus::synced, 2},  // synced -> synced
        {SyncStatus::syncing, 2},
        {SyncStatus::offline, 2}, // a sync that ends offline
        {SyncStatus::syncing, 2},
        {SyncStatus::synced, 3},
        {SyncStatus::error, 3},
    };
    for (const Step& step : steps) {
        repo.syncState().setValue(SyncState{step.status, false, std::nullopt});
        turn();
        // The status itself must come through on steps that reload nothing, too.
        EXPECT_EQ(c.read(syncStateProvider).status, step.status);
        EXPECT_EQ(reloads(), (std::array<int, 3>{step.expectedLoads, step.expectedLoads, step.expectedLoads}))
            << "after status " << int(step.status);
    }
}

TEST_F(DriveStateTest, SavingCredentialsDoesNotRebuildTheDrive) {
    ProviderContainer c(overrides(botSession()));
    auto repo = c.read(fileRepositoryProvider);
    auto keep = c.observe(fileRepositoryProvider, [] {});
    // The factory takes the credentials as an argument, so a provider that watched them would
    // build a second drive here. The same pointer and a single recorded drive show that it does
    // not.
    runSync(c.notifier(appCredentialsProvider).save(TelegramAppCredentials{5, QString(32, QLatin1Char('b'))}));
    turn();
    EXPECT_EQ(c.read(fileRepositoryProvider), repo);
    EXPECT_EQ(drives.telegram.size(), 1u);
}

// The kind is switched to account while no credentials are stored. The error has to come before
// the factory is called, which is why no Telegram drive is recorded.
TEST_F(DriveStateTest, AnAccountSessionWithoutCredentialsGivesAFailingDriveNotACrash) {
    TelegramSession account = botSession();
    account.kind = TelegramSessionKind::account;
    account.channelAccessHash = 1;
    ProviderContainer c(overrides(account));
    auto sub = c.observe(allFilesProvider, [] {});
    // Read without a turn() in between: the error is already there when the provider has been
    // built.
    const auto files = c.read(allFilesProvider);
    EXPECT_TRUE(files.hasError());
    EXPECT_EQ(files.errorText(), "Bad state: Sign in first.");
    EXPECT_TRUE(drives.telegram.empty());
}

TEST_F(DriveStateTest, RecentChatsAreFetchedAgainForEveryWatcher) {
    ProviderContainer c(overrides());
    for (int opening = 0; opening < 2; ++opening) {
        auto sheet = c.observe(recentChatsProvider, [] {});
        turn();
        // Cancelling and then turning the loop leaves the provider without a watcher before the
        // next opening. A result kept across the gap would leave the count at 1.
        sheet.cancel();
        turn();
    }
    EXPECT_EQ(drives.demo.at(0)->count("chats"), 2);
}

// A download's progress steps do not change what the cache holds; its start and its end are read again.
TEST_F(DriveStateTest, CacheSizeFollowsDownloadsNotTheirSteps) {
    ProviderContainer c(overrides());
    auto sub = c.observe(cacheSizeProvider, [] {});
    turn();
    auto& progress = c.notifier(downloadProgressProvider);
    for (double step : {0.25, 0.5, 0.75}) {
        progress.set("f1", step);
        turn();
    }
    // One read for the first watch and one when f1 appears at 0.25. The steps to 0.5 and 0.75 add
    // none, and clearing f1 below brings the third.
    EXPECT_EQ(drives.demo.at(0)->count("cacheSize"), 2);
    progress.clear("f1");
    turn();
    EXPECT_EQ(drives.demo.at(0)->count("cacheSize"), 3);
    EXPECT_TRUE(c.read(downloadProgressProvider).isEmpty());
}
