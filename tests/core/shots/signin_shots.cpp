// Signing in and connecting: every step of the account sign-in screen, the
// country picker and the QR code, the bot sheet's two steps, the storage
// section in both forms, and the Files and Home screens of a drive connected
// to the loopback Bot API server with a few real pictures on it.

#include "core/shots/shots.h"

#include "korallo/tg/tl_requests.h"
#include "state/actions/file_actions.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/session/telegram_connect_provider.h"
#include "state/settings/theme_mode_provider.h"
#include "support/fake_dc/loopback_account.h"
#include "support/run_sync.h"

#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace kelpbox::testing::shots;

namespace {

// The item is looked up again on every poll, so one that is created late or replaced by a page
// change is still found. A missing item and a hidden one both count as not there yet.
bool waitForItem(AppRun& run, const QString& name, int ms = 20000) {
    return QTest::qWaitFor(
        [&] {
            QQuickItem* item = run.find(name);
            return item && item->isVisible();
        },
        ms);
}

// The keys go to whatever has the focus, so the field must be focused first. toLatin1 gives 0 for
// a character outside Latin-1, which limits the text to that range.
void type(AppRun& run, const QString& text) {
    for (const QChar c : text)
        QTest::keyClick(run.window(), c.toLatin1());
    QTest::qWait(50);
}

void key(AppRun& run, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(run.window(), k, modifiers);
    QTest::qWait(50);
}

} // namespace

KELPBOX_SCENE("signin") {
    LoopbackAccount account;
    // Set before the app starts, so that the login code is followed by the password step further
    // down.
    account.cluster().setPassword(QStringLiteral("kelp forest floor"));
    Device device;
    AppRun run(device, account.overrides(device));
    if (!run.mounted())
        return false;
    run.router().push("/signin");
    // && skips the pictures when the screen never came, while the scene itself goes on with ok
    // false. The later steps build on the earlier ones, so the first failed wait is the one to
    // look at.
    bool ok = waitForItem(run, "api-id") && shootAll(run, dir, "signin-credentials");

    run.click("api-id");
    type(run, QString::number(testCredentials().apiId));
    run.click("api-hash");
    // Malformed on purpose, to bring up the error under the field.
    type(run, QStringLiteral("not a hash"));
    key(run, Qt::Key_Return);
    ok &= waitForItem(run, "api-hash-error") && shoot(run, dir, "signin-credentials-error-1280-light", 1280);
    // The field still has the focus after the error, so selecting its text lets the real hash
    // replace the bad one instead of being added to it.
    key(run, Qt::Key_A, Qt::ControlModifier);
    type(run, testCredentials().apiHash);
    key(run, Qt::Key_Return);

    ok &= waitForItem(run, "phone-number") && shootAll(run, dir, "signin-phone");
    run.click("country-button");
    ok &= waitForItem(run, "country-search");
    ok &= shoot(run, dir, "signin-country-picker-1280-light", 1280);
    // Typed without a click: the scene counts on the picker giving its search field the focus when
    // it opens.
    type(run, QStringLiteral("ger"));
    ok &= shoot(run, dir, "signin-country-picker-search-420-light", 420);
    // The search picture left the window at 420; the rows and the phone field are clicked in the
    // wide layout.
    run.resize(1280);
    run.click("country-row-DE");
    run.click("phone-number");
    // The national form, with its leading zero and a space; the country comes from the row picked
    // just before.
    type(run, QStringLiteral("030 123456"));
    key(run, Qt::Key_Return);

    ok &= waitForItem(run, "login-code") && shootAll(run, dir, "signin-code");
    // No Return follows: the scene counts on a complete code being sent by itself, and next waits
    // for the password field.
    type(run, LoopbackAccount::kCode);
    ok &= waitForItem(run, "two-step-password");
    type(run, QStringLiteral("wrong"));
    key(run, Qt::Key_Return);
    ok &= waitForItem(run, "password-error") && shootAll(run, dir, "signin-password-error");

    // The storage channel's search is held, so that the last step stays on screen.
    auto served = account.cluster().beforeSignIn;
    // A true result holds the request back. All other requests still go to the hook that was there
    // before, if there was one. `served` is captured by value because locals are destroyed in
    // reverse order: it goes before the app and the server do, and the hook may still be called in
    // between.
    account.cluster().beforeSignIn = [served](int dcId, korallo::testing::FakeDcConnection& c,
                                              const korallo::testing::Rpc& rpc) {
        return rpc.id == korallo::tg::MessagesGetDialogsRequest::kId || (served && served(dcId, c, rpc));
    };
    // The field is focused again and its wrong password selected, so that the right one replaces
    // it.
    run.click("two-step-password");
    key(run, Qt::Key_A, Qt::ControlModifier);
    type(run, QStringLiteral("kelp forest floor"));
    key(run, Qt::Key_Return);
    ok &= waitForItem(run, "signin-step-finishing") && shootAll(run, dir, "signin-finishing");
    return ok;
}

KELPBOX_SCENE("signin-qr") {
    LoopbackAccount account;
    Device device;
    // Stored before the app starts, so the sign-in screen can offer the QR code without asking for
    // the credentials first.
    runSync(TelegramCredentialsStore(device.secure).save(testCredentials().toJson()));
    AppRun run(device, account.overrides(device));
    if (!run.mounted())
        return false;
    run.router().push("/signin");
    bool ok = waitForItem(run, "use-qr");
    run.click("use-qr");
    // Waits for the code's text and not just for the item, which can be there before it has
    // anything to show.
    ok &= QTest::qWaitFor([&] { return !run.find("qr-code")->property("text").toString().isEmpty(); }, 20000);
    return ok && shootAll(run, dir, "signin-qr");
}

KELPBOX_SCENE("bot-sheet") {
    LoopbackBotDrive bot;
    Device device;
    // Only the endpoint is replaced; the device is not connected yet, since connecting is what
    // this scene pictures.
    AppRun run(device, {botApiEndpointProvider.overrideWithValue(bot.server().endpoint())});
    if (!run.mounted())
        return false;
    run.click("welcome-bot");
    bool ok = waitForItem(run, "bot-token") && shootAll(run, dir, "bot-sheet-token");
    type(run, QStringLiteral("123:short"));
    key(run, Qt::Key_Return);
    ok &= waitForItem(run, "bot-token-error") && shoot(run, dir, "bot-sheet-token-error-1280-light", 1280);
    key(run, Qt::Key_A, Qt::ControlModifier);
    type(run, bot.server().token());
    key(run, Qt::Key_Return);
    ok &= waitForItem(run, "bot-code-card") && shootAll(run, dir, "bot-sheet-pair");
    // The code selected with the mouse, as text.
    if (QQuickItem* code = run.find("bot-code")) {
        // One pixel in from each end at half height, so that press and release both land on the
        // code itself.
        const QPoint from = code->mapToScene({1, code->height() / 2}).toPoint();
        const QPoint to = code->mapToScene({code->width() - 1, code->height() / 2}).toPoint();
        QTest::mousePress(run.window(), Qt::LeftButton, Qt::NoModifier, from);
        // The pointer moves in ten steps, so the item sees a drag and not a single jump. Over 100
        // pixels the steps are 10 apart, and the last lands exactly on `to`.
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(run.window(), from + (to - from) * step / 10);
        QTest::mouseRelease(run.window(), Qt::LeftButton, Qt::NoModifier, to);
        ok &= shoot(run, dir, "bot-sheet-code-selected-1280-light", 1280);
        ok &= shoot(run, dir, "bot-sheet-code-selected-420-light", 420);
    }
    return ok;
}

KELPBOX_SCENE("storage-section") {
    bool ok = true;
    {
        // Each form of the section gets an app of its own, and the block's end takes that app and
        // its server down before the next one starts.
        DemoApp demo;
        if (!demo.open())
            return false;
        demo.run->router().go("/settings");
        // The section's place changes with the width, so the scroll is repeated after each resize
        // and not done once up front.
        ok &= waitForItem(*demo.run, "storage-not-connected") && shootAll(*demo.run, dir, "storage-not-connected", 760, [&] { scrollTo(*demo.run, "telegram-storage-section"); });
    }
    {
        LoopbackBotDrive bot;
        Device device;
        // Has to be stored before the app is made, which then starts past the welcome screen.
        device.prefs->values.insert("onboarding_done", true);
        AppRun run(device, bot.connect(device));
        run.router().go("/settings");
        ok &= waitForItem(run, "storage-connected") && shootAll(run, dir, "storage-bot", 760, [&] { scrollTo(run, "telegram-storage-section"); });
        run.click("storage-disconnect");
        // The dialog is only pictured; nothing confirms it, so the drive stays connected.
        ok &= waitForItem(run, "confirm-dialog") && shoot(run, dir, "storage-bot-disconnect-1280-light", 1280);
    }
    {
        LoopbackAccount account;
        Device device;
        device.prefs->values.insert("onboarding_done", true);
        AppRun run(device, account.connect(device));
        run.router().go("/settings");
        ok &= waitForItem(run, "storage-connected") && shootAll(run, dir, "storage-account", 760, [&] { scrollTo(run, "telegram-storage-section"); });
    }
    return ok;
}

KELPBOX_SCENE("connected") {
    LoopbackBotDrive bot;
    Device device;
    device.prefs->values.insert("onboarding_done", true);
    AppRun run(device, bot.connect(device));
    if (!run.mounted())
        return false;
    // A few real pictures, uploaded to the bot's storage chat.
    QTemporaryDir pictures;
    auto repository = run.container().read(fileRepositoryProvider);
    auto actions = run.container().read(fileActionsProvider);
    const Folder holiday = runSync(repository->createFolder(QStringLiteral("Holiday"), std::nullopt), std::chrono::seconds(30));
    runSync(repository->createFolder(QStringLiteral("Documents"), std::nullopt), std::chrono::seconds(30));
    const QStringList names = {"Harbour at dawn.png", "Kelp forest.png", "Lighthouse.png", "Tide pools.png", "Dunes.png"};
    for (const QString& name : names) {
        const QString path = pictures.filePath(name);
        // The name is the seed, so each picture gets its own hue; at 1400 wide it is 1050 high.
        PictureDrive::paintScene(name, 1400, path);
        // The first picture goes in without a folder and the other four into Holiday, so both the
        // top level and the folder have something to show.
        runSync(repository->uploadFile(UploadSource::fromFile(path), name == names.first() ? std::nullopt : std::optional<QString>(holiday.id), {}),
                std::chrono::seconds(60));
    }
    runSync(actions->sync(), std::chrono::seconds(60));
    // Made behind the lists' backs: read them again.
    run.container().invalidate(allFilesProvider);
    run.container().invalidate(allFoldersProvider);
    bool ok = true;
    run.router().goBranch(0);
    ok &= shootAll(run, dir, "connected-home");
    run.router().goBranch(1);
    ok &= shootAll(run, dir, "connected-files");
    // Opens the folder through its provider, with no click on a card, so this step does not depend
    // on the layout.
    run.container().notifier(currentFolderIdProvider).setState(holiday.id);
    ok &= shoot(run, dir, "connected-files-holiday-1280-light", 1280);
    return ok;
}
