/*
 * Checks how saved state becomes the first screen and the live providers at start-up. Most tests
 * fill the stores of a Machine, run loadStartValues on them and inspect the result; some turn it
 * into provider overrides for a container as well. All stores are in memory and the session file
 * lies in a temporary folder, so each test starts from nothing. The asynchronous calls are run to
 * their end by runSync.
 */
#include "app/router_provider.h"
#include "app/startup.h"
#include "data/platform/fake_secure_store.h"
#include "state/settings/app_lock_providers.h"
#include "state/session/onboarding_provider.h"

#include "support/run_sync.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelpbox;
using kelpbox::testing::runSync;

namespace {

TelegramSession botSession() {
    TelegramSession s;
    s.kind = TelegramSessionKind::bot;
    s.botToken = QStringLiteral("123:abc");
    s.botUsername = QStringLiteral("notes_bot");
    s.chatId = 42;
    s.chatTitle = QStringLiteral("Notes");
    return s;
}

// Unlike the bot session it carries no token of its own; the tests below expect it to survive only
// together with app credentials.
TelegramSession accountSession() {
    TelegramSession s;
    s.kind = TelegramSessionKind::account;
    s.chatId = -1001;
    s.chatTitle = QStringLiteral("Kelpbox Storage");
    s.channelAccessHash = 77;
    s.accountName = QStringLiteral("Ann");
    return s;
}

// What stays on a device between two starts. Each call of services() builds new store objects over
// the same data, so a test can start several times and see what an earlier start left. The folder
// callback keeps a pointer to this object, which must outlive the services.
struct Machine {
    QTemporaryDir dir;
    std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();

    StartupServices services() {
        return {std::make_shared<TelegramSessionStore>(secure), std::make_shared<TelegramCredentialsStore>(secure),
                std::make_shared<LocalAccountAuth>([this] { return dir.path(); }),
                MemoryPreferenceStore::opener(prefs)};
    }
    QString sessionFile() const { return dir.path() + "/kelpbox/telegram_account.session"; }
};

enum class Stored { none, bot, account };

} // namespace

// Each row is one start from a fresh Machine. An account session without credentials is dropped
// first, and the onboarding flag then decides: without the flag the route is /welcome, with it
// /home. A kept session leads to /home even when onboarding was never finished, and so does a
// preference store that cannot be opened.
TEST(Startup, FirstRouteFollowsOnboardingAndSession) {
    struct Case {
        const char* name;
        std::optional<bool> onboarding; // none: key missing
        Stored session;
        bool credentials;
        bool prefsFail;
        QString route;
        bool sessionKept;
    };
    const Case cases[] = {
        {"first run", std::nullopt, Stored::none, false, false, "/welcome", false},
        {"onboarded, demo", true, Stored::none, false, false, "/home", false},
        {"not onboarded, bot saved", false, Stored::bot, false, false, "/home", true},
        {"preference store broken", std::nullopt, Stored::none, false, true, "/home", false},
        {"account without credentials", std::nullopt, Stored::account, false, false, "/welcome", false},
        {"onboarded account without credentials", true, Stored::account, false, false, "/home", false},
        {"account with credentials", false, Stored::account, true, false, "/home", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        ASSERT_TRUE(m.dir.isValid());
        // The key is written only when the row has a value, because a missing key and a stored
        // false are different starting points.
        if (c.onboarding)
            m.prefs->values.insert("onboarding_done", *c.onboarding);
        m.prefs->failOpen = c.prefsFail;
        // Works on the same secure store as the start-up services, so it can both prepare the
        // session and show afterwards whether start-up removed it.
        auto sessions = TelegramSessionStore(m.secure);
        if (c.session != Stored::none)
            runSync(sessions.save(c.session == Stored::bot ? botSession() : accountSession()));
        if (c.credentials)
            runSync(TelegramCredentialsStore(m.secure).save(
                TelegramAppCredentials{12345, QStringLiteral("0123456789abcdef0123456789abcdef")}.toJson()));

        const StartValues values = runSync(loadStartValues(m.services()));
        EXPECT_EQ(values.session.has_value(), c.sessionKept);
        // Start-up must delete a dropped session, not merely leave it out of its result, or the
        // next start would find it again.
        EXPECT_EQ(runSync(sessions.load()).has_value(), c.sessionKept) << "the store agrees";
        EXPECT_FALSE(values.appLockEnabled);
        EXPECT_EQ(values.sessionPath, m.sessionFile());

        // Carries the values through the overrides, so the route is the one the real router
        // provider picks.
        ProviderContainer container(startValueOverrides(values));
        EXPECT_EQ(container.read(routerProvider)->location(), c.route);
        EXPECT_EQ(container.read(telegramSessionProvider).has_value(), c.sessionKept);
    }
}

// Signing out has to clear every trace: the returned session, the stored entry and the session
// file.
TEST(Startup, AnAccountSessionWithoutCredentialsIsSignedOut) {
    Machine m;
    runSync(TelegramSessionStore(m.secure).save(accountSession()));
    // The credentials entry exists but is not valid credentials.
    m.secure->setValue("telegram_app_credentials", R"({"apiId":"x","apiHash":1})");
    // The folder must exist first, as opening a file for writing does not create it.
    ASSERT_TRUE(QDir().mkpath(m.dir.path() + "/kelpbox"));
    QFile file(m.sessionFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}");
    file.close();

    const StartValues values = runSync(loadStartValues(m.services()));
    EXPECT_FALSE(values.session);
    EXPECT_FALSE(values.credentials);
    EXPECT_FALSE(m.secure->contains("telegram_session"));
    EXPECT_FALSE(QFile::exists(m.sessionFile())) << "the account session file is deleted";
}

// The counterpart of the test above: the rule about credentials applies to account sessions only,
// and the bot session comes back unchanged.
TEST(Startup, ABotSessionWithoutCredentialsIsKept) {
    Machine m;
    runSync(TelegramSessionStore(m.secure).save(botSession()));
    const StartValues values = runSync(loadStartValues(m.services()));
    ASSERT_TRUE(values.session);
    EXPECT_EQ(*values.session, botSession());
}

TEST(Startup, AppLockFlagIsReadOnlyFromAnOpenStore) {
    Machine m;
    m.prefs->values.insert("app_lock_enabled", true);
    m.prefs->values.insert("onboarding_done", true);
    EXPECT_TRUE(runSync(loadStartValues(m.services())).appLockEnabled);
    // The stored flag is still true, but a store that fails to open must give false.
    m.prefs->failOpen = true;
    EXPECT_FALSE(runSync(loadStartValues(m.services())).appLockEnabled);
    // Covers both starts, the one with the open store and the one that failed.
    EXPECT_EQ(m.prefs->writeCount, 0) << "start-up writes no preference";
}

// Fills the values by hand instead of loading them, so it tests only the step from values to
// providers.
TEST(Startup, StartValuesSeedTheLiveProviders) {
    StartValues v;
    v.session = botSession();
    v.sessionPath = "/tmp/x.session";
    v.onboardingDone = false;
    v.appLockEnabled = true;
    v.credentials = TelegramAppCredentials{1, QString(32, QLatin1Char('a'))};
    auto overrides = startValueOverrides(v);
    // Gives the container a preference store in memory, so completing onboarding below touches no
    // real settings.
    overrides.push_back(preferencesProvider.overrideWithValue(
        MemoryPreferenceStore::opener(std::make_shared<MemoryPreferenceStore>())));
    ProviderContainer c(std::move(overrides));
    EXPECT_EQ(c.read(telegramSessionProvider), v.session);
    EXPECT_EQ(c.read(appCredentialsProvider), v.credentials);
    EXPECT_FALSE(c.read(onboardingDoneProvider));
    EXPECT_TRUE(c.read(initialAppLockEnabledProvider));
    EXPECT_EQ(c.read(accountSessionPathProvider), v.sessionPath);

    // The router reads once: finishing onboarding later does not rebuild it.
    auto router = c.read(routerProvider);
    runSync(c.notifier(onboardingDoneProvider).complete());
    // Compares the router object itself: a rebuilt router would be another object and would lose
    // its current location.
    EXPECT_EQ(c.read(routerProvider), router);
}
