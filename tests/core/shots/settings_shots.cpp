// Settings, "On this device" and its sheets, auto-sort, the security section
// in each state with both passphrase dialogs, the lock screen over an open
// dialog, photos by month and About.

#include "core/shots/shots.h"

#include "core/bridge/app_bridge.h"
#include "data/platform/authenticator.h"
#include "state/drive/file_providers.h"
#include "state/offline/offline_folders.h"
#include "state/platform/platform_providers.h"
#include "state/settings/app_lifecycle.h"
#include "state/settings/app_lock_providers.h"
#include "state/settings/theme_mode_provider.h"
#include "support/run_sync.h"

#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace kelpbox::testing::shots;

namespace {

// The picture drive with figures for the storage pages and a chosen encryption state.
class SettingsPictureDrive : public PictureDrive {
public:
    // Public, so a scene can change it while the app runs. The app sees the new value only after
    // encryptionStateProvider is invalidated and asks again.
    EncryptionState encryption = EncryptionState::unsupported;
    EncryptionState encryptionState() const override { return encryption; }
    // The pictures spread over several months, so the photos page has sections.
    QCoro::Task<QList<FileItem>> getFiles() override {
        // The base drive's files are taken as they are and only their dates are moved, so ids and
        // names still match the other scenes.
        QList<FileItem> files = co_await PictureDrive::getFiles();
        int i = 0;
        // The counter goes up for pictures alone, so each one lies nine days before the picture
        // ahead of it in the list: the first keeps its date, the second moves back 9 days and the
        // fifth 36.
        for (FileItem& f : files)
            if (f.type() == FileType::png || f.type() == FileType::jpg)
                f.modified -= std::chrono::hours(24 * 9 * i++);
        co_return files;
    }
    // About 1.2 GB, a made-up figure; nothing of that size is stored.
    QCoro::Task<std::int64_t> cacheSizeBytes() override { co_return 1288490189; }
    // 25 MB of it thumbnails, which stay.
    QCoro::Task<std::int64_t> clearableCacheBytes() override { co_return 1288490189 - 26214400; }
    // The same 384 MB whichever ids are asked about.
    QCoro::Task<std::int64_t> cachedBytesOf(QSet<QString>) override { co_return 402653184; }
    QCoro::Task<QList<TrashedItem>> getTrash() override {
        TrashedItem t;
        t.id = "old";
        t.name = "old-notes.txt";
        // One item given twice, so the trash counts two entries.
        co_return QList<TrashedItem>{t, t};
    }
};

// Waits before looking the item up, so that a sheet or page still moving has come to rest and the
// click lands where the item ends up. The wait afterwards gives whatever the click opens time to
// appear.
void clickAt(AppRun& run, const QString& name) {
    QTest::qWait(350);
    run.click(run.find(name));
    QTest::qWait(300);
}

// The keys go to whatever has the focus, so the field must have it already. Return is left to the
// caller, and only Latin-1 characters can be typed this way.
void typeText(AppRun& run, const QString& text) {
    for (const QChar c : text)
        QTest::keyClick(run.window(), c.toLatin1());
}

} // namespace

KELPBOX_SCENE("settings") {
    Device device;
    // Stored before the app is built, so that it starts with these three folders kept offline.
    device.prefs->values[kOfflineFoldersKey] = QStringList{"music", "photos_travel", "work"};
    // Held here as well as by the factory, which hands out this same object, so changing its
    // encryption state below reaches the drive the app is using.
    auto drive = std::make_shared<SettingsPictureDrive>();
    auto auth = std::make_shared<FakeAuthenticator>();
    // Authentication does not succeed by itself, so the lock screen stays up for its shots until
    // the scene clears the lock.
    auth->passes = false;
    auto lifecycle = std::make_shared<AppLifecycle>();
    AppRun run(device, {demoRepositoryFactoryProvider.overrideWithValue(
                            std::function<RepositoryPtr()>([drive]() -> RepositoryPtr { return drive; })),
                        authenticatorProvider.overrideWithValue(std::shared_ptr<Authenticator>(auth)),
                        appLifecycleProvider.overrideWithValue(lifecycle)});
    if (!run.mounted())
        return false;
    bool ok = true;
    run.router().go("/settings");
    ok &= shootAll(run, dir, "settings-demo", 900);

    // The security section in its four states.
    for (auto [state, name] : {std::pair{EncryptionState::unsupported, "unsupported"}, {EncryptionState::off, "off"},
                               {EncryptionState::on, "on"}, {EncryptionState::locked, "locked"}}) {
        // The order matters: the drive gets its new state first, then the provider is invalidated,
        // and the wait lets the section be built again before it is scrolled to. Invalidating
        // first could read the old state once more.
        drive->encryption = state;
        run.container().invalidate(encryptionStateProvider);
        run.resize(1280, 900);
        QTest::qWait(200);
        scrollTo(run, "security-section");
        ok &= shoot(run, dir, QStringLiteral("security-%1-1280-light").arg(name), 1280, 900);
    }
    // The loop ended on locked, but the button clicked next belongs to a drive whose encryption is
    // off.
    drive->encryption = EncryptionState::off;
    run.container().invalidate(encryptionStateProvider);
    QTest::qWait(200);
    scrollTo(run, "security-section");
    clickAt(run, "encryption-turn-on-button");
    run.click(run.find("passphrase-field"));
    typeText(run, "abcdefg");
    // The second entry has an X the first lacks, so Return is pressed on two passphrases that do
    // not match.
    run.click(run.find("repeat-field"));
    typeText(run, "abcdefgX");
    run.click(run.find("encryption-ack"));
    // Ticking the box took the click elsewhere; this one goes back to the field so that Return is
    // pressed there.
    run.click(run.find("repeat-field"));
    QTest::keyClick(run.window(), Qt::Key_Return);
    ok &= shoot(run, dir, "encryption-enable-dialog-1280-light", 1280, 900);
    ok &= shoot(run, dir, "encryption-enable-dialog-420-light", 420, 800);
    escape(run);
    // The unlock button belongs to the locked state, so the state is switched again once the first
    // dialog is closed.
    drive->encryption = EncryptionState::locked;
    run.container().invalidate(encryptionStateProvider);
    run.resize(1280, 900);
    QTest::qWait(200);
    scrollTo(run, "security-section");
    clickAt(run, "encryption-unlock-button");
    // No field is clicked first: the text relies on the dialog having put the focus in its field.
    // It is not sent, so the shot has it typed and waiting.
    typeText(run, "wrong pass");
    ok &= shoot(run, dir, "encryption-unlock-dialog-1280-light", 1280, 900);

    // The lock screen over the open dialog.
    run.container().notifier(appLockEnabledProvider).setState(true);
    // The dialog is left open with its text in it, and the lock comes on top.
    run.container().notifier(appLockedProvider).lock();
    ok &= shoot(run, dir, "lock-over-dialog-1280-light", 1280, 900);
    run.container().notifier(themeModeProvider).set(ThemeMode::dark);
    ok &= shoot(run, dir, "lock-over-dialog-420-dark", 420, 800);
    run.container().notifier(themeModeProvider).set(ThemeMode::light);
    // Lifted in the state directly, as the authenticator here would not pass. The next shot shows
    // whether the dialog came through the lock, and only then is it closed.
    run.container().notifier(appLockedProvider).setState(false);
    ok &= shoot(run, dir, "lock-after-unlock-1280-light", 1280, 900);
    escape(run);

    // On this device and its sheets.
    run.router().push("/device-storage");
    ok &= shoot(run, dir, "device-storage-1280-light", 1280, 900);
    ok &= shoot(run, dir, "device-storage-420-light", 420, 900);
    // The shot before left the window at 420; the sheets are opened from the wide layout.
    run.resize(1280, 900);
    clickAt(run, "download-limit");
    ok &= shoot(run, dir, "device-storage-limit-sheet-1280-light", 1280, 900);
    escape(run);
    clickAt(run, "auto-wifi");
    clickAt(run, "auto-wifi-photos");
    ok &= shoot(run, dir, "device-storage-wifi-sheet-1280-light", 1280, 900);
    escape(run);
    // The row may lie below the visible part of the page, where a click would miss it, so it is
    // brought into view first.
    scrollTo(run, "auto-max-size");
    clickAt(run, "auto-max-size");
    ok &= shoot(run, dir, "device-storage-size-sheet-420-light", 420, 800);
    escape(run);
    run.router().pop();

    // Auto-sort without and with rules.
    run.router().push("/sort-rules");
    ok &= shoot(run, dir, "sort-rules-empty-1280-light", 1280, 900);
    ok &= shoot(run, dir, "sort-rules-empty-420-light", 420, 900);
    run.resize(1280, 900);
    clickAt(run, "set-up-sorting");
    // On top of the 300 ms in clickAt, which leaves the new rules 800 ms to be saved and listed.
    QTest::qWait(500);
    ok &= shoot(run, dir, "sort-rules-set-1280-light", 1280, 900);
    run.router().pop();

    // Photos by month, with pictures.
    run.router().push("/photos");
    ok &= shoot(run, dir, "photos-1280-light", 1280, 900);
    ok &= shoot(run, dir, "photos-420-light", 420, 900);
    run.router().pop();

    // About, one answer open.
    run.router().push("/about");
    run.resize(1280, 900);
    // The answers are numbered from 0, so this opens the first.
    clickAt(run, "about-use-0");
    ok &= shoot(run, dir, "about-1280-light", 1280, 900);
    ok &= shoot(run, dir, "about-420-light", 420, 900);
    run.router().pop();
    return ok;
}

KELPBOX_SCENE("settings-connected") {
    LoopbackBotDrive drive;
    Device device;
    AppRun run(device, drive.connect(device));
    if (!run.mounted())
        return false;
    (void)QTest::qWaitFor([&] { return run.container().read(allFilesProvider).hasValue(); }, 15000);
    run.router().go("/settings");
    bool ok = true;
    ok &= shootAll(run, dir, "settings-connected", 900);
    // The encryption dialog, ticked by the keyboard, then with the keyboard on "Turn on" after Cancel.
    for (const int width : {1280, 760, 420}) {
        // The dialog is opened and closed again for each width, so the Tabs below always count
        // from the same starting field.
        run.resize(width, 900);
        QTest::qWait(300);
        run.click("encryption-turn-on-button");
        // Keys pressed before the dialog has the focus would go to the page behind it.
        QTest::qWait(500);
        // Passphrase, repeat, the box (ticked).
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space})
            QTest::keyClick(run.window(), key);
        // The box is now ticked and still has the focus; two more Tabs pass Cancel and end on the
        // button that turns encryption on.
        ok &= shoot(run, dir, QStringLiteral("encryption-dialog-box-focused-%1").arg(width), width, 900);
        // Cancel, "Turn on".
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab})
            QTest::keyClick(run.window(), key);
        ok &= shoot(run, dir, QStringLiteral("encryption-dialog-turn-on-focused-%1").arg(width), width, 900);
        escape(run);
    }
    run.resize(1280, 900);
    scrollTo(run, "telegram-storage-section");
    ok &= shoot(run, dir, "settings-connected-telegram-1280-light", 1280, 900);
    // "Sync now" and "Disconnect" side by side, the keyboard on the second.
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        run.container().notifier(themeModeProvider).set(mode);
        run.resize(420, 900);
        QTest::qWait(300);
        QQuickItem* disconnect = run.find("storage-disconnect");
        // Stops as soon as the button has the focus, at once if it is missing, and after 60
        // presses at the latest. In the dark round it may have kept the focus from the light one,
        // and then no key is pressed.
        for (int i = 0; i < 60 && disconnect && !disconnect->hasActiveFocus(); ++i)
            QTest::keyClick(run.window(), Qt::Key_Tab);
        ok &= shoot(run, dir, QStringLiteral("settings-connected-telegram-buttons-420-%1")
                                  .arg(mode == ThemeMode::light ? "light" : "dark"), 420, 900);
    }
    run.container().notifier(themeModeProvider).set(ThemeMode::light);
    run.resize(1280, 900);
    run.router().push("/sort-rules");
    ok &= shoot(run, dir, "sort-rules-connected-1280-light", 1280, 900);
    return ok;
}

// Settings from the keyboard: scrolled to its foot by the mouse, then Tab
// round to the theme's stops, which come into view, and on to the last row,
// whose ring clears what floats over the foot.
KELPBOX_SCENE("settings-keyboard") {
    DemoApp app;
    if (!app.open())
        return false;
    AppRun& run = *app.run;
    bool ok = true;
    run.router().go("/settings");
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        run.container().notifier(themeModeProvider).set(mode);
        const QString theme = mode == ThemeMode::light ? "light" : "dark";
        for (const int width : {1280, 420}) {
            // The low window leaves much of the page out of sight, so reaching a stop by Tab has
            // to scroll it into view.
            run.resize(width, 620);
            QTest::qWait(400);
            QQuickItem* scroller = run.find("settings-page-scroller");
            // Content of 1400 in a view of 560 scrolls to 840. Content shorter than the view would
            // give a negative offset, which the maximum turns into 0.
            if (scroller)
                scroller->setProperty("contentY", std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height()));
            QTest::qWait(200);
            // The order is part of the walk: Tab starts from wherever the focus is, reaches the
            // theme and goes on from there to the last row.
            for (const char* stop : {"theme-light", "about-row"}) {
                QQuickItem* item = run.find(stop);
                for (int i = 0; i < 60 && item && !item->hasActiveFocus(); ++i)
                    QTest::keyClick(run.window(), Qt::Key_Tab);
                // A stop that is missing or not reached within 60 Tabs fails the scene, but its
                // shot is still taken and shows where the focus went.
                ok &= item && item->hasActiveFocus();
                ok &= shoot(run, dir, QStringLiteral("settings-keyboard-%1-%2-%3").arg(stop).arg(width).arg(theme), width, 620);
            }
        }
    }
    run.container().notifier(themeModeProvider).set(ThemeMode::light);
    // Theme and size go back to the usual ones after the last round, which was dark and 420 wide.
    run.resize(1280, 760);
    return ok;
}
