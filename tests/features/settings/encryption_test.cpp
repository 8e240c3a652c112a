// Encryption end to end over the loopback Bot API server: turned on through
// the dialog on one device, unlocked through the banner on another.

#include "ui_steps.h"

#include "core/bridge/app_bridge.h"
#include "state/actions/file_actions.h"
#include "support/run_sync.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// 48 bytes repeated 40 times, 1,920 in all. Both phrases searched for in the stored bytes below,
// "tide chart" and "north cove", occur in every repeat.
const QByteArray kSecretBytes = QByteArray("the tide chart for the north cove, do not share ").repeated(40);

// Takes its parameters by value because a coroutine can suspend: a reference to a temporary such
// as `scratch.path()` could dangle by the time it resumes.
QCoro::Task<FileItem> uploadBytes(RepositoryPtr repository, QString dir, QByteArray bytes) {
    const QString path = dir + "/tides.txt";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    // Closing flushes the buffered bytes, so the upload, which is given only the path, finds the
    // whole file on disk.
    f.close();
    co_return co_await repository->uploadFile(UploadSource::fromFile(path, QStringLiteral("tides.txt")), std::nullopt,
                                              [](double) {});
}

} // namespace

// The steps build on each other: the file must be uploaded after encryption is on, and the second
// device must join after that, so that it meets a drive already locked to it and a file it did not
// write.
TEST_F(ConnectedSettings, EncryptionOnOneDeviceUnlockOnAnother) {
    AppRun& first = *run;
    first.router().go(QStringLiteral("/settings"));
    ASSERT_NE(waitVisible(first, "SettingsScreen"), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(first, "encryption-title") == "Encryption is off"; }, 15000));

    clickIn(first, waitVisible(first, "encryption-turn-on-button"));
    QQuickItem* pass = waitVisible(first, "passphrase-field");
    QQuickItem* repeat = waitVisible(first, "repeat-field");
    ASSERT_TRUE(pass && repeat);

    // "Turn on" and Enter do nothing until the box is ticked.
    clickIn(first, pass);
    // Eight characters in both fields, so length and match are already satisfied and the unticked
    // box is the one thing left to hold the dialog back.
    typeIn(first, "abcdefgh");
    clickIn(first, repeat);
    typeIn(first, "abcdefgh");
    keyIn(first, Qt::Key_Return);
    clickIn(first, first.find("encryption-turn-on"));
    // Nothing happening cannot be waited for, so a fixed pause gives a wrongly started attempt
    // time to show an error, a busy sign or a changed state.
    QTest::qWait(200);
    EXPECT_FALSE(first.find("encryption-error")->isVisible());
    EXPECT_FALSE(first.find("encryption-busy")->isVisible());
    EXPECT_NE(first.container().read(encryptionStateProvider), EncryptionState::on);
    clickIn(first, first.find("encryption-ack"));
    ASSERT_TRUE(first.find("encryption-turn-on")->isEnabled());

    // Length before match.
    struct Case {
        const char* pass;
        const char* repeat;
        const char* error;
    };
    // The first case breaks both rules: "abcdefg" has 7 characters and differs from its repeat, so
    // getting the length message shows which check runs first. The last has 8 characters in each
    // field and differs only in the final one, which leaves the mismatch alone to report.
    for (const Case c : {Case{"abcdefg", "abcdefgX", "Use at least 8 characters."},
                         Case{"abcdefg", "abcdefg", "Use at least 8 characters."},
                         Case{"abcdefgh", "abcdefgX", "The passphrases don't match."}}) {
        retype(first, pass, c.pass);
        retype(first, repeat, c.repeat);
        keyIn(first, Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return textOf(first, "encryption-error") == c.error; }, 3000)) << c.pass;
    }
    retype(first, pass, "north cove 42");
    retype(first, repeat, "north cove 42");
    clickIn(first, first.find("encryption-turn-on"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return snackIn(first) == "Encryption is on for new uploads"; }, 20000))
        << textOf(first, "encryption-error").toStdString();
    // Gone from the item tree, not merely hidden: `find` has to come back with nothing.
    EXPECT_EQ(first.find("enable-encryption-dialog"), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return textOf(first, "encryption-title") == "Encryption is on"; }, 10000));

    // A file uploaded now is sealed in the chat.
    QTemporaryDir scratch;
    const FileItem sealed = runSync(uploadBytes(first.container().read(fileRepositoryProvider), scratch.path(), kSecretBytes),
                                    std::chrono::seconds(30));
    bool sawSealed = false;
    // Reads the chat as the server holds it, past the app's own decryption. Messages without a
    // document carry no file to fetch and are skipped.
    for (const Json& m : drive.server().messages(LoopbackBotDrive::kChatId)) {
        if (!m.contains("document"))
            continue;
        const QByteArray stored = drive.server().fileBytes(QString::fromStdString(m["document"]["file_id"].get<std::string>()));
        EXPECT_FALSE(stored.contains("tide chart")) << "plain bytes in the chat";
        EXPECT_FALSE(stored.contains("north cove"));
        // The plain-text checks apply to each document, but one sealed file is enough here, hence
        // the `|=`: the chat may hold other documents. The stored file must also be longer than
        // the 1,920 plain bytes, so a cut-off upload does not count.
        sawSealed |= stored.startsWith("KXE1") && stored.size() > kSecretBytes.size();
    }
    EXPECT_TRUE(sawSealed);
    ASSERT_TRUE(settled(first));

    // A second device on the same chat, without the key.
    Device b;
    // Both runs use the same `drive`, hence the same chat, but `b` is a fresh Device, so nothing
    // kept on the first one can unlock it. The first run stays alive alongside.
    AppRun second(b, drive.connect(b));
    ASSERT_TRUE(second.mounted());
    second.resize(1280, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.container().read(encryptionStateProvider) == EncryptionState::locked; },
                                20000));
    second.router().go(QStringLiteral("/settings"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(second, "encryption-title") == "Drive is locked"; }, 10000));
    QQuickItem* banner = waitVisible(second, "syncBannerPill");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(textOf(second, "syncBannerAction"), "Unlock");
    clickIn(second, banner);
    QQuickItem* field = waitVisible(second, "unlock-field");
    ASSERT_NE(field, nullptr);
    // A second request while it is open opens no second dialog.
    App::instance(&second.engine())->showUnlockDialog();
    // Time for a second dialog to appear, if one were coming, before they are counted.
    QTest::qWait(100);
    EXPECT_EQ(second.findAll("unlock-dialog").size(), 1);

    // Typed without clicking the field first, so this also relies on the dialog giving it focus on
    // opening.
    typeIn(second, "south cove 42");
    keyIn(second, Qt::Key_Return);
    // A wrong passphrase must leave the dialog open: `field` is used again below for the right one
    // and would dangle if the dialog had been rebuilt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(second, "unlock-error") == "That passphrase doesn't unlock this drive."; },
                                20000));
    EXPECT_TRUE(second.find("unlock-dialog")->isVisible());
    retype(second, field, "north cove 42");
    clickIn(second, second.find("unlock-submit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.find("unlock-dialog") == nullptr; }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.container().read(encryptionStateProvider) == EncryptionState::on; },
                                20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return textOf(second, "encryption-title") == "Encryption is on"; }, 10000));

    // The sealed file opens byte for byte.
    ASSERT_TRUE(settled(second));
    // Uses the id the first device got from its upload, so the id has to mean the same file on
    // both devices. The download gives the path of a local copy, which must hold the plain bytes
    // again.
    const QString path = runSync(second.container().read(fileActionsProvider)->download(sealed.id), std::chrono::seconds(30));
    QFile copy(path);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), kSecretBytes);
    copy.close();
}

// The dialog's focus runs in a ring: passphrase, repeat, tick box, Cancel, "Turn on" when enabled,
// then passphrase again. One run is resized for the three widths, so each pass must leave the
// dialog closed for the next.
TEST_F(ConnectedSettings, TabGoesThroughTheEncryptionDialogInTheOrderOnScreen) {
    AppRun& app = *run;
    // Presses Tab and then names what has focus, so each `EXPECT_EQ(tab(), ...)` below moves one
    // step on. Adding, dropping or reordering one shifts all that follow.
    const auto tab = [&] {
        keyIn(app, Qt::Key_Tab);
        return focusedName(app.window());
    };
    const auto ringOn = [&](const QString& name) { return focusRingShown(app.find(name)); };
    app.router().go(QStringLiteral("/settings"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(app, "encryption-title") == "Encryption is off"; }, 15000));
    for (const int width : {1280, 760, 420}) {
        SCOPED_TRACE(width);
        app.resize(width, 800);
        QTest::qWait(300);
        QQuickItem* open = app.find("encryption-turn-on-button");
        ASSERT_NE(open, nullptr);
        // Focus is given with the Tab reason and the dialog opened with Return, so the whole walk
        // happens by keyboard, without a click.
        open->forceActiveFocus(Qt::TabFocusReason);
        keyIn(app, Qt::Key_Return);
        ASSERT_NE(waitVisible(app, "passphrase-field"), nullptr);
        // The walk counts its steps from this field. A Tab sent before focus has landed here would
        // put every later name off by one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return focusedName(app.window()) == "passphrase-field"; }, 3000));
        // Cancel stands left of "Turn on".
        QQuickItem* cancel = app.find("encryption-cancel");
        QQuickItem* turnOn = app.find("encryption-turn-on");
        ASSERT_TRUE(cancel && turnOn);
        EXPECT_LT(cancel->mapToScene(QPointF(0, 0)).x(), turnOn->mapToScene(QPointF(0, 0)).x());

        // Unticked, "Turn on" cannot be used and is passed over.
        EXPECT_EQ(tab(), "repeat-field");
        EXPECT_EQ(tab(), "encryption-ack");
        EXPECT_EQ(tab(), "encryption-cancel");
        // Four Tabs with the box unticked close the ring, which brings the next walk back to the
        // same starting point.
        EXPECT_EQ(tab(), "passphrase-field");
        // Ticked, it comes after Cancel, with its ring.
        EXPECT_EQ(tab(), "repeat-field");
        EXPECT_EQ(tab(), "encryption-ack");
        // Space ticks the box and leaves focus on it, so the next Tab still leads to Cancel. Both
        // fields are empty here, so the tick alone enables "Turn on".
        keyIn(app, Qt::Key_Space);
        ASSERT_TRUE(turnOn->isEnabled());
        EXPECT_EQ(tab(), "encryption-cancel");
        EXPECT_EQ(tab(), "encryption-turn-on");
        EXPECT_TRUE(ringOn("encryption-turn-on"));
        EXPECT_EQ(tab(), "passphrase-field");
        // And back again.
        keyIn(app, Qt::Key_Backtab, Qt::ShiftModifier);
        // Backwards from the first field wraps to the last enabled control, the reverse of the
        // step just taken.
        EXPECT_EQ(focusedName(app.window()), "encryption-turn-on");
        keyIn(app, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(focusedName(app.window()), "encryption-cancel");
        keyIn(app, Qt::Key_Escape);
        // The old dialog must be gone before the next width, since controls are found by name and
        // the next pass expects an unticked box.
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.find("enable-encryption-dialog") == nullptr; }, 5000));
    }
}
