/*
 * Checks account sign-in: the sentences shown for errors, how a state is copied, and the
 * controller's way through the phone, code, password, finishing and QR steps. The controller tests
 * run in a provider container whose Telegram client, secure store, folders and clock are replaced,
 * so requests are recorded and time moves when a test advances it. A test scripts the fake, calls
 * an action and runs it to its end with runSync, or waits for a state when the action goes on in
 * the background, as QR does. It then reads the state back from the container, and the session
 * from its own provider.
 */
#include "state/session/account_sign_in_controller.h"
#include "state/session/telegram_providers.h"

#include "base/virtual_clock.h"
#include "data/platform/fake_secure_store.h"
#include "models/telegram_exceptions.h"

#include "fake_telegram.h"
#include "support/run_sync.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelpbox {
namespace {

using namespace korallo::tg;
using testing::FakeTelegram;
using testing::runSync;

// Compares whole sentences, so a change of wording breaks a row. Rows made by `api` with its
// default kind differ only in the RPC name and still expect different sentences, so among refusals
// the name matters.
TEST(DescribeSignInErrorTest, Sentences) {
    // The kind is the one the back end gives the name; the sentence follows the kind, not the name.
    auto api = [](const char* rpc, FailureKind kind = FailureKind::refused) {
        // Where a row expects the bare word "described", no sentence matched the name and the
        // exception's own description came through.
        return std::make_exception_ptr(
            TelegramApiException("described", 400, QString::fromLatin1(rpc), std::nullopt, kind));
    };
    // A wait the service asked for, with its length.
    auto wait = [](std::int64_t seconds) {
        // The length is passed as a duration besides being part of the name. The "long flood" row
        // has it in the name alone and gets "a while", so the sentence takes its number from the
        // duration.
        return std::make_exception_ptr(TelegramApiException("described", 420, QStringLiteral("FLOOD_WAIT_%1").arg(seconds),
                                                            std::chrono::seconds(seconds), FailureKind::rateLimited));
    };
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString sentence;
    };
    // The unit depends on the length: 119 is still told in seconds, 300 and 3601 in minutes, 86400
    // in hours. Minutes round up: 3601 / 60 is just over 60 and becomes 61, so nobody is told to
    // come back too early.
    const std::vector<Case> cases = {
        {"offline", TelegramOfflineException::ptr(), "Can't reach Telegram. Check your connection and try again."},
        {"bad number", api("PHONE_NUMBER_INVALID"), "That phone number isn't valid. Include the country code."},
        {"bad code", api("PHONE_CODE_INVALID"), "That code isn't right. Check the message from Telegram."},
        {"old code", api("PHONE_CODE_EXPIRED"), "That code expired. Go back and request a new one."},
        {"bad password", api("PASSWORD_HASH_INVALID"), "That password isn't right."},
        {"banned", api("PHONE_NUMBER_BANNED"), "This phone number is banned from Telegram."},
        {"bad api id", api("API_ID_INVALID"), "This app's Telegram credentials aren't valid."},
        {"published api id", api("API_ID_PUBLISHED_FLOOD"), "This app's Telegram credentials aren't valid."},
        {"long flood", api("FLOOD_WAIT_3600", FailureKind::rateLimited),
         "Too many attempts. Please wait a while and try again."},
        {"a second's wait", wait(1), "Too many attempts. Please wait 1 second and try again."},
        {"seconds of wait", wait(119), "Too many attempts. Please wait 119 seconds and try again."},
        {"minutes of wait", wait(300), "Too many attempts. Please wait 5 minutes and try again."},
        {"minutes rounded up", wait(3601), "Too many attempts. Please wait 61 minutes and try again."},
        {"hours of wait", wait(86400), "Too many attempts. Please wait 24 hours and try again."},
        {"case matters", api("phone_code_invalid"), "described"},
        {"other rpc error", api("SESSION_REVOKED"), "described"},
        {"no rpc error",
         std::make_exception_ptr(TelegramApiException("Couldn't create the Kelpbox Storage channel.")),
         "Couldn't create the Kelpbox Storage channel."},
        {"state error",
         std::make_exception_ptr(StateError("Send a code first.")),
         "Something went wrong: Bad state: Send a code first."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeSignInError(c.error), c.sentence);
    }
}

TEST(AccountSignInStateTest, CopiesKeepTheStepAndClearTheError) {
    auto state = AccountSignInState::on(AccountStep::code);
    state.delivery = CodeDelivery{"by SMS", 5, std::chrono::seconds(60), true};
    state.error = QStringLiteral("old");
    // Leaving out the second argument drops the old error, while the delivery is carried over
    // unasked. An error that should outlive a copy has to be passed again.
    const auto busy = state.copyWith(true);
    EXPECT_TRUE(busy.busy);
    EXPECT_FALSE(busy.error);
    EXPECT_EQ(busy.delivery, state.delivery);
    EXPECT_EQ(busy.copyWith(false, QStringLiteral("new")).error, "new");
}

// Holds one container per test and records the states it reports. Members are destroyed in reverse
// order, so the container goes before the clock it has a pointer to and before the temporary
// folder.
class SignInControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The paths are captured by value below, because the folder callbacks are called after
        // SetUp has returned.
        const QString support = dir.path() + "/support";
        const QString cache = dir.path() + "/cache";
        // QR polls wait for the virtual clock.
        AccountMtprotoEnvironment environment{tg->factory(), &clock, &clock};
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            initialAppCredentialsProvider.overrideWithValue(OptionalCredentials(credentials)),
            secureStoreProvider.overrideWithValue(std::shared_ptr<SecureStore>(secure)),
            appDirectoriesProvider.overrideWithValue(
                AppDirectories{[support] { return support; }, [cache] { return cache; }}),
            accountMtprotoProvider.overrideWithValue(environment)});
        // This subscription also keeps the sign-in provider alive; cancelling it disposes the
        // controller, which LeavingTheScreenStopsQrAndClosesTheClient relies on.
        watching = container->listen(accountSignInProvider,
                                     [this](const AccountSignInState&, const AccountSignInState& next) {
                                         states.append(next);
                                     });
    }

    AccountSignInController& controller() { return container->notifier(accountSignInProvider); }
    AccountSignInState state() { return container->read(accountSignInProvider); }
    // The record puts the phone number after the colon, so this counts code requests for whatever
    // number.
    int codeRequests() const { return tg->requests.filter("AuthSendCodeRequest:").size(); }

    QTemporaryDir dir;
    std::shared_ptr<FakeTelegram> tg = FakeTelegram::create();
    std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
    VirtualClock clock;
    TelegramAppCredentials credentials{7, QString(32, QLatin1Char('a'))};
    std::unique_ptr<ProviderContainer> container;
    Subscription watching;
    QList<AccountSignInState> states;
};

// A plus sign and 7 to 15 digits are needed before a request is made. Numbers within the bounds
// are refused by the fake instead, so each row ends in an error on the phone step and the sentence
// tells which side refused.
TEST_F(SignInControllerTest, PhoneNumbersOutsideTheBoundsMakeNoCall) {
    struct Case {
        const char* typed;
        bool called;
    };
    // Both edges are covered from either side: 7 and 15 digits go out, 6 and 16 don't. A number of
    // good length without the plus is held back too.
    const Case cases[] = {
        {"+1234567", true},          {"+123456789012345", true}, {"+123456", false},
        {"+1234567890123456", false}, {"15550001111", false},     {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The fake's record grows from row to row, so the difference is what counts.
        const int before = codeRequests();
        runSync(controller().sendCode(QString::fromLatin1(c.typed)));
        EXPECT_EQ(codeRequests() - before, c.called ? 1 : 0);
        EXPECT_FALSE(state().busy);
        EXPECT_EQ(state().error, c.called ? "That phone number isn't valid. Include the country code."
                                          : "That number looks incomplete. Check it and the country.");
        EXPECT_EQ(state().step, AccountStep::phone);
    }
}

// Walks the longest path: a wrong code, a resend, the right code, a wrong password, the right one.
// Each failure must leave the user on the step where it happened.
TEST_F(SignInControllerTest, CodeThenPasswordThenFinished) {
    tg->password = QStringLiteral("pw");
    // Spaces, brackets and dashes are dropped before the request, leaving +15550001111.
    runSync(controller().sendCode(" +1 (555) 000-1111"));
    EXPECT_TRUE(tg->requests.contains("AuthSendCodeRequest:+15550001111"));
    ASSERT_EQ(state().step, AccountStep::code);
    EXPECT_EQ(state().delivery->phrase, "by SMS");
    EXPECT_EQ(state().codeSentAt, clock.now());
    EXPECT_FALSE(state().busy);

    // Moving the clock lets the next checks tell a kept send time from a new one: after the wrong
    // code it must still lie 40 seconds back, after the resend it must equal the present.
    clock.advance(std::chrono::seconds(40));
    runSync(controller().submitCode("99999"));
    EXPECT_EQ(state().step, AccountStep::code) << "a wrong code keeps the code step";
    EXPECT_EQ(state().error, "That code isn't right. Check the message from Telegram.");
    EXPECT_EQ(state().delivery->phrase, "by SMS");
    EXPECT_EQ(state().codeSentAt, clock.now() - std::chrono::seconds(40)) << "with its countdown";

    runSync(controller().resendCode());
    EXPECT_EQ(state().delivery->phrase, "in a phone call");
    EXPECT_EQ(state().codeSentAt, clock.now()) << "the countdown restarts";
    EXPECT_FALSE(state().error);

    // Emptied so that first() is the first state submitCode causes, not one from an earlier
    // action.
    states.clear();
    runSync(controller().submitCode("12345"));
    ASSERT_FALSE(states.isEmpty());
    EXPECT_TRUE(states.first().busy);
    EXPECT_FALSE(states.first().error) << "an action clears the shown error as it starts";
    EXPECT_EQ(state().step, AccountStep::password);

    runSync(controller().submitPassword("wrong"));
    EXPECT_EQ(state().step, AccountStep::password);
    EXPECT_EQ(state().error, "That password isn't right.");

    runSync(controller().submitPassword("pw"));
    EXPECT_EQ(state().step, AccountStep::finishing);
    EXPECT_TRUE(state().busy) << "a finished sign-in stays busy";
    // The session shows up in its own provider as soon as the finishing step is through, which is
    // how the rest of the app learns of it.
    const OptionalSession session = container->read(telegramSessionProvider);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->kind, TelegramSessionKind::account);
    EXPECT_EQ(session->chatTitle, "Kelpbox Storage");
    EXPECT_EQ(session->accountName, "Ada Lovelace");
    EXPECT_TRUE(tg->clients.first()->closed()) << "the attempt's client is closed before the app connects";
    EXPECT_TRUE(QFile::exists(dir.path() + "/support/kelpbox/telegram_account.session"));
}

// The code is accepted and the refusal comes afterwards, when the storage channel is created. The
// step stays at finishing but busy is cleared, unlike after a success, and no session is
// published.
TEST_F(SignInControllerTest, AFailedFinishLeavesTheFinishingStepIdle) {
    tg->failNext("ChannelsCreateChannelRequest", {400, "CHANNELS_TOO_MUCH"});
    runSync(controller().sendCode(tg->phone));
    runSync(controller().submitCode(tg->code));
    EXPECT_EQ(state().step, AccountStep::finishing);
    EXPECT_FALSE(state().busy);
    ASSERT_TRUE(state().error);
    EXPECT_FALSE(state().error->startsWith("Something went wrong"));
    EXPECT_FALSE(container->read(telegramSessionProvider));
}

// This container has no credentials override, and the attempt has to end before a client is made.
TEST_F(SignInControllerTest, WithoutCredentialsTheGeneralSentenceShows) {
    ProviderContainer bare({accountMtprotoProvider.overrideWithValue(
                                AccountMtprotoEnvironment{tg->factory(), &clock, &clock}),
                            secureStoreProvider.overrideWithValue(std::shared_ptr<SecureStore>(secure))});
    // Held until the end of the test: without a listener the provider could be disposed, and the
    // read below would meet a fresh state without the error.
    auto keep = bare.observe(accountSignInProvider, [] {});
    runSync(bare.notifier(accountSignInProvider).sendCode(tg->phone));
    EXPECT_TRUE(bare.read(accountSignInProvider).error->startsWith("Something went wrong: "));
    EXPECT_EQ(tg->clientsMade, 0);
}

TEST_F(SignInControllerTest, QrScanByAPasswordAccountLeadsToThePassword) {
    auto token = std::make_shared<AuthLoginTokenObj>();
    token->token = QByteArray("t1");
    tg->loginTokens = {token};
    tg->password = QStringLiteral("pw");
    // startQr returns before the first poll has answered, so the next three checks see the waiting
    // state.
    controller().startQr();
    EXPECT_EQ(state().step, AccountStep::qr);
    EXPECT_TRUE(state().busy) << "waiting for the first link";
    EXPECT_FALSE(state().qrLink);
    ASSERT_TRUE(testing::waitUntil([&] { return state().qrLink.has_value(); }));
    // The link carries the token in Base64: the bytes 't' and '1' (0x74 0x31) give "dDE=".
    EXPECT_EQ(state().qrLink, "tg://login?token=dDE=");
    EXPECT_FALSE(state().busy);

    // The next poll learns that an account with a password scanned the code.
    tg->failNext("AuthExportLoginTokenRequest", {401, "SESSION_PASSWORD_NEEDED"});
    // The failure must be scripted before the clock moves, since the advance of 3 seconds is what
    // releases the next poll.
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(testing::waitUntil([&] { return state().step == AccountStep::password; }));
    EXPECT_FALSE(state().qrLink);

    runSync(controller().submitPassword("pw"));
    EXPECT_TRUE(container->read(telegramSessionProvider));
}

// A failed poll ends the wait but not the step: the error shows in place of a link. The client
// made for QR then serves the phone step, hence one client in total.
TEST_F(SignInControllerTest, QrFailureShowsOnTheQrStepAndThePhoneStepReusesTheClient) {
    controller().startQr(); // no token in the script: the first poll fails
    ASSERT_TRUE(testing::waitUntil([&] { return state().error.has_value(); }));
    EXPECT_EQ(state().step, AccountStep::qr);
    EXPECT_FALSE(state().qrLink);
    EXPECT_FALSE(state().busy);

    controller().usePhone();
    // Going back to the phone step clears everything, the QR error included.
    EXPECT_EQ(state(), AccountSignInState{});
    runSync(controller().sendCode(tg->phone));
    EXPECT_EQ(state().step, AccountStep::code);
    EXPECT_EQ(tg->clientsMade, 1);
}

TEST_F(SignInControllerTest, LeavingTheScreenStopsQrAndClosesTheClient) {
    auto token = std::make_shared<AuthLoginTokenObj>();
    token->token = QByteArray("t1");
    auto second = std::make_shared<AuthLoginTokenObj>();
    second->token = QByteArray("t2");
    // The last entry would complete the sign-in, so polling that went on after disposal would use
    // up tokens and could publish a session. The checks at the end rule out both.
    tg->loginTokens = {token, second, std::make_shared<AuthLoginTokenSuccess>()};
    // Holds the client in the middle of connecting, where disposal can't simply close a finished
    // connection.
    tg->holdConnects = true;
    controller().startQr();
    ASSERT_TRUE(testing::waitUntil([&] { return tg->connects == 1; }));
    const int seen = states.size();

    watching.cancel();
    // The predicate is never true, so this just lets 20 ms pass for the disposal to run before the
    // connect is released.
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(20));
    tg->releaseConnects();
    ASSERT_TRUE(testing::waitUntil([&] { return tg->clients.first()->closed(); }))
        << "disposal ends the attempt, even one still connecting";
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(states.size(), seen) << "no state after disposal";
    EXPECT_EQ(tg->loginTokens.size(), 3u) << "no polling after disposal";
    EXPECT_FALSE(container->read(telegramSessionProvider));
}

TEST_F(SignInControllerTest, SigningOutEndsTheSessionOnTheServiceAndRemovesTheFile) {
    // Without a password the code alone completes the sign-in.
    tg->password = std::nullopt;
    runSync(controller().sendCode(tg->phone));
    runSync(controller().submitCode(tg->code));
    const QString file = dir.path() + "/support/kelpbox/telegram_account.session";
    ASSERT_TRUE(QFile::exists(file));
    ASSERT_TRUE(container->read(telegramSessionProvider));

    // Has three effects, checked below: one log-out on the service, the session file deleted, and
    // the saved entry removed from the secure store.
    runSync(container->notifier(telegramSessionProvider).disconnect());
    EXPECT_EQ(tg->logOuts, 1);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(container->read(telegramSessionProvider));
    EXPECT_FALSE(secure->contains("telegram_session")) << "the saved session is gone";
    // Leaves time for a late write, which would bring the file back after the sign-out.
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_FALSE(QFile::exists(file)) << "nothing writes it again";
}

TEST_F(SignInControllerTest, WithoutAClientSigningOutOnlyDeletesTheFile) {
    const QString support = dir.path() + "/bare";
    LocalAccountAuth auth([support] { return support; });
    const QString file = runSync(auth.sessionPath());
    QFile f(file);
    // QFile doesn't create missing folders, so this opens only if sessionPath() has already made
    // the one under "/bare".
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    runSync(auth.signOut(credentials));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(tg->clientsMade, 0);
}

} // namespace
} // namespace kelpbox
