/*
 * Tests the app lock, which has two parts: a stored setting that says whether the lock is on, and
 * a state that says whether the application is locked now. Turning the setting on and unlocking
 * both go through an authenticator, faked in the first two tests and the platform's own in the
 * last. Each start builds a new container, so the locked state begins from the setting passed in.
 */
#include "state/settings/app_lock_providers.h"

#include "state/support/background_fixture.h"
#include "support/pam_folder.h"

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

class AppLockTest : public BackgroundStateTest {
protected:
    // The stored setting is passed in as an override, not read from prefs, so clearing prefs
    // doesn't affect how a container starts.
    void start(bool storedOn) {
        c = makeContainer(std::nullopt, {initialAppLockEnabledProvider.overrideWithValue(storedOn),
                                         authenticatorProvider.overrideWithValue(auth)});
    }
    bool enabled() { return c->read(appLockEnabledProvider); }
    bool locked() { return c->read(appLockedProvider); }

    std::shared_ptr<FakeAuthenticator> auth = std::make_shared<FakeAuthenticator>();
    std::unique_ptr<ProviderContainer> c;
};

} // namespace

TEST_F(AppLockTest, TheApplicationStartsLockedExactlyWhenTheLockIsOn) {
    start(true);
    EXPECT_TRUE(enabled());
    EXPECT_TRUE(locked());
    auth->passes = false;
    EXPECT_FALSE(runSync(c->notifier(appLockedProvider).unlock()));
    EXPECT_TRUE(locked()) << "a cancelled unlock stays locked";
    auth->passes = true;
    EXPECT_TRUE(runSync(c->notifier(appLockedProvider).unlock()));
    EXPECT_FALSE(locked());
    // One prompt for each attempt, the cancelled one included.
    EXPECT_EQ(auth->reasons, (QStringList{"Unlock Kelpbox", "Unlock Kelpbox"}));

    start(false);
    EXPECT_FALSE(locked());
    c->notifier(appLockedProvider).lock();
    EXPECT_FALSE(locked()) << "lock does nothing while the app lock is off";
}

TEST_F(AppLockTest, TurningOnNeedsSupportAndConfirmationTurningOffNeither) {
    struct Case {
        const char* what;
        bool supported;
        bool supportFails;
        bool passes;
        bool authFails;
        bool applied;
    };
    // A failing support query counts as no support, and a failing authentication as a refusal,
    // even though passes is true there: set returns false and doesn't throw. The confirmed row has
    // to stay last, because the checks after the loop go on with its container.
    const Case cases[] = {
        {"unsupported", false, false, true, false, false},
        {"support query fails", true, true, true, false, false},
        {"cancelled", true, false, false, false, false},
        {"platform fails", true, false, true, true, false},
        {"confirmed", true, false, true, false, true},
    };
    for (const Case& k : cases) {
        // Emptied so that a key found after the call can only have been written by this row.
        prefs->values.clear();
        start(false);
        auth->supported = k.supported;
        auth->failSupportQuery = k.supportFails;
        auth->passes = k.passes;
        auth->failAuthentication = k.authFails;
        EXPECT_EQ(runSync(c->notifier(appLockEnabledProvider).set(true)), k.applied) << k.what;
        EXPECT_EQ(enabled(), k.applied) << k.what;
        EXPECT_EQ(prefs->values.contains(kAppLockEnabledKey), k.applied) << k.what << ": nothing stored when refused";
    }
    ASSERT_TRUE(enabled());
    c->notifier(appLockedProvider).lock();
    ASSERT_TRUE(locked());

    auth->reasons.clear();
    // The fake would now refuse, so success shows that it wasn't asked.
    auth->passes = false;
    EXPECT_TRUE(runSync(c->notifier(appLockEnabledProvider).set(false)));
    EXPECT_TRUE(auth->reasons.isEmpty()) << "no authentication to turn it off";
    EXPECT_FALSE(enabled());
    EXPECT_EQ(prefs->values.value(kAppLockEnabledKey).toBool(), false);
    // Switching the setting off on a locked application must not be a way past the prompt.
    EXPECT_TRUE(locked()) << "turning the lock off does not unlock";
}

// Uses no authenticator override, so the setting goes through the platform's own, which looks for
// its service in a pam.d folder inside the test's directory.
TEST_F(AppLockTest, ThePlatformTurnsTheLockOnThroughItsPamService) {
    // Without the service's file the device cannot lock the app.
    c = makeContainer();
    EXPECT_FALSE(runSync(c->notifier(appLockEnabledProvider).set(true)));
    EXPECT_FALSE(c->read(appLockEnabledProvider));

    // With it, the service's stack decides (this one asks nothing and passes).
    PamFolder(dirs.path() + "/pam.d").writeService(systemPamSettings().service, {"auth required pam_permit.so"});
    // A new container, so that support is looked up again with the service file in place.
    c = makeContainer();
    EXPECT_TRUE(runSync(c->notifier(appLockEnabledProvider).set(true)));
    EXPECT_TRUE(c->read(appLockEnabledProvider));
}
