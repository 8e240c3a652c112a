/*
 * Tests an account's sign-in by code, password and QR link, the choice of its storage channel, and
 * sign-out, all against an in-memory Telegram. The fixture hands the code under test a temporary
 * folder, the fake service and a sleeper that does not wait. Tests run its coroutines to their
 * end, or wait on a condition for QR streams, then compare the result with the requests and
 * clients the service recorded and with the session file on disk. Tests that loop over cases put a
 * fresh service in `tg` before building the account, since the client factory is taken from `tg`
 * at that moment.
 */
#include "data/account/telegram_account_auth.h"

#include "models/telegram_exceptions.h"

#include "fake_telegram.h"
#include "support/run_sync.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

namespace kelpbox {
namespace {

using namespace korallo::tg;
using testing::FakeMtpClient;
using testing::FakeTelegram;
using testing::RecordingSleeper;
using testing::runSync;
using std::chrono::seconds;

// What one QR listening produced. The stream's callbacks and the coroutine waiting on the
// completer write into it, and the tests poll it. `end` stays empty when the completer is failed
// instead of completed, so a failed stream shows only in `failure`.
struct QrRun {
    QStringList links;
    std::optional<AccountSignInStep> end;
    QString failure; // the RPC error's name, or the failure's text
    Subscription subscription;
    Completer<AccountSignInStep> completer;
    bool waiting = true; // for the completer
};

class AccountAuthTest : public ::testing::Test {
protected:
    // A QR stream left open holds its waiting frame, and all it points at,
    // past the test: each one ends here.
    ~AccountAuthTest() override {
        // Cancelling stops the links, but the coroutine in startQr still waits on the completer.
        // The error wakes it, and it catches exactly this type, StateError.
        for (const auto& run : qrRuns) {
            run->subscription.cancel();
            run->completer.completeError(StateError(QStringLiteral("The test is over.")));
        }
        // The runs must stay in `qrRuns` until this wait is over, because the waiting coroutine
        // reaches them through a weak pointer to clear `waiting`. With no runs the condition holds
        // at once.
        testing::waitUntil([&] {
            return std::none_of(qrRuns.begin(), qrRuns.end(), [](const auto& run) { return run->waiting; });
        });
    }

    // `cancelAfter` is asked about each link after it is recorded, and returning true cancels the
    // subscription. Left empty, the stream runs until it ends or the fixture stops it.
    std::shared_ptr<QrRun> listenQr(TelegramAccountAuth& auth, std::function<bool(const QString&)> cancelAfter = {});
    // Binds to the service that `tg` holds now, so replacing `tg` later does not affect an account
    // already made. The folder path is captured by value, while the sleeper is passed by address
    // and has to outlive the account.
    TelegramAccountAuth::Environment environment() {
        const QString support = dir.path();
        return {tg->factory(), [support] { return support; }, &sleeper};
    }
    std::shared_ptr<TelegramAccountAuth> makeAuth() {
        return TelegramAccountAuth::create(7, QString(32, QLatin1Char('a')), environment());
    }
    // Spelled out here rather than asked of the code under test, so a changed location makes the
    // tests fail. The "kelpbox" folder does not exist in a new temporary directory.
    QString sessionFile() const { return dir.path() + "/kelpbox/telegram_account.session"; }
    // Opening a file does not create its folder, so a test makes "kelpbox" first. The ASSERT
    // leaves only this helper, and the calling test would go on after it.
    void touchSession() {
        QFile f(sessionFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // Clients are numbered in the order they were made, from 0, and the index must be below
    // `clientsMade`.
    std::shared_ptr<FakeMtpClient> client(int index) {
        return tg->clients.at(index);
    }

    // Members are destroyed in reverse order, after the destructor's body: the QR runs go first,
    // while the sleeper, the service and the folder they may use still exist.
    QTemporaryDir dir;
    std::shared_ptr<FakeTelegram> tg = FakeTelegram::create();
    RecordingSleeper sleeper;
    std::vector<std::shared_ptr<QrRun>> qrRuns;
};

// The type is cast down to the sent-code base, so an object of another class would leave `type`
// null. An empty `timeout` stands for an answer that states none.
std::shared_ptr<const AuthSentCodeObj> sentCode(TlObjectPtr type, std::optional<int> timeout, bool next) {
    auto s = std::make_shared<AuthSentCodeObj>();
    s->type = std::dynamic_pointer_cast<const AuthSentCodeType>(type);
    s->timeout = timeout;
    if (next)
        s->nextType = std::make_shared<AuthCodeTypeSms>();
    return s;
}

// Works for any sent-code type with a `length` field. Types expected to give no code length are
// built directly in the table instead.
template <typename T>
TlObjectPtr withLength(int length) {
    auto t = std::make_shared<T>();
    t->length = length;
    return t;
}

// Each row pairs the service's answer with the phrase, code length, resend wait and next-type flag
// expected from it. A stated timeout is kept, so SMS with 60 gives 60 seconds, while the app row
// states none and gets 30. Flash and missed calls share a general phrase and have no length.
TEST(CodeDeliveryTest, HowTheCodeWasSent) {
    auto email = std::make_shared<AuthSentCodeTypeEmailCode>();
    email->emailPattern = QStringLiteral("a***@example.com");
    email->length = 6;
    struct Case {
        const char* name;
        std::shared_ptr<const AuthSentCodeObj> sent;
        CodeDelivery expected;
    };
    const std::vector<Case> cases = {
        {"app",
         sentCode(withLength<AuthSentCodeTypeApp>(5), std::nullopt, false),
         {"in your Telegram app (look in the \"Telegram\" chat)", 5, seconds(30), false}},
        {"SMS", sentCode(withLength<AuthSentCodeTypeSms>(5), 60, true), {"by SMS", 5, seconds(60), true}},
        {"call", sentCode(withLength<AuthSentCodeTypeCall>(4), 120, true), {"in a phone call", 4, seconds(120), true}},
        {"fragment",
         sentCode(withLength<AuthSentCodeTypeFragmentSms>(6), std::nullopt, true),
         {"to your Fragment number", 6, seconds(30), true}},
        {"email", sentCode(email, 10, false), {"to your email a***@example.com", 6, seconds(10), false}},
        {"flash call",
         sentCode(std::make_shared<AuthSentCodeTypeFlashCall>(), std::nullopt, true),
         {"to your Telegram", std::nullopt, seconds(30), true}},
        {"missed call",
         sentCode(std::make_shared<AuthSentCodeTypeMissedCall>(), 45, false),
         {"to your Telegram", std::nullopt, seconds(45), false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodeDelivery::from(*c.sent), c.expected);
    }
}

// Follows one account through sending, sending again, resending and submitting, to show which
// state is kept between the calls.
TEST_F(AccountAuthTest, CodeSignInReusesItsClient) {
    QDir().mkpath(dir.path() + "/kelpbox");
    touchSession();
    auto auth = makeAuth();
    // Spaces, brackets and the dash are dropped but the plus stays: " +1 (555) 000-1111 " is
    // requested as "+15550001111".
    EXPECT_EQ(runSync(auth->sendCode(" +1 (555) 000-1111 ")), AccountSignInStep::codeSent);
    EXPECT_FALSE(QFile::exists(sessionFile())) << "a sign-in starts from an empty session";
    EXPECT_TRUE(tg->requests.contains("AuthSendCodeRequest:+15550001111"));
    ASSERT_TRUE(auth->delivery());
    EXPECT_EQ(auth->delivery()->phrase, "by SMS");

    // A reference into the service's list, so it is read before the later calls, where another
    // client would make the list grow.
    const MtpClientOptions& o = tg->clientOptions.first();
    EXPECT_EQ(o.dcId, 2);
    EXPECT_EQ(o.deviceModel, "Kelpbox");
    EXPECT_EQ(o.appVersion, "1.0");
    EXPECT_EQ(o.timeout, seconds(30));
    EXPECT_EQ(o.sessionPath, sessionFile());
    EXPECT_EQ(o.apiId, 7);

    // The first send removed the file. Putting it back lets the check below notice a second
    // deletion, which would lose the session of a client still in use.
    touchSession();
    EXPECT_EQ(runSync(auth->sendCode("+15550001111")), AccountSignInStep::codeSent);
    EXPECT_EQ(tg->clientsMade, 1) << "the open client is reused";
    EXPECT_TRUE(QFile::exists(sessionFile())) << "and the session file is not deleted again";

    // The resend's answer replaces the stored delivery, so the phrase moves from SMS to a phone
    // call and the length becomes 6.
    runSync(auth->resendCode());
    EXPECT_EQ(auth->delivery()->phrase, "in a phone call");
    EXPECT_EQ(auth->delivery()->codeLength, 6);

    EXPECT_EQ(runSync(auth->submitCode("  12345\n")), AccountSignInStep::done);
    EXPECT_TRUE(tg->requests.contains("AuthSignInRequest:12345")) << "the code is trimmed";
}

TEST_F(AccountAuthTest, CodeOutcomes) {
    // `step` is empty for rows that should throw, and `failure` is then the text to compare.
    struct Case {
        const char* name;
        std::function<void(FakeTelegram&)> setUp;
        QString code;
        std::optional<AccountSignInStep> step;
        QString failure; // rpc error, or description when it has none
    };
    const std::vector<Case> cases = {
        {"right code", [](FakeTelegram&) {}, "12345", AccountSignInStep::done, {}},
        {"two-step password", [](FakeTelegram& t) { t.password = "pw"; }, "12345", AccountSignInStep::passwordNeeded, {}},
        {"wrong code", [](FakeTelegram&) {}, "11111", std::nullopt, "PHONE_CODE_INVALID"},
        {"no account",
         [](FakeTelegram& t) { t.signUpRequired = true; },
         "12345",
         std::nullopt,
         "This number has no Telegram account yet. Create one in the Telegram app first."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each row keeps a password or sign-up flag set by one row out of the
        // next.
        tg = FakeTelegram::create();
        c.setUp(*tg);
        auto auth = makeAuth();
        runSync(auth->sendCode(tg->phone));
        // Both wrong turns are caught: a return where a throw was expected compares a step with an
        // empty optional and fails, and a throw where a step was expected fails the check in the
        // handler.
        try {
            EXPECT_EQ(runSync(auth->submitCode(c.code)), c.step);
        } catch (const TelegramApiException& e) {
            EXPECT_FALSE(c.step);
            // The "no account" row carries no RPC error name, so its description is compared
            // instead.
            EXPECT_EQ(e.rpcError().value_or(e.description()), c.failure);
        }
    }
}

TEST_F(AccountAuthTest, CallsOutOfOrderAreStateErrors) {
    auto auth = makeAuth();
    // Takes the task as `auto` because the calls return different result types. An exception other
    // than StateError is not caught here and fails the test.
    auto expectState = [](auto task, const char* message) {
        try {
            runSync(std::move(task));
            ADD_FAILURE() << "no failure";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), message);
        }
    };
    expectState(auth->resendCode(), "Send a code first.");
    expectState(auth->submitCode("1"), "Send a code first.");
    expectState(auth->submitPassword("pw"), "Sign in first.");
    expectState(auth->finish(), "Sign in first.");
    // The refused calls above must stop before a client is made.
    EXPECT_EQ(tg->clientsMade, 0);

    // An account that needs no code is done straight from sendCode. The next send is then made to
    // fail, to show that an RPC error arrives as TelegramApiException and not as StateError.
    tg->signedInWithoutCode = true;
    EXPECT_EQ(runSync(auth->sendCode(tg->phone)), AccountSignInStep::done);
    tg->failNext("AuthSendCodeRequest", {400, "PHONE_NUMBER_BANNED"});
    EXPECT_THROW(runSync(auth->sendCode(tg->phone)), TelegramApiException);
}

// Unlike the code, the password is not trimmed, since spaces can be part of it. The refused
// attempt also shows that the same account object accepts another try.
TEST_F(AccountAuthTest, PasswordIsCheckedAsTyped) {
    tg->password = " pw ";
    auto auth = makeAuth();
    runSync(auth->sendCode(tg->phone));
    ASSERT_EQ(runSync(auth->submitCode("12345")), AccountSignInStep::passwordNeeded);
    try {
        runSync(auth->submitPassword("pw"));
        FAIL() << "trimmed password accepted";
    } catch (const TelegramApiException& e) {
        EXPECT_EQ(e.rpcError(), "PASSWORD_HASH_INVALID");
    }
    EXPECT_NO_THROW(runSync(auth->submitPassword(" pw ")));
}

// --- QR login

std::shared_ptr<QrRun> startQr(TelegramAccountAuth& auth, std::function<bool(const QString&)> cancelAfter) {
    auto run = std::make_shared<QrRun>();
    // The callbacks get only a weak pointer, because the run owns the subscription and a strong
    // one could keep the run alive through itself.
    std::weak_ptr<QrRun> weak = run;
    run->subscription = auth.qrLinks(
        run->completer,
        [weak, cancelAfter](QString link) {
            // Used without a null check, so the run has to outlive its stream. The fixture sees to
            // that by keeping it in `qrRuns`.
            auto r = weak.lock();
            r->links << link;
            if (cancelAfter && cancelAfter(link))
                r->subscription.cancel();
        },
        [weak](std::exception_ptr e) {
            // An exception_ptr can only be examined by rethrowing it. The RPC name is preferred,
            // then the description, and other exceptions go through errorText.
            try {
                std::rethrow_exception(e);
            } catch (const TelegramApiException& api) {
                weak.lock()->failure = api.rpcError().value_or(api.description());
            } catch (...) {
                weak.lock()->failure = errorText(e);
            }
        });
    // The lambda captures nothing and takes its inputs as parameters. Parameters are copied into
    // the coroutine's frame, while captures would live in the lambda object, which is gone once
    // startQr returns.
    auto waitEnd = [](std::weak_ptr<QrRun> w, SharedFuture<AccountSignInStep> f) -> QCoro::Task<> {
        std::optional<AccountSignInStep> step;
        try {
            step = co_await f;
        } catch (const StateError&) {
            // ended by the fixture
        }
        if (auto r = w.lock()) {
            // `end` is set before `waiting` is cleared, and is still empty if the wait ended in
            // the fixture's StateError.
            r->end = step;
            r->waiting = false;
        }
    };
    // The task is not awaited: it runs up to the co_await here and resumes when the completer
    // finishes.
    waitEnd(weak, run->completer.future());
    return run;
}

std::shared_ptr<QrRun> AccountAuthTest::listenQr(TelegramAccountAuth& auth,
                                                 std::function<bool(const QString&)> cancelAfter) {
    auto run = startQr(auth, std::move(cancelAfter));
    // Storing the run is what lets the destructor end it, so tests call this rather than startQr.
    qrRuns.push_back(run);
    return run;
}

TlObjectPtr token(QByteArray bytes) {
    auto t = std::make_shared<AuthLoginTokenObj>();
    t->token = bytes;
    return t;
}

TEST_F(AccountAuthTest, QrLinksAreEmittedOncePerToken) {
    // One answer per poll: a token, the same token again, a new one, then success. The repeat must
    // not produce a second link.
    tg->loginTokens = {token("\xfb\xff"), token("\xfb\xff"), token("abc"), std::make_shared<AuthLoginTokenSuccess>()};
    auto auth = makeAuth();
    auto run = listenQr(*auth);
    ASSERT_TRUE(testing::waitUntil([&] { return run->end.has_value(); }));
    EXPECT_EQ(run->end, AccountSignInStep::done);
    // Tokens are written in URL-safe base64 with padding. The bytes fb ff give "-_8=", where the
    // ordinary alphabet would give "+/8=", and "abc" gives "YWJj".
    EXPECT_EQ(run->links, (QStringList{"tg://login?token=-_8=", "tg://login?token=YWJj"}));
    // Four polls have three pauses between them, each of 3 seconds. The sleeper only records them.
    EXPECT_EQ(sleeper.slept, (QList<std::chrono::milliseconds>(3, seconds(3))));
    EXPECT_TRUE(run->failure.isEmpty());
}

// The first poll yields a link and the second says to move to data centre 4. The sign-in must then
// go on with a second client made for that centre, whether or not a password is still needed.
TEST_F(AccountAuthTest, QrLoginOnAnotherDataCentre) {
    for (const bool password : {false, true}) {
        SCOPED_TRACE(password ? "with a password" : "without a password");
        tg = FakeTelegram::create();
        if (password)
            tg->password = "pw";
        // The folder has to exist for a session file to be written there when the account is
        // disposed.
        QDir().mkpath(dir.path() + "/kelpbox");
        auto migrate = std::make_shared<AuthLoginTokenMigrateTo>();
        migrate->dcId = 4;
        migrate->token = QByteArray("moved");
        tg->loginTokens = {token("t1"), migrate};
        auto auth = makeAuth();
        auto run = listenQr(*auth);
        ASSERT_TRUE(testing::waitUntil([&] { return run->end.has_value(); }));
        EXPECT_EQ(run->end, password ? AccountSignInStep::passwordNeeded : AccountSignInStep::done);
        ASSERT_EQ(tg->clientsMade, 2);
        EXPECT_EQ(tg->clientOptions[1].dcId, 4);
        EXPECT_TRUE(client(0)->closed()) << "the first client is closed before the switch";
        EXPECT_FALSE(QFile::exists(sessionFile())) << "and its session file removed";
        if (password) {
            runSync(auth->submitPassword("pw"));
            EXPECT_TRUE(client(1)->authorized) << "the password is checked on the new client";
        }
        runSync(auth->dispose());
        EXPECT_TRUE(QFile::exists(sessionFile())) << "closing writes the signed-in session";
        // Clears the file for the next pass, which starts in the same folder and expects none
        // after the switch.
        QFile::remove(sessionFile());
    }
}

// A password request during polling counts as an outcome, not a failure: the completer gets
// passwordNeeded and the error callback stays silent.
TEST_F(AccountAuthTest, QrScannedByAPasswordAccountNeedsThePassword) {
    tg->loginTokens = {token("t1")};
    auto auth = makeAuth();
    // After the first link an account with a two-step password scans it.
    auto run = listenQr(*auth, [&](const QString&) {
        // Queued from the link callback so that the first export succeeds and the next one fails.
        // Returning false keeps the stream open to receive that answer.
        tg->failNext("AuthExportLoginTokenRequest", {401, "SESSION_PASSWORD_NEEDED"});
        return false;
    });
    ASSERT_TRUE(testing::waitUntil([&] { return run->end.has_value(); }));
    EXPECT_EQ(run->end, AccountSignInStep::passwordNeeded);
    EXPECT_EQ(run->links.size(), 1);
    EXPECT_TRUE(run->failure.isEmpty());
}

TEST_F(AccountAuthTest, QrFailuresEndTheStreamAndCancellingStopsIt) {
    auto auth = makeAuth();
    // The script holds a single token, so the poll after it is the one that fails.
    tg->loginTokens = {token("t1")}; // the second poll finds no token
    auto failed = listenQr(*auth);
    ASSERT_TRUE(testing::waitUntil([&] { return !failed->failure.isEmpty(); }));
    EXPECT_EQ(failed->failure, "AUTH_TOKEN_EXPIRED");
    EXPECT_FALSE(failed->end) << "the completer stays open";

    // The first link cancels the stream. The poll that follows still takes "b", but no link comes
    // of it, and the success answer must stay in the queue, leaving one entry.
    tg->loginTokens = {token("a"), token("b"), std::make_shared<AuthLoginTokenSuccess>()};
    auto cancelled = listenQr(*auth, [](const QString&) { return true; });
    ASSERT_TRUE(testing::waitUntil([&] { return tg->loginTokens.size() == 1; }));
    // The condition is never true, so this simply allows 20 ms for an unwanted further poll or
    // link to show up before the checks.
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(cancelled->links.size(), 1) << "no link after cancelling";
    EXPECT_FALSE(cancelled->end);
    EXPECT_EQ(tg->loginTokens.size(), 1u) << "polling stopped at the next link";
}

// --- finishing

TEST_F(AccountAuthTest, FinishFindsOrCreatesTheStorageChannel) {
    // `creates` says whether a channel-creation request must be seen. An existing channel counts
    // only if the title matches and the account created it, so the second row makes a new one
    // beside the other's.
    struct Case {
        const char* name;
        std::optional<QString> first, last;
        std::function<void(FakeTelegram&)> channels;
        bool creates;
        std::optional<QString> accountName;
    };
    const std::vector<Case> cases = {
        {"own channel found",
         "Ada",
         "Lovelace",
         [](FakeTelegram& t) {
             t.addChannel(10, 11, "Other");
             t.addChannel(12, -13, "Kelpbox Storage");
         },
         false,
         "Ada Lovelace"},
        {"someone else's channel of that title",
         "Ada",
         std::nullopt,
         [](FakeTelegram& t) { t.addChannel(12, 13, "Kelpbox Storage", false); },
         true,
         "Ada"},
        {"no channel, no names", std::nullopt, std::nullopt, [](FakeTelegram&) {}, true, std::nullopt},
        {"blank names", " ", "", [](FakeTelegram&) {}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tg = FakeTelegram::create();
        tg->firstName = c.first;
        tg->lastName = c.last;
        c.channels(*tg);
        auto auth = makeAuth();
        runSync(auth->sendCode(tg->phone));
        runSync(auth->submitCode(tg->code));
        const TelegramSession session = runSync(auth->finish());
        EXPECT_EQ(tg->requests.contains("ChannelsCreateChannelRequest"), c.creates);
        EXPECT_EQ(session.kind, TelegramSessionKind::account);
        EXPECT_TRUE(session.botToken.isEmpty());
        EXPECT_EQ(session.chatTitle, "Kelpbox Storage");
        // A new channel takes the next id and the counter moves on, so its id is one below the
        // counter: 5000 when the counter reads 5001. Channel 12 is the existing one.
        EXPECT_EQ(session.chatId, c.creates ? tg->nextChannelId - 1 : 12);
        EXPECT_EQ(session.channelAccessHash, tg->channel(session.chatId).accessHash);
        // Missing or blank parts are left out of the name: "Ada" with no last name stays "Ada",
        // and " " with "" gives no name at all.
        EXPECT_EQ(session.accountName, c.accountName);
        EXPECT_TRUE(tg->channel(session.chatId).creator);
    }
}

TEST_F(AccountAuthTest, AChannelThatCannotBeCreatedIsAFailure) {
    auto auth = makeAuth();
    runSync(auth->sendCode(tg->phone));
    runSync(auth->submitCode(tg->code));
    // Queued once signed in. The service has no channels, so finish() has to create one and meets
    // the error.
    tg->failNext("ChannelsCreateChannelRequest", {400, "CHANNELS_TOO_MUCH"});
    EXPECT_THROW(runSync(auth->finish()), TelegramApiException);
}

// --- signing out

TEST_F(AccountAuthTest, SignOut) {
    const TelegramAppCredentials credentials{7, QString(32, QLatin1Char('a'))};
    runSync(TelegramAccountAuth::signOut(credentials, environment()));
    EXPECT_EQ(tg->clientsMade, 0) << "no file, nothing to do";

    QDir().mkpath(dir.path() + "/kelpbox");
    touchSession();
    runSync(TelegramAccountAuth::signOut(std::nullopt, environment()));
    EXPECT_FALSE(QFile::exists(sessionFile()));
    EXPECT_EQ(tg->clientsMade, 0) << "without credentials only the file goes";

    touchSession();
    // With both a file and credentials the account is logged out on the service before the client
    // is closed.
    runSync(TelegramAccountAuth::signOut(credentials, environment()));
    EXPECT_EQ(tg->logOuts, 1);
    EXPECT_FALSE(QFile::exists(sessionFile())) << "closing after the log-out does not write it again";
    EXPECT_TRUE(client(0)->closed());
    EXPECT_TRUE(tg->clientOptions.first().deviceModel.isEmpty()) << "the client's defaults";

    touchSession();
    // Log-outs are counted over the whole test, so the count staying at 1 means this attempt added
    // none.
    tg->connectFails = true;
    runSync(TelegramAccountAuth::signOut(credentials, environment()));
    EXPECT_EQ(tg->logOuts, 1) << "a failed connect skips the log-out";
    EXPECT_FALSE(QFile::exists(sessionFile())) << "the file goes anyway";

    touchSession();
    // Only the client factory is replaced, and it throws before there is a client to connect or
    // close.
    auto noClient = environment();
    noClient.clients = [](const MtpClientOptions&) -> std::shared_ptr<MtpApi> { throw StateError("no client"); };
    runSync(TelegramAccountAuth::signOut(credentials, noClient));
    EXPECT_FALSE(QFile::exists(sessionFile())) << "even when no client can be made";
}

// Disposes the account while sendCode is suspended in its connect. When the connect completes, the
// call must end in a StateError and close its client rather than leave it open.
TEST_F(AccountAuthTest, DisposingWhileConnectingClosesTheLateClient) {
    tg->holdConnects = true;
    auto auth = makeAuth();
    // Wrapping the task in a shared future lets it run now and be awaited after the disposal.
    auto pending = SharedFuture<AccountSignInStep>::fromTask(auth->sendCode(tg->phone));
    // Waits until the connect has really begun; disposing earlier would not test a client that
    // arrives late.
    ASSERT_TRUE(testing::waitUntil([&] { return tg->connects == 1; }));
    runSync(auth->dispose());
    tg->releaseConnects();
    EXPECT_THROW(testing::runSyncAwait(pending), StateError);
    EXPECT_TRUE(client(0)->closed());
}

} // namespace
} // namespace kelpbox
