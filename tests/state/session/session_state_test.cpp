/*
 * Tests the life of a session on the device: connecting, disconnecting, app credentials, the
 * forward target, and the preferences beside them. The fixture gives a container a temporary
 * folder, a fake secure store and an account connection that records sign-outs. Tests seed files
 * and keys, act through a notifier, and then compare what is published with what is left on disk
 * and in the store. The order of steps matters in several of them: a session is saved before it is
 * published, and a running save must end before the drive's state is removed.
 */
#include "data/platform/fake_secure_store.h"
#include "data/index/index_store.h"
#include "state/session/onboarding_provider.h"
#include "state/session/telegram_providers.h"

#include "data/repository/telegram_file_repository.h"
#include "support/run_sync.h"
#include "support/storage/fake_storage_backend.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>

#include <gtest/gtest.h>

using namespace kelpbox;
using kelpbox::testing::runSync;

namespace {

// Keeps the credentials passed to each sign-out, so a test can count the sign-outs and see what
// they were given.
class RecordingAuth : public AccountAuth {
public:
    QCoro::Task<QString> sessionPath() override { co_return QStringLiteral("/nowhere/telegram_account.session"); }
    QCoro::Task<> signOut(OptionalCredentials credentials) override {
        signOuts.push_back(credentials);
        co_return;
    }
    std::vector<OptionalCredentials> signOuts;
};

// Both kinds use chat 42, the number in the name of the state file and of the drive key, so a
// disconnect finds what seedDevice has put there.
TelegramSession session(TelegramSessionKind kind) {
    TelegramSession s;
    s.kind = kind;
    s.chatId = 42;
    s.chatTitle = QStringLiteral("Kelpbox Storage");
    if (kind == TelegramSessionKind::bot) {
        s.botToken = QStringLiteral("1:t");
        s.botUsername = QStringLiteral("notes_bot");
    } else {
        s.channelAccessHash = 9;
        s.accountName = QStringLiteral("Ann");
    }
    return s;
}

// Opening a file for writing doesn't create its folders, so they are made first. A failed ASSERT
// returns from this function alone; the caller goes on.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

class SessionStateTest : public ::testing::Test {
protected:
    // credentials is read at the time of the call, so a test that wants others sets them first.
    // secure and auth are shared pointers, and later changes made through them do reach the
    // container.
    std::vector<Override> overrides(OptionalSession start, bool cacheFails = false) {
        const QString support = dir.path() + "/support";
        const QString cache = dir.path() + "/cache";
        std::function<QString()> cacheDir = [cache] { return cache; };
        // A lookup that throws makes the deletion of the cached files fail while the support
        // folder still works.
        if (cacheFails)
            cacheDir = []() -> QString { throw FileSystemError(QStringLiteral("No cache folder"), QString()); };
        return {initialTelegramSessionProvider.overrideWithValue(start),
                initialAppCredentialsProvider.overrideWithValue(credentials),
                secureStoreProvider.overrideWithValue(secure),
                appDirectoriesProvider.overrideWithValue(AppDirectories{[support] { return support; }, cacheDir}),
                accountAuthProvider.overrideWithValue(auth)};
    }
    QString stateFile() const { return dir.path() + "/support/kelpbox/index_42.json"; }
    QString cachedFile() const { return dir.path() + "/cache/kelpbox/files/a/b.txt"; }
    // Called again for each row of the disconnect table, since the row before may have removed
    // these items.
    void seedDevice() {
        touch(stateFile());
        touch(cachedFile());
        secure->setValue("drive_key_42", "AAAA");
        secure->setValue("telegram_session", "{}");
    }

    QTemporaryDir dir;
    std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
    std::shared_ptr<RecordingAuth> auth = std::make_shared<RecordingAuth>();
    OptionalCredentials credentials = TelegramAppCredentials{7, QString(32, QLatin1Char('c'))};
};

} // namespace

TEST_F(SessionStateTest, DisconnectRemovesWhatTheDeviceKeptForTheDrive) {
    struct Case {
        const char* name;
        OptionalSession start;
        bool cacheFails;
        bool expectCleanUp;
        int expectSignOuts;
    };
    // Without a session no drive is known, so its files and key stay, though the stored session
    // entry is still removed. A bot has no account to sign out of, hence 0. In the last row the
    // cached file survives, but the failure must not keep the state file and key from being
    // removed or the account from being signed out.
    const Case cases[] = {
        {"no session", std::nullopt, false, false, 0},
        {"bot", session(TelegramSessionKind::bot), false, true, 0},
        {"account", session(TelegramSessionKind::account), false, true, 1},
        {"account, cache can't be deleted", session(TelegramSessionKind::account), true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is shared by all rows, so its list is emptied to count one row's sign-outs.
        auth->signOuts.clear();
        seedDevice();
        ProviderContainer container(overrides(c.start, c.cacheFails));
        runSync(container.notifier(telegramSessionProvider).disconnect());
        EXPECT_FALSE(container.read(telegramSessionProvider));
        EXPECT_FALSE(secure->contains("telegram_session"));
        EXPECT_EQ(!QFile::exists(stateFile()), c.expectCleanUp);
        EXPECT_EQ(!secure->contains("drive_key_42"), c.expectCleanUp);
        EXPECT_EQ(!QFile::exists(cachedFile()), c.expectCleanUp && !c.cacheFails);
        ASSERT_EQ(int(auth->signOuts.size()), c.expectSignOuts);
        if (c.expectSignOuts) {
            EXPECT_EQ(auth->signOuts.front(), credentials) << "signed out with the saved credentials";
        }
        EXPECT_EQ(container.read(appCredentialsProvider), credentials) << "credentials stay";
    }
}

// A save of the drive's state that is on its way when the user signs out
// must not bring the state file back once sign-out has removed it.
TEST_F(SessionStateTest, DisconnectRemovesTheDriveStateOnlyOnceTheDriveCannotWriteIt) {
    seedDevice();
    // The seeded file holds a mere x. With it gone, the check after sync shows that the repository
    // writes this path itself.
    QFile::remove(stateFile());
    TelegramRepositoryEnvironment env;
    const QString support = dir.path() + "/support";
    env.supportDirectory = [support] { return support; };
    const QString cache = dir.path() + "/cache";
    env.cacheDirectory = [cache] { return cache; };
    env.secureStore = secure;
    auto repository = TelegramFileRepository::create(std::make_shared<kelpbox::testing::FakeStorageBackend>(), 42, env);
    runSync(repository->sync());
    ASSERT_TRUE(QFile::exists(stateFile()));

    // The next save stops just before its rename until the sign-out has started.
    std::atomic<bool> saving = false;
    // The flags pass between threads: the hook spins until release is set by a timer on the test's
    // thread. If the hook ran on that same thread, the timer could not fire and the test would
    // hang.
    std::atomic<bool> release = false;
    repository->indexStore().setBeforeReplaceHook([&] {
        saving = true;
        while (!release)
            QThread::msleep(1);
    });
    // Started but not run to its end, because the save inside it can't finish before release is
    // set.
    auto creating = SharedFuture<Folder>::fromTask(repository->createFolder(QStringLiteral("late"), std::nullopt));
    ASSERT_TRUE(kelpbox::testing::waitUntil([&] { return saving.load(); }));
    // The overrides don't mention the repository, yet disconnect has to find it, wait for its save
    // and dispose of it.
    ProviderContainer container(overrides(session(TelegramSessionKind::bot)));
    auto signingOut = container.notifier(telegramSessionProvider).disconnect();
    // The save may go on 50 ms after the sign-out has begun. If the sign-out removed the file
    // without waiting, the save's rename would come later and put the file back.
    QTimer::singleShot(50, [&] { release = true; });
    runSync(std::move(signingOut));
    EXPECT_FALSE(QFile::exists(stateFile())) << "a save finished after sign-out brought the drive's state back";
    EXPECT_TRUE(repository->isDisposed());
}

TEST_F(SessionStateTest, DisconnectStopsBeforeAnyChangeWhenTheStoreRefuses) {
    seedDevice();
    secure->setFailRemoves(true);
    ProviderContainer c(overrides(session(TelegramSessionKind::bot)));
    // The refusal has to reach the caller. The session is still published and the state file still
    // there, so removal from the store must come before the other steps.
    EXPECT_ANY_THROW(runSync(c.notifier(telegramSessionProvider).disconnect()));
    EXPECT_TRUE(c.read(telegramSessionProvider));
    EXPECT_TRUE(QFile::exists(stateFile()));
}

TEST_F(SessionStateTest, ConnectPublishesOnlyASavedSession) {
    ProviderContainer c(overrides(std::nullopt));
    secure->setFailWrites(true);
    // The failed write is thrown to the caller, and no session is published that a restart would
    // not find.
    EXPECT_ANY_THROW(runSync(c.notifier(telegramSessionProvider).connect(session(TelegramSessionKind::bot))));
    EXPECT_FALSE(c.read(telegramSessionProvider));
    secure->setFailWrites(false);
    runSync(c.notifier(telegramSessionProvider).connect(session(TelegramSessionKind::bot)));
    EXPECT_EQ(c.read(telegramSessionProvider), session(TelegramSessionKind::bot));
}

TEST_F(SessionStateTest, CredentialsFromInput) {
    // Has to come before overrides, which hands the current credentials to the container.
    credentials.reset();
    ProviderContainer c(overrides(std::nullopt));
    auto& notifier = c.notifier(appCredentialsProvider);
    // The hash is one character short of 32. The input is refused with false instead of an
    // exception, and before anything is written to the store.
    EXPECT_FALSE(runSync(notifier.saveFromInput("123", QString(31, QLatin1Char('1')))));
    EXPECT_FALSE(c.read(hasAppCredentialsProvider));
    EXPECT_EQ(secure->writeCount(), 0);
    // Spaces around the id are accepted, and the hash is stored in lower case: 32 times A is read
    // back as 32 times a.
    EXPECT_TRUE(runSync(notifier.saveFromInput(" 123 ", QString(32, QLatin1Char('A')))));
    EXPECT_TRUE(c.read(hasAppCredentialsProvider));
    EXPECT_EQ(c.read(appCredentialsProvider)->apiHash, QString(32, QLatin1Char('a')));
}

TEST_F(SessionStateTest, ForwardTargetNamesWhereToForwardFiles) {
    ProviderContainer none(overrides(std::nullopt));
    EXPECT_FALSE(none.read(forwardTargetProvider));
    // A bot is named by its user name with an @ in front, an account by its chat title in quotes;
    // without a session there is no target.
    ProviderContainer bot(overrides(session(TelegramSessionKind::bot)));
    EXPECT_EQ(bot.read(forwardTargetProvider), "@notes_bot");
    ProviderContainer account(overrides(session(TelegramSessionKind::account)));
    EXPECT_EQ(account.read(forwardTargetProvider), "\"Kelpbox Storage\"");
}

TEST(Onboarding, CompleteHoldsEvenWhenTheStoreFails) {
    for (bool broken : {false, true}) {
        auto prefs = std::make_shared<MemoryPreferenceStore>();
        // In the second pass the store can't be opened. complete must still succeed for the user,
        // so its task doesn't throw and the flag simply isn't stored.
        prefs->failOpen = broken;
        ProviderContainer c({initialOnboardingDoneProvider.overrideWithValue(false),
                             preferencesProvider.overrideWithValue(MemoryPreferenceStore::opener(prefs))});
        EXPECT_FALSE(c.read(onboardingDoneProvider));
        // The task is not run before the next read, so the flag has to change in the part of
        // complete that runs at the call itself.
        auto task = c.notifier(onboardingDoneProvider).complete();
        EXPECT_TRUE(c.read(onboardingDoneProvider)) << "true before anything is stored";
        EXPECT_NO_THROW(runSync(std::move(task)));
        // Asks the store object directly, not through the opener that fails in the second pass.
        EXPECT_EQ(prefs->getBool("onboarding_done").value_or(false), !broken);
    }
}

TEST(Preferences, SettingsStoreKeepsValuesAcrossOpenings) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/kelpbox.ini";
    {
        SettingsPreferenceStore store(std::make_unique<QSettings>(file, QSettings::IniFormat));
        runSync(store.setBool("onboarding_done", true));
        // 3 << 31 is 6442450944, more than 32 bits can hold, so a cut to int anywhere on the way
        // would show.
        runSync(store.setInt("download_limit_bytes", 3LL << 31));
        runSync(store.setStringList("offline_folders", {"a"}));
    }
    // The first store and its QSettings were destroyed at the end of the block, so this one is a
    // separate opening of the same file.
    SettingsPreferenceStore again(std::make_unique<QSettings>(file, QSettings::IniFormat));
    EXPECT_EQ(again.getBool("onboarding_done"), true);
    EXPECT_EQ(again.getInt("download_limit_bytes"), 3LL << 31) << "byte counts stay 64-bit";
    EXPECT_EQ(again.getStringList("offline_folders"), QStringList{"a"});
    // A key that was not set reads as empty, which is different from a stored false; a removed key
    // goes back to that.
    EXPECT_FALSE(again.getBool("app_lock_enabled"));
    runSync(again.remove("onboarding_done"));
    EXPECT_FALSE(again.getBool("onboarding_done"));
}
