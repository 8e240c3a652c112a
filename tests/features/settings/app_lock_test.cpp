// The app lock gate with a scripted authenticator, an injected clock and
// injected lifecycle events.

#include "settings_fixture.h"

#include "support/log_capture.h"
#include "support/pam_folder.h"

#include "core/bridge/app_bridge.h"
#include "data/platform/authenticator.h"
#include "state/platform/platform_providers.h"
#include "state/settings/app_lifecycle.h"
#include "state/settings/app_lock_providers.h"

#include <QLoggingCategory>
#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace std::chrono_literals;

namespace {

// Wall-clock and monotonic time moved apart, as by a clock change or a sleep.
class TwoClocks final : public Clock {
public:
    DateTime wall{std::chrono::seconds{1'700'000'000}};
    std::chrono::microseconds mono{0};
    DateTime now() const override { return wall; }
    std::chrono::microseconds monotonic() const override { return mono; }
};

class AppLockTest : public SettingsUiTest {
protected:
    void startWithLock(bool enabled, int width = 1280) {
        device.prefs->values[kAppLockEnabledKey] = enabled;
        std::vector<Override> seams{clockProvider.overrideWithValue(static_cast<const Clock*>(&clock)),
                                    appLifecycleProvider.overrideWithValue(lifecycle)};
        if (!systemAuthentication)
            seams.push_back(authenticatorProvider.overrideWithValue(std::shared_ptr<Authenticator>(auth)));
        start(width, std::move(seams), !enabled || (!systemAuthentication && auth->passes));
    }
    bool locked() { return container().read(appLockedProvider); }
    // A trip to the background of `away` on both clocks, or on each its own.
    void away(std::chrono::microseconds mono, std::chrono::microseconds wall) {
        lifecycle->report(LifecycleEvent::paused);
        clock.mono += mono;
        clock.wall += wall;
        lifecycle->report(LifecycleEvent::resumed);
        QTest::qWait(50);
    }
    // A page with a dialog open on it and "secret12" typed in; gives the dialog's field.
    QQuickItem* openDialogWithText() {
        open("/about", "AboutScreen");
        App::instance(&app().engine())->showUnlockDialog();
        QQuickItem* field = waitFor("unlock-field");
        if (field)
            type("secret12");
        return field;
    }
    bool lockScreenShown() {
        QQuickItem* screen = find("lock-screen");
        return screen && screen->isVisible();
    }

    std::shared_ptr<FakeAuthenticator> auth = std::make_shared<FakeAuthenticator>();
    std::shared_ptr<AppLifecycle> lifecycle = std::make_shared<AppLifecycle>();
    TwoClocks clock;
    // The platform's own authentication (PAM on the device's folder) in place of the fake.
    bool systemAuthentication = false;
};

// The lock on the system's own authentication: real PAM, on a stack of the
// device's folder that asks for a password and passes one secret, in the
// app's own dialog. Every log line of the app's categories is kept and
// searched for the secrets typed.
class PamLockTest : public AppLockTest {
protected:
    static inline const QString kWrong = QStringLiteral("kelp forest 8");

    PamLockTest() { systemAuthentication = true; }
    void SetUp() override {
        AppLockTest::SetUp();
        QLoggingCategory::setFilterRules(QStringLiteral("kelpbox.*=true"));
        logs = std::make_unique<LogCapture>();
        pam.writeService(systemPamSettings().service, pam.commonAuth());
    }
    void TearDown() override {
        // Handlers go in the order they came.
        logs.reset();
        QLoggingCategory::setFilterRules(QString());
        AppLockTest::TearDown();
    }
    void expectNoSecretLogged() {
        const QStringList lines = LogCapture::lines();
        EXPECT_FALSE(lines.isEmpty());
        for (const QString& line : lines) {
            EXPECT_FALSE(line.contains(PamFolder::kSecret)) << line.toStdString();
            EXPECT_FALSE(line.contains(kWrong)) << line.toStdString();
        }
    }
    // The system's dialog, asking; with what it asks.
    bool asked(const QString& reason) {
        QQuickItem* field = waitFor("auth-field");
        // Focused and taking keys: it stays focused, read-only, while the system checks.
        if (!field || !waitUntil([&] { return field->hasActiveFocus() && !field->property("readOnly").toBool(); }))
            return false;
        EXPECT_EQ(text("auth-dialog-title"), reason);
        EXPECT_EQ(text("auth-question"), "Password");
        EXPECT_EQ(field->property("echoMode").toInt(), 2) << "the password stays hidden";
        if (locked()) {
            // Opened below the lock screen's heading, which stays in sight.
            QQuickItem* title = find("lock-title");
            QQuickItem* dialog = find("auth-dialog");
            EXPECT_GT(dialog->mapToScene({0, 0}).y(), title->mapToScene({0, title->height()}).y());
        }
        return true;
    }
    // Answers the dialog's question and waits until the system has decided.
    void answer(const QString& secret) {
        type(secret);
        key(Qt::Key_Return);
        EXPECT_TRUE(gone("auth-dialog", 15000));
    }

    // What the dialog says, in order.
    QStringList messages() {
        QStringList out;
        for (QQuickItem* m : app().findAll("auth-message"))
            if (m->isVisible())
                out.append(m->property("text").toString());
        return out;
    }
    // Types a wrong secret: the dialog says so and asks again, in the same place.
    void wrongPassword(const QString& reason) {
        QQuickItem* field = find("auth-field");
        ASSERT_NE(field, nullptr);
        type(kWrong);
        key(Qt::Key_Return);
        // While the system checks, the field stays where the keys go.
        EXPECT_TRUE(field->isVisible());
        EXPECT_TRUE(field->hasActiveFocus());
        ASSERT_TRUE(waitUntil([&] { return messages().contains("That password isn't right."); }, 15000))
            << messages().join('|').toStdString();
        ASSERT_TRUE(asked(reason));
        EXPECT_EQ(field->property("text").toString(), "");
        EXPECT_TRUE(find("auth-dialog")->isVisible());
    }

    PamFolder pam{device.pamPath()};
    std::unique_ptr<LogCapture> logs;
};

} // namespace

TEST_F(AppLockTest, TimeInTheBackgroundDecides) {
    startWithLock(true);
    ASSERT_TRUE(waitUntil([&] { return !locked(); }));
    ASSERT_EQ(auth->reasons, QStringList{"Unlock Kelpbox"});
    auth->passes = false;

    struct Case {
        std::chrono::microseconds mono, wall;
        bool locks;
        const char* what;
    };
    const Case cases[] = {
        {30s, 30s, false, "exactly 30 s"},
        {30s + 1us, 30s + 1us, true, "30 s and a microsecond"},
        {31s, 31s, true, "31 s"},
        // The wall clock set back an hour cannot keep the app open.
        {31s, -1h, true, "clock set back"},
        // A sleep that the monotonic clock does not count still does.
        {1s, 2h, true, "machine asleep"},
        {5s, 5s, false, "a short trip"},
    };
    for (const Case& c : cases) {
        const int asked = int(auth->reasons.size());
        away(c.mono, c.wall);
        EXPECT_EQ(locked(), c.locks) << c.what;
        // A lock prompts at once, while the user comes back.
        EXPECT_TRUE(waitUntil([&] { return int(auth->reasons.size()) == asked + (c.locks ? 1 : 0); })) << c.what;
        EXPECT_EQ(lockScreenShown(), c.locks) << c.what;
        container().notifier(appLockedProvider).setState(false);
        QTest::qWait(30);
    }

    // With the lock off, no time locks and nothing prompts.
    container().notifier(appLockEnabledProvider).setState(false);
    const auto asked = auth->reasons.size();
    away(10min, 10min);
    EXPECT_FALSE(locked());
    QTest::qWait(100);
    EXPECT_EQ(auth->reasons.size(), asked);
}

TEST_F(AppLockTest, ALockAfterTheBackgroundAsksOnce) {
    // Started unlocked; the lock is turned on later.
    startWithLock(false);
    container().notifier(appLockEnabledProvider).setState(true);
    auth->passes = false;
    away(31s, 31s);
    ASSERT_TRUE(locked());
    ASSERT_TRUE(waitUntil([&] { return !auth->reasons.isEmpty(); }));
    // Frames go by under the lock screen: the prompt of a locked start is not for this.
    QTest::qWait(500);
    EXPECT_EQ(auth->reasons.size(), 1);
}

TEST_F(AppLockTest, StartingLockedAsksOnceAndAFailureStaysLocked) {
    auth->passes = false;
    startWithLock(true);
    ASSERT_TRUE(waitFor("lock-screen") != nullptr);
    EXPECT_EQ(text("lock-title"), "Kelpbox is locked");
    ASSERT_TRUE(waitUntil([&] { return auth->reasons.size() == 1; }));
    QTest::qWait(300);
    EXPECT_EQ(auth->reasons.size(), 1);
    EXPECT_TRUE(locked());
    EXPECT_EQ(snackText(), "");

    // The button asks again; a refusal still changes nothing.
    click("lock-unlock");
    ASSERT_TRUE(waitUntil([&] { return auth->reasons.size() == 2; }));
    EXPECT_TRUE(locked());
    auth->failAuthentication = true;
    click("lock-unlock");
    ASSERT_TRUE(waitUntil([&] { return auth->reasons.size() == 3; }));
    EXPECT_TRUE(locked());

    auth->failAuthentication = false;
    auth->passes = true;
    key(Qt::Key_Return); // the button has the focus
    EXPECT_TRUE(waitUntil([&] { return !locked(); }));
    EXPECT_TRUE(gone("lock-screen"));
    EXPECT_NE(waitFor("SettingsScreen"), nullptr);
}

TEST_F(AppLockTest, AnOpenDialogSurvivesAndNothingReachesUnderTheLock) {
    startWithLock(true);
    ASSERT_TRUE(waitUntil([&] { return !locked(); }));
    QQuickItem* field = openDialogWithText();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), "secret12");

    auth->passes = false;
    away(31s, 31s);
    ASSERT_TRUE(locked());
    ASSERT_TRUE(waitFor("lock-screen") != nullptr);

    // Keys, shortcuts and clicks stop at the lock screen.
    const auto dialogOpen = [&] {
        QQuickItem* dialog = find("unlock-dialog");
        return dialog && dialog->isVisible();
    };
    type("xyz");
    key(Qt::Key_Backspace);
    EXPECT_EQ(field->property("text").toString(), "secret12");
    key(Qt::Key_Escape);
    EXPECT_TRUE(dialogOpen()) << "Escape";
    key(Qt::Key_Left, Qt::AltModifier);
    click(find("unlock-later"));
    EXPECT_TRUE(dialogOpen()) << "Later";
    click(find("unlock-submit"));
    QTest::qWait(200);
    EXPECT_EQ(field->property("text").toString(), "secret12");
    ASSERT_TRUE(dialogOpen());
    EXPECT_EQ(app().router().location(), QLatin1String("/about"));
    EXPECT_EQ(find("unlock-error")->isVisible(), false);

    auth->passes = true;
    click("lock-unlock");
    ASSERT_TRUE(waitUntil([&] { return !locked(); }));
    EXPECT_TRUE(gone("lock-screen"));
    // The dialog and its text are as they were, and it takes typing again.
    ASSERT_TRUE(dialogOpen());
    field->forceActiveFocus();
    type("!");
    EXPECT_EQ(field->property("text").toString(), "secret12!");
    EXPECT_EQ(app().router().location(), QLatin1String("/about"));
}

TEST_F(AppLockTest, TheSwitchNeedsSupportAndConsent) {
    startWithLock(false);
    struct Case {
        bool supported, failQuery, passes;
        bool on;
        const char* what;
    };
    for (const Case c : {Case{false, false, true, false, "unsupported"}, Case{true, true, true, false, "failed query"},
                         Case{true, false, false, false, "cancelled"}, Case{true, false, true, true, "confirmed"}}) {
        auth->supported = c.supported;
        auth->failSupportQuery = c.failQuery;
        auth->passes = c.passes;
        click("app-lock-switch");
        if (c.on) {
            EXPECT_TRUE(waitUntil([&] { return find("app-lock-switch")->property("checked").toBool(); })) << c.what;
        } else {
            EXPECT_TRUE(waitUntil([&] {
                return snackText() == "Couldn't turn on the lock. Set up a screen lock on this device first.";
            })) << c.what;
            EXPECT_FALSE(find("app-lock-switch")->property("checked").toBool()) << c.what;
        }
        EXPECT_EQ(container().read(appLockEnabledProvider), c.on) << c.what;
    }
    EXPECT_EQ(auth->reasons.last(), "Confirm to turn on app lock");
    EXPECT_EQ(device.prefs->values.value(kAppLockEnabledKey).toBool(), true);
    // Turning off needs nothing.
    auth->supported = false;
    click("app-lock-switch");
    EXPECT_TRUE(waitUntil([&] { return !container().read(appLockEnabledProvider); }));
    EXPECT_EQ(device.prefs->values.value(kAppLockEnabledKey).toBool(), false);
}

TEST_F(SettingsUiTest, ThePlatformCannotTurnTheLockOn) {
    start();
    click("app-lock-switch");
    EXPECT_TRUE(waitUntil([&] {
        return snackText() == "Couldn't turn on the lock. Set up a screen lock on this device first.";
    }));
    EXPECT_FALSE(find("app-lock-switch")->property("checked").toBool());
}

TEST_F(PamLockTest, TurningTheLockOnTakesTheUsersOwnSecret) {
    startWithLock(false);
    const QString refused = QStringLiteral("Couldn't turn on the lock. Set up a screen lock on this device first.");
    struct Case {
        QString typed; // none: the user gives up, by Cancel or by Escape
        bool escape;
        bool on;
        const char* what;
    };
    for (const Case& c : {Case{kWrong, false, false, "wrong"}, Case{QString(), false, false, "cancelled"},
                          Case{QString(), true, false, "escape"}, Case{PamFolder::kSecret, false, true, "right"}}) {
        SCOPED_TRACE(c.what);
        click("app-lock-switch");
        ASSERT_TRUE(asked("Confirm to turn on app lock"));
        if (c.typed == kWrong) {
            wrongPassword("Confirm to turn on app lock");
            click("auth-cancel");
            EXPECT_TRUE(gone("auth-dialog"));
        } else if (c.typed.isEmpty()) {
            if (c.escape)
                key(Qt::Key_Escape);
            else
                click("auth-cancel");
            EXPECT_TRUE(gone("auth-dialog"));
            EXPECT_EQ(app().router().location(), QLatin1String("/settings"));
        } else {
            answer(c.typed);
        }
        if (c.on) {
            EXPECT_TRUE(waitUntil([&] { return find("app-lock-switch")->property("checked").toBool(); }));
        } else {
            EXPECT_TRUE(waitUntil([&] { return snackText() == refused; }));
            EXPECT_FALSE(find("app-lock-switch")->property("checked").toBool());
        }
        EXPECT_EQ(container().read(appLockEnabledProvider), c.on);
    }
    EXPECT_EQ(device.prefs->values.value(kAppLockEnabledKey).toBool(), true);
    expectNoSecretLogged();
}

TEST_F(PamLockTest, OnlyTheRightSecretOpensTheLockOverAnOpenDialog) {
    startWithLock(true);
    // Locked from the start, and the system asks by itself.
    ASSERT_TRUE(asked("Unlock Kelpbox"));
    answer(PamFolder::kSecret);
    ASSERT_TRUE(waitUntil([&] { return !locked(); }));
    QQuickItem* field = openDialogWithText();
    ASSERT_NE(field, nullptr);

    away(31s, 31s);
    ASSERT_TRUE(locked());
    ASSERT_TRUE(asked("Unlock Kelpbox"));
    EXPECT_TRUE(lockScreenShown());

    // A wrong secret is said and asked for again; a Cancel and an Escape
    // leave it locked, silently.
    wrongPassword("Unlock Kelpbox");
    EXPECT_TRUE(locked());
    click("auth-cancel");
    EXPECT_TRUE(gone("auth-dialog"));
    const auto stillLocked = [&](const char* what) {
        EXPECT_TRUE(locked()) << what;
        EXPECT_TRUE(lockScreenShown()) << what;
        EXPECT_EQ(text("lock-title"), "Kelpbox is locked") << what;
        EXPECT_EQ(snackText(), "") << what;
    };
    stillLocked("wrong");
    click("lock-unlock");
    ASSERT_TRUE(asked("Unlock Kelpbox"));
    click("auth-cancel");
    EXPECT_TRUE(gone("auth-dialog"));
    stillLocked("cancelled");
    click("lock-unlock");
    ASSERT_TRUE(asked("Unlock Kelpbox"));
    key(Qt::Key_Escape);
    EXPECT_TRUE(gone("auth-dialog"));
    stillLocked("escape");
    EXPECT_EQ(field->property("text").toString(), "secret12") << "nothing typed reached the page";

    click("lock-unlock");
    ASSERT_TRUE(asked("Unlock Kelpbox"));
    answer(PamFolder::kSecret);
    ASSERT_TRUE(waitUntil([&] { return !locked(); }));
    EXPECT_TRUE(gone("lock-screen"));
    // The page and its dialog are as they were.
    QQuickItem* dialog = find("unlock-dialog");
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(field->property("text").toString(), "secret12");
    EXPECT_EQ(app().router().location(), QLatin1String("/about"));
    expectNoSecretLogged();
}

TEST_F(PamLockTest, AWrongPasswordIsSaidAndTheKeysTypedNextGoToTheField) {
    for (const int width : {1280, 420}) {
        SCOPED_TRACE(width);
        startWithLock(true, width);
        ASSERT_TRUE(asked("Unlock Kelpbox"));
        wrongPassword("Unlock Kelpbox");
        EXPECT_TRUE(locked());
        EXPECT_TRUE(lockScreenShown());
        // Twice wrong: said once, not piled up.
        wrongPassword("Unlock Kelpbox");
        EXPECT_EQ(messages().count("That password isn't right."), 1) << messages().join('|').toStdString();
        type(PamFolder::kSecret);
        key(Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !locked(); }, 15000));
        EXPECT_TRUE(gone("auth-dialog"));
        EXPECT_TRUE(gone("lock-screen"));
        run.reset();
    }
    expectNoSecretLogged();
}
