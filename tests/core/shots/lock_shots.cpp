// The app lock on the system's own authentication: real PAM on a private
// folder whose stack asks for a password and passes one secret, from turning
// the lock on to unlocking it over an open dialog after a trip to the
// background.

#include "core/shots/shots.h"

#include "core/bridge/app_bridge.h"
#include "state/platform/platform_providers.h"
#include "state/settings/app_lock_providers.h"
#include "state/settings/theme_mode_provider.h"
#include "support/pam_folder.h"

#include <QTest>
#include <QWindow>

namespace kelpbox::testing::shots {

namespace {

bool waitShown(AppRun& run, const QString& name) {
    return QTest::qWaitFor([&] {
        QQuickItem* item = run.find(name);
        return item && item->isVisible() && item->opacity() > 0.99;
    }, 15000);
}

void typeLine(AppRun& run, const QString& text) {
    for (const QChar c : text)
        QTest::keyClick(run.window(), c.toLatin1());
    QTest::keyClick(run.window(), Qt::Key_Return);
}

// Minimises or restores the window. The virtual display has no window
// manager to confirm the change, so its confirmation (the state change event
// Qt delivers when one does) is sent here.
void minimise(QWindow* window, bool minimised) {
    const Qt::WindowStates before = window->windowStates();
    window->setWindowStates(minimised ? Qt::WindowMinimized : Qt::WindowNoState);
    QWindowStateChangeEvent changed(before);
    QCoreApplication::sendEvent(window, &changed);
}

} // namespace

KELPBOX_SCENE("app-lock-pam") {
    PamFolder pam;
    pam.writeService(systemPamSettings().service, pam.commonAuth());
    PamAuthenticator::Settings settings = systemPamSettings();
    settings.configFolder = pam.path();
    DemoApp demo;
    if (!demo.open({pamSettingsProvider.overrideWithValue(settings)}))
        return false;
    AppRun& run = *demo.run;
    bool ok = true;
    const auto both = [&](const QString& name) {
        ok &= shoot(run, dir, name + "-1280-light", 1280, 800);
        ok &= shoot(run, dir, name + "-760-light", 760, 800);
        ok &= shoot(run, dir, name + "-420-light", 420, 800);
        run.resize(1280, 800);
        QTest::qWait(300);
    };

    // Turning the lock on asks for the user's own password.
    run.router().go("/settings");
    run.resize(1280, 800);
    QTest::qWait(500);
    scrollTo(run, "security-section");
    run.click("app-lock-switch");
    ok &= waitShown(run, "auth-field");
    both("lock-pam-1-turn-on-asks");
    // The keyboard on Cancel, which comes first.
    QTest::keyClick(run.window(), Qt::Key_Tab);
    both("lock-pam-1-turn-on-cancel-focused");
    QTest::keyClick(run.window(), Qt::Key_Backtab, Qt::ShiftModifier);
    typeLine(run, PamFolder::kSecret);
    ok &= QTest::qWaitFor([&] { return run.container().read(appLockEnabledProvider); }, 15000);
    both("lock-pam-2-on");

    // A dialog open with something typed in it.
    App::instance(&run.engine())->showUnlockDialog();
    ok &= waitShown(run, "unlock-field");
    for (const QChar c : QStringLiteral("my drive pass"))
        QTest::keyClick(run.window(), c.toLatin1());
    both("lock-pam-3-dialog-open");

    // Minimised for longer than the lock waits, then back.
    minimise(run.window(), true);
    QTest::qWait(31'000);
    minimise(run.window(), false);
    ok &= run.container().read(appLockedProvider);
    ok &= waitShown(run, "auth-field");
    both("lock-pam-4-back-locked-asks");
    QTest::keyClick(run.window(), Qt::Key_Tab);
    QTest::keyClick(run.window(), Qt::Key_Tab);
    both("lock-pam-4-back-locked-continue-focused");
    QTest::keyClick(run.window(), Qt::Key_Tab);

    // A wrong password is said, and the field asks again, focused.
    typeLine(run, QStringLiteral("kelp forest 8"));
    ok &= QTest::qWaitFor([&] {
        QQuickItem* field = run.find("auth-field");
        return field && field->hasActiveFocus() && !field->property("readOnly").toBool();
    }, 15000);
    both("lock-pam-5-wrong-asks-again");
    run.container().notifier(themeModeProvider).set(ThemeMode::dark);
    ok &= shoot(run, dir, "lock-pam-5-wrong-asks-again-420-dark", 420, 800);
    run.container().notifier(themeModeProvider).set(ThemeMode::light);
    run.resize(1280, 800);
    ok &= run.container().read(appLockedProvider);

    // The right one, typed straight in, opens it on the page and dialog as they were.
    typeLine(run, PamFolder::kSecret);
    ok &= QTest::qWaitFor([&] { return !run.container().read(appLockedProvider); }, 15000);
    both("lock-pam-6-unlocked-dialog-kept");
    return ok;
}

} // namespace kelpbox::testing::shots
