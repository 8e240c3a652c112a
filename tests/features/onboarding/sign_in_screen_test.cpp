// The account sign-in screen in the real root, against loopback data
// centres that speak real MTProto: credentials, a country from the picker,
// a code that goes by itself, the two-step password and the storage channel,
// on a phone whose data centre is the first asked and on one that migrates;
// and the QR code, read back by a real QR reader.
#include "sign_in_fixture.h"

#include "features/onboarding/sign_in_service.h"
#include "korallo/tg/tl_requests.h"
#include "state/drive/file_providers.h"
#include "state/support/fake_drive.h"
#include "support/fake_dc/loopback_account.h"
#include "support/run_sync.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// A QML module linked in statically has to be named like this in the executable; otherwise the
// linker may leave its plugin out and the app's QML types would not be found.
Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

constexpr auto kPassword = "kelp forest floor";

// Which step the screen opens on depends on the device: with saveCredentials() called before
// openSignIn() it starts at the phone number, without it at the app ID fields. The LoopbackAccount
// is made by the test and supplies the overrides that lead the app to the local data centres.
class SignInScreen : public SignInUi {
protected:
    // The screen through the welcome screen's button.
    void openSignIn(LoopbackAccount& account) {
        start(account.overrides(device));
        ASSERT_EQ(location(), QStringLiteral("/welcome"));
        click(QStringLiteral("welcome-signin"));
        ASSERT_TRUE(waitForLocation(QStringLiteral("/signin")));
    }
    // Signs in by phone as far as the code step.
    void toCodeStep(LoopbackAccount& account) {
        saveCredentials();
        openSignIn(account);
        ASSERT_NE(waitFor(QStringLiteral("phone-number")), nullptr);
        // Typed without a click, so this also relies on the step giving its field the focus when
        // it appears.
        type(LoopbackAccount::kPhone);
        key(Qt::Key_Return);
        ASSERT_NE(waitFor(QStringLiteral("login-code")), nullptr);
    }

    // What a QR reader makes of the code on screen; empty when it reads nothing.
    QString readQrOnScreen() {
        QQuickItem* square = waitFor(QStringLiteral("qr-square"));
        if (!square)
            return {};
        // The area is in scene units while copy() counts image pixels, so the crop fits at a
        // device pixel ratio of 1.
        const QRectF area = square->mapRectToScene(QRectF(0, 0, square->width(), square->height()));
        const QImage shot = run->window()->grabWindow().copy(area.toAlignedRect());
        const QString path = dir.filePath(QStringLiteral("qr.png"));
        shot.save(path);
        QProcess zbar;
        // --raw leaves out the symbol type that zbarimg puts before the data, and trimmed() takes
        // off the line end, so the result can be compared with linkOf() as it is.
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
        zbar.waitForFinished(20'000);
        return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
    }

    // Delays the first request for the dialogs by a second and lets the others through. Call it
    // before the action that leads to the request.
    static void holdDialogsOnce(LoopbackAccount& account) {
        // The hook already in place is kept and still asked about the other requests, since
        // assigning a new one replaces it.
        auto served = account.cluster().beforeSignIn;
        // Shared, because the flag has to outlive this function and stay the same one in copies of
        // the std::function.
        auto held = std::make_shared<bool>(false);
        account.cluster().beforeSignIn = [served, held](int dcId, korallo::testing::FakeDcConnection& c,
                                                        const korallo::testing::Rpc& rpc) {
            // Once the flag is set, a dialogs request takes the ordinary way too, so the delayed
            // one is not held a second time if it passes through here again.
            if (rpc.id != korallo::tg::MessagesGetDialogsRequest::kId || *held)
                return served && served(dcId, c, rpc);
            *held = true;
            // The request is captured by copy, as the reference ends with this call. The
            // connection may close within the second, and the QPointer then turns null and the
            // answer is dropped.
            QTimer::singleShot(1000, [guard = QPointer<korallo::testing::FakeDcConnection>(&c), rpc] {
                if (guard)
                    guard->serveRpc(rpc);
            });
            return true;
        };
    }

    static QString linkOf(const QByteArray& token) {
        // The URL alphabet writes - and _ where plain Base64 has + and /, and the = padding stays.
        // The links are compared as strings, so this must match the app's own encoding to the
        // character.
        return QStringLiteral("tg://login?token=") + QString::fromLatin1(token.toBase64(QByteArray::Base64UrlEncoding));
    }

    // Holds the screenshot for zbarimg; a second reading in the same test overwrites the first,
    // and the folder goes with the fixture.
    QTemporaryDir dir;
};

// The parameter sits in a class of its own so that the TEST_F cases on SignInScreen need none and
// run once. It is passed unchanged to LoopbackAccount, and its first entry also picks the name of
// the case.
class CodeSignIn : public SignInScreen, public ::testing::WithParamInterface<QList<int>> {};

} // namespace

TEST_P(CodeSignIn, CredentialsCountryCodeAndPasswordOpenTheDrive) {
    LoopbackAccount account(GetParam());
    // With a password set on the account, the right code leads to the two-step password and not
    // straight to the drive.
    account.cluster().setPassword(QString::fromLatin1(kPassword));
    openSignIn(account);

    // The app ID: a pasted api_id, a hash of the wrong form, then the right one.
    ASSERT_NE(waitFor(QStringLiteral("api-id")), nullptr);
    // The blanks and the line end stand for a careless copy; the paste button has to leave them
    // out for the field to read "12345".
    QGuiApplication::clipboard()->setText(QStringLiteral("  12345\n"));
    click(QStringLiteral("api-id-paste"));
    EXPECT_EQ(text(QStringLiteral("api-id")), QStringLiteral("12345"));
    click(QStringLiteral("api-hash"));
    // Sixteen characters, half of the 32 a hash has, so the form is refused before any phone step
    // appears.
    type(QStringLiteral("0123456789abcdef"));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !text(QStringLiteral("api-hash-error")).isEmpty(); }));
    EXPECT_EQ(text(QStringLiteral("api-hash-error")),
              QStringLiteral("api_id is a number and api_hash is 32 letters and digits. Copy them exactly from "
                             "my.telegram.org."));
    QGuiApplication::clipboard()->setText(testCredentials().apiHash);
    // Selecting first makes the paste replace the wrong hash; pasted at its end, the field would
    // hold both.
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(text(QStringLiteral("api-hash")), testCredentials().apiHash);
    EXPECT_FALSE(find(QStringLiteral("api-hash-error"))->isVisible()) << "an edit clears the error";
    click(QStringLiteral("save-credentials"));

    // The phone: Germany from the picker, then a national number.
    ASSERT_NE(waitFor(QStringLiteral("phone-number")), nullptr);
    click(QStringLiteral("country-button"));
    ASSERT_NE(waitFor(QStringLiteral("country-search")), nullptr);
    type(QStringLiteral("austr"));
    // The field keeps the focus while the picker is open; Ctrl+F readies its text to be typed over.
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return focusedName(run->window()) == QStringLiteral("country-search"); }))
        << focusedName(run->window()).toStdString();
    // Shows that the old search was selected: added to "austr" it would read "austrgerm", and
    // Germany's row would not be there to click.
    type(QStringLiteral("germ"));
    click(QStringLiteral("country-row-DE"));
    ASSERT_TRUE(gone(QStringLiteral("country-picker")));
    EXPECT_EQ(text(QStringLiteral("country-dial-code")), QStringLiteral("+49"));
    EXPECT_EQ(text(QStringLiteral("country-name")), QStringLiteral("Germany"));
    click(QStringLiteral("phone-number"));
    type(QStringLiteral("030 (123) 456"));
    EXPECT_EQ(text(QStringLiteral("phone-number")), QStringLiteral("030 123 456")) << "only digits, + and blanks";
    key(Qt::Key_Return);

    // The code goes by itself on its fifth digit.
    ASSERT_NE(waitFor(QStringLiteral("login-code")), nullptr);
    EXPECT_EQ(text(QStringLiteral("signin-title")), QStringLiteral("Enter the code"));
    // One digit short of the full code. The pause that follows gives a code sent too early the
    // time to show, as the screen would then have left this step.
    type(LoopbackAccount::kCode.left(4));
    QTest::qWait(300);
    EXPECT_EQ(location(), QStringLiteral("/signin"));
    EXPECT_NE(find(QStringLiteral("signin-step-code")), nullptr);
    type(LoopbackAccount::kCode.right(1));

    // A wrong password, its error under the field, then the right one.
    ASSERT_NE(waitFor(QStringLiteral("two-step-password")), nullptr);
    type(QStringLiteral("kelp"));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("password-error")) == QStringLiteral("That password isn't right."); }));
    EXPECT_NE(waitFor(QStringLiteral("two-step-password")), nullptr) << "the step stays";
    click(QStringLiteral("two-step-password"));
    // The refused password is still in the field, so it has to be typed over and not added to.
    retype(QString::fromLatin1(kPassword));
    // The search for the storage channel is answered a second late, so that the last step shows.
    holdDialogsOnce(account);
    click(QStringLiteral("submit-password"));
    ASSERT_NE(waitFor(QStringLiteral("signin-finishing")), nullptr);
    EXPECT_EQ(text(QStringLiteral("signin-title")), QStringLiteral("Setting up your drive…"));

    ASSERT_TRUE(waitForLocation(QStringLiteral("/home"), 30'000));
    // The snack bar may come after the change of screen, so the test waits for some text first and
    // then compares it, which names the wrong text if it fails.
    ASSERT_TRUE(waitUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), QStringLiteral("Signed in. Files go to Kelpbox Storage."));
    EXPECT_EQ(account.channels().ownChannels(QStringLiteral("Kelpbox Storage")).size(), 1)
        << "the storage channel was made at the data centre";
    // One check for "kelp" and one for the right password: neither was sent twice.
    EXPECT_EQ(account.cluster().passwordChecks(), 2);
    const auto session = runSync(TelegramSessionStore(device.secure).load());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->kind, TelegramSessionKind::account);
    EXPECT_EQ(session->chatTitle, QStringLiteral("Kelpbox Storage"));
    EXPECT_TRUE(device.prefs->values.value(QStringLiteral("onboarding_done")).toBool());
}

// The account lives on DC 2, where sign-in starts; or on DC 1, where DC 2 sends the phone.
INSTANTIATE_TEST_SUITE_P(Home, CodeSignIn, ::testing::Values(QList<int>{2}, QList<int>{1, 2}),
                         [](const auto& info) { return info.param.first() == 2 ? "SameDc" : "MigratedDc"; });

// Telegram asks the code's sending, then the sign-in with it, to wait: each
// step says so at once under its field, with the wait's length, and stays
// where it is; asked again, it goes on.
TEST_F(SignInScreen, AWaitTelegramAsksIsToldAtOnceAtEveryStep) {
    // The 45 comes from the FLOOD_WAIT_45 error planted below; the app has to turn it into this
    // sentence.
    const QString told = QStringLiteral("Too many attempts. Please wait 45 seconds and try again.");
    LoopbackAccount account;
    saveCredentials();
    openSignIn(account);

    ASSERT_NE(waitFor(QStringLiteral("phone-number")), nullptr);
    // Set before the number is sent. It meets one request: the second Return below goes through
    // without the fault being taken away.
    account.cluster().fault(korallo::tg::AuthSendCodeRequest::kId,
                            korallo::testing::FakeCluster::RpcFault::error(420, "FLOOD_WAIT_45"));
    type(LoopbackAccount::kPhone);
    key(Qt::Key_Return);
    // waitUntil gives up after 15 s, well short of the 45 s asked for, so an app that waits
    // silently before it speaks fails here.
    EXPECT_TRUE(waitUntil([&] { return text(QStringLiteral("phone-error")) == told; }))
        << "shown: " << text(QStringLiteral("phone-error")).toStdString();
    EXPECT_EQ(find(QStringLiteral("login-code")), nullptr) << "the wait was slept and the code sent";
    key(Qt::Key_Return);
    ASSERT_NE(waitFor(QStringLiteral("login-code")), nullptr);

    account.cluster().fault(korallo::tg::AuthSignInRequest::kId,
                            korallo::testing::FakeCluster::RpcFault::error(420, "FLOOD_WAIT_45"));
    type(LoopbackAccount::kCode);
    EXPECT_TRUE(waitUntil([&] { return text(QStringLiteral("code-error")) == told; }))
        << "shown: " << text(QStringLiteral("code-error")).toStdString();
    EXPECT_EQ(location(), QStringLiteral("/signin")) << "the wait was slept and the account signed in";
    EXPECT_NE(find(QStringLiteral("signin-step-code")), nullptr);
    // The code is already complete, so no further digit comes to send it by itself; the button
    // asks again with the same code.
    click(QStringLiteral("submit-code"));
    EXPECT_TRUE(waitForLocation(QStringLiteral("/home"), 30'000));
}

TEST_F(SignInScreen, TheQrCodeReadsAsTheIssuedLinkAndAScanSignsIn) {
    // The reader is an outside program that may not be installed; without it the test is skipped
    // and does not fail.
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_SKIP() << "needs zbarimg (zbar-tools)";
    LoopbackAccount account;
    saveCredentials();
    openSignIn(account);
    click(QStringLiteral("use-qr"));
    ASSERT_TRUE(waitUntil([&] { return !text(QStringLiteral("qr-code")).isEmpty(); }));
    const auto first = account.channels().lastLoginToken();
    ASSERT_TRUE(first);
    // Compares the picture on screen with the token the server issued, so an error in the link,
    // the drawing or the quiet zone shows up here, which comparing the item's text would miss.
    EXPECT_EQ(readQrOnScreen(), linkOf(*first));

    // A renewed token redraws the code.
    account.channels().expireLoginTokens();
    // Waits for the item's link to change before asking the server for its latest token; asked
    // sooner, the server could still name the first one.
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("qr-code")) != linkOf(*first); }));
    const auto second = account.channels().lastLoginToken();
    ASSERT_NE(*second, *first);
    EXPECT_EQ(readQrOnScreen(), linkOf(*second));

    // Stands for the phone that is already signed in accepting the token; no key or click in the
    // app follows, so the polling has to notice it.
    ASSERT_TRUE(account.scanQr());
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home"), 30'000));
    ASSERT_TRUE(waitUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), QStringLiteral("Signed in. Files go to Kelpbox Storage."));
    EXPECT_EQ(account.channels().ownChannels(QStringLiteral("Kelpbox Storage")).size(), 1);
}

TEST_F(SignInScreen, UsingThePhoneNumberStopsTheQrPolling) {
    LoopbackAccount account;
    saveCredentials();
    openSignIn(account);
    click(QStringLiteral("use-qr"));
    ASSERT_TRUE(waitUntil([&] { return !text(QStringLiteral("qr-code")).isEmpty(); }));
    const auto exports = [&] { return account.channels().calls(korallo::tg::AuthExportLoginTokenRequest::kId); };
    // Proves that the polling runs at all. Without this, the equal counts at the end would also
    // hold for a screen that had not polled.
    ASSERT_TRUE(waitUntil([&] { return exports() >= 3; })) << "polling every 3 s (a tenth of it here)";

    click(QStringLiteral("use-phone"));
    ASSERT_NE(waitFor(QStringLiteral("phone-number")), nullptr);
    // One poll may still be on its way.
    QTest::qWait(600);
    // Counted after two intervals of 0.3 s, so a poll that was under way when the step changed is
    // already included and doesn't look like a new one.
    const int after = exports();
    QTest::qWait(1500);
    EXPECT_EQ(exports(), after) << "five poll intervals later";
}

TEST_F(SignInScreen, ADifferentNumberStartsWithAnEmptyCodeField) {
    LoopbackAccount account;
    toCodeStep(account);
    // Three of the five digits, too few for the code to be sent by itself, so the step stays and
    // there is something to clear.
    type(QStringLiteral("246"));
    click(QStringLiteral("use-different-number"));
    ASSERT_NE(waitFor(QStringLiteral("phone-number")), nullptr);
    click(QStringLiteral("phone-number"));
    // Return sends the number again without typing, as the field still holds it after the way
    // back; the new code step is then the one looked at.
    key(Qt::Key_Return);
    ASSERT_NE(waitFor(QStringLiteral("login-code")), nullptr);
    EXPECT_EQ(text(QStringLiteral("login-code")), QString()) << "the last number's digits are gone";
}

TEST_F(SignInScreen, SecretsNeverReachTheClipboard) {
    LoopbackAccount account;
    account.cluster().setPassword(QString::fromLatin1(kPassword));
    toCodeStep(account);
    type(LoopbackAccount::kCode);
    ASSERT_NE(waitFor(QStringLiteral("two-step-password")), nullptr);
    // Not the account's password, and it doesn't matter: it is not submitted here.
    type(QStringLiteral("hunter2"));
    // Hidden first, then shown. Qt's text fields refuse to copy in password mode by themselves, so
    // the second pass is the one that depends on the app.
    for (bool shown : {false, true}) {
        if (shown)
            click(QStringLiteral("password-visibility"));
        // Brings the focus back to the field, which the click on the visibility button may have
        // taken; the shortcuts would otherwise go elsewhere and the test would pass for nothing.
        click(QStringLiteral("two-step-password"));
        // A known text set anew in both passes, so that a copy or a cut would be seen as a change.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        key(Qt::Key_A, Qt::ControlModifier);
        key(Qt::Key_C, Qt::ControlModifier);
        key(Qt::Key_X, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << (shown ? "shown" : "hidden");
        // Ctrl+X must not remove the text either: a cut that spares the clipboard but empties the
        // field fails here.
        EXPECT_EQ(text(QStringLiteral("two-step-password")), QStringLiteral("hunter2"));
    }
}

TEST_F(SignInScreen, TheDeveloperSiteOpensOrSaysWhereToGo) {
    LoopbackAccount account;
    QList<QUrl> opened;
    auto extra = account.overrides(device);
    // Takes the place of the system's opener, so no browser starts during the test. Returning
    // false reports a failure, which is what brings up the snack bar checked below.
    extra.push_back(urlOpenerProvider.overrideWithValue(UrlOpener([&opened](const QUrl& url) {
        opened.append(url);
        return false; // no browser here
    })));
    start(extra);
    // Goes to the screen directly and not through openSignIn(), which starts the app with the
    // account's overrides alone and would leave out the opener.
    run->router().push(QStringLiteral("/signin"));
    click(QStringLiteral("open-developer-site"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl(QStringLiteral("https://my.telegram.org/auth?to=apps")));
    ASSERT_TRUE(waitUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), QStringLiteral("Open my.telegram.org in a browser"));
}

// A session already stored when the screen opens is no sign-in: the screen
// stays, with no snack bar, until the user leaves it.
TEST_F(SignInScreen, OpeningItWithASessionStoredIsNoSignIn) {
    TelegramSession stored;
    stored.botToken = QLatin1String(BotApiServer::kDefaultToken);
    stored.botUsername = QStringLiteral("kelp_test_bot");
    stored.chatId = -1001987654321;
    stored.chatTitle = QStringLiteral("Kelpbox Drive");
    saveCredentials();
    // Saved before the start, so the app finds the session as it launches and goes to /home, not
    // /welcome.
    runSync(TelegramSessionStore(device.secure).save(stored));
    // The fake drive stands in for the repository, so the stored bot session needs no Bot API
    // server behind it.
    start({fileRepositoryProvider.overrideWithValue(RepositoryPtr(std::make_shared<FakeDrive>()))});
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home")));

    // Pushed on top of /home, which stays below it; that is where Escape leads back to.
    run->router().push(QStringLiteral("/signin"));
    ASSERT_NE(waitFor(QStringLiteral("phone-number")), nullptr);
    // Leaves time for a mistaken reaction to the stored session, such as going home or showing the
    // signed-in message, before checking that neither happened.
    QTest::qWait(300);
    EXPECT_EQ(location(), QStringLiteral("/signin"));
    EXPECT_EQ(snackText(), QString());
    key(Qt::Key_Escape);
    EXPECT_TRUE(waitForLocation(QStringLiteral("/home")));
    EXPECT_EQ(snackText(), QString());
}
