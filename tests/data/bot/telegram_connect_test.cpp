/*
 * Runs TelegramConnectController against the loopback Bot API server, from the check of a typed
 * token to the message that pairs a chat. The BotPairing fixture joins the parts: the server
 * supplies answers and faults, a virtual clock takes the waits, and a fixed number sequence makes
 * the codes known. A test submits the token, reads the code from the controller's state and lets
 * the server deliver a message; a match reaches the save callback, which appends to the fixture's
 * session list. Requests run on the event loop, so tests wait for a condition before they check
 * what a request led to.
 */
#include "bot_test_support.h"

#include "data/bot/telegram_connect_controller.h"

using namespace kelpbox;
using namespace kelpbox::testing;
using Fault = BotApiServer::Fault;

namespace {

constexpr std::int64_t kUser = 31337;
constexpr std::int64_t kPairingChannel = -1001122334455;

// Draws from a fixed sequence, so codes are known in advance.
class SequenceRandom : public Random {
public:
    // Returns zeros without moving the sequence, so asking for bytes does not change which code
    // comes next.
    QByteArray bytes(int count) override { return QByteArray(count, '\0'); }
    // The remainder keeps the result below bound, which must not be zero. Six draws below 32 give
    // 0 to 5 and the next six give 6 to 11, so a second code from the same object differs from the
    // first.
    std::uint64_t nextBelow(std::uint64_t bound) override { return next_++ % bound; }

private:
    std::uint64_t next_ = 0;
};

class BotPairing : public BotServerTest {
protected:
    void SetUp() override {
        BotServerTest::SetUp();
        // A short cap lets an unanswered long poll return soon, so tests that need several polls
        // don't wait out the 20 s the client asks for.
        server.setLongPollCap(std::chrono::milliseconds(150));
        server.addPrivateChat(kUser, QStringLiteral("Ada"), QStringLiteral("Lovelace"));
        server.addChannel(kPairingChannel, QStringLiteral("My drive"));
        // Waits on the clock pass without a test having to advance it, so the 3 s between failed
        // polls costs no such real time.
        clock.setAutoAdvance(true);
        controller = std::make_unique<TelegramConnectController>(
            [this](TelegramSession s) { return save(this, s); }, server.endpoint(), clock, random);
    }

    // The controller's end aborts its requests; their loops finish before the server goes.
    void TearDown() override {
        // The controller goes first because its loops use the server, clock and random of the
        // fixture. The drain then lets those loops finish while these members still exist.
        controller.reset();
        VirtualClock::drain();
    }

    // A static coroutine that takes the fixture as a parameter: its frame holds the pointer and
    // the session itself and does not depend on the lambda that called it.
    static QCoro::Task<> save(BotPairing* self, TelegramSession session) {
        self->sessions.append(session);
        co_return;
    }

    // Gives a reference, so a test that compares an earlier state with a later one has to take a
    // copy first.
    const TelegramConnectState& state() { return controller->state().value(); }

    // Submits the server's token and waits until the code is shown.
    QString startWaiting() {
        // The blanks and the newline stand for a sloppy paste. They must be trimmed, since the
        // saved session is later compared with the bare token.
        runSync(controller->submitToken(QStringLiteral("  ") + server.token() + QStringLiteral("\n")));
        EXPECT_EQ(state().step, ConnectStep::waitingForCode);
        return state().code.value_or(QString());
    }

    // Declared before the controller that is built with it, so it is also destroyed after it.
    SequenceRandom random;
    std::unique_ptr<TelegramConnectController> controller;
    QList<TelegramSession> sessions;
};

// Digits, a colon, then at least 30 characters. Each refused row breaks one rule: the rows with a
// space or a dot have 31 characters after the colon and the one with é has 30, so their length
// can't be the reason. The second accepted row reaches 30 with a dash.
TEST_F(BotPairing, TokenShapes) {
    const QString thirty(30, QLatin1Char('a'));
    struct Case {
        QString token;
        bool shaped;
    } cases[] = {
        {QStringLiteral("123:") + thirty, true},
        {QStringLiteral("1:") + QString(29, QLatin1Char('a')) + QStringLiteral("-"), true},
        {QStringLiteral("123:") + QString(29, QLatin1Char('a')), false},
        {QStringLiteral(":") + thirty, false},
        {QStringLiteral("123:") + thirty.left(15) + QStringLiteral(" ") + thirty.left(15), false},
        {QStringLiteral("123:") + thirty + QStringLiteral("."), false},
        {QStringLiteral("12a:") + thirty, false},
        {QStringLiteral("123:") + thirty.left(29) + QStringLiteral("é"), false},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TelegramConnectController::isTokenShaped(c.token), c.shaped) << c.token.toStdString();
}

TEST_F(BotPairing, BadTokenMakesNoRequest) {
    // The blank token must give the same error as a malformed one and not pass silently as empty
    // input.
    for (const QString& token : {QStringLiteral("123:short"), QStringLiteral("   "), QStringLiteral("abc")}) {
        runSync(controller->submitToken(token));
        EXPECT_EQ(state().step, ConnectStep::enterToken);
        EXPECT_FALSE(state().busy);
        EXPECT_EQ(state().error, QStringLiteral("That doesn't look like a bot token. It should look like 123456789:ABC…"));
    }
    EXPECT_TRUE(server.calls().isEmpty());
}

TEST_F(BotPairing, TokenCheckFailures) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString error;
    } cases[] = {
        {"401", [&] { server.fail(QStringLiteral("getMe"), Fault::error(401, QStringLiteral("Unauthorized"))); },
         QStringLiteral("Telegram rejected this token. Copy it again from @BotFather.")},
        {"404", [&] { server.fail(QStringLiteral("getMe"), Fault::error(404, QStringLiteral("Not Found"))); },
         QStringLiteral("Telegram rejected this token. Copy it again from @BotFather.")},
        {"400", [&] { server.fail(QStringLiteral("deleteWebhook"), Fault::error(400, QStringLiteral("Bad Request: odd"))); },
         QStringLiteral("Bad Request: odd")},
        {"offline", [&] { server.fail(QStringLiteral("getMe"), Fault::closeConnection(), 3); },
         QStringLiteral("You're offline. Telegram couldn't be reached.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        QList<TelegramConnectState> seen;
        // Subscribed before the submit so that the first change is seen. It is declared after the
        // list it fills and therefore ends before that list does.
        Subscription s = controller->state().listen([&](const TelegramConnectState& st) { seen.append(st); });
        runSync(controller->submitToken(server.token()));
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_TRUE(seen.first().busy) << "busy while checking";
        EXPECT_EQ(state().step, ConnectStep::enterToken);
        EXPECT_FALSE(state().busy);
        EXPECT_EQ(state().error, c.error);
    }
}

TEST_F(BotPairing, CodeInAMessagePairsTheChat) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> send;
        std::int64_t chatId;
        QString title;
    } cases[] = {
        {"lower case in the private chat",
         [&](const QString& code) { server.userMessage(kUser, kUser, {{"text", toStd(code.toLower())}}); }, kUser,
         QStringLiteral("Ada Lovelace")},
        {"inside a sentence in a channel",
         [&](const QString& code) {
             server.channelPost(kPairingChannel, {{"text", toStd(QStringLiteral("pairing: ") + code + QStringLiteral(" ok"))}});
         },
         kPairingChannel, QStringLiteral("My drive")},
    };
    // Both rows use one controller, so the second pairing also shows that a finished one leaves it
    // ready to start again, with a newly drawn code.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sessions.clear();
        const QString code = startWaiting();
        EXPECT_TRUE(code.startsWith(QStringLiteral("KX-")));
        EXPECT_EQ(state().botUsername, server.botUsername());
        c.send(code);
        ASSERT_TRUE(waitUntil([&] { return !sessions.isEmpty(); }));
        const TelegramSession& s = sessions.first();
        EXPECT_EQ(s.kind, TelegramSessionKind::bot);
        EXPECT_EQ(s.botToken, server.token());
        EXPECT_EQ(s.botUsername, server.botUsername());
        EXPECT_EQ(s.chatId, c.chatId);
        EXPECT_EQ(s.chatTitle, c.title);
        // These two fields have no value in a session of the bot kind.
        EXPECT_FALSE(s.channelAccessHash);
        EXPECT_FALSE(s.accountName);
        // The session can arrive while the state still shows the code, so the return to the empty
        // state is waited for separately.
        EXPECT_TRUE(waitUntil([&] { return state() == TelegramConnectState{}; }));
        EXPECT_EQ(server.queuedUpdates(), 0) << "the pairing message is acknowledged";
    }
}

TEST_F(BotPairing, CaptionsAndTheBacklogDoNotPair) {
    // The code that will be drawn, sent before the token is submitted.
    SequenceRandom preview;
    const QString code = TelegramConnectController([](TelegramSession) -> QCoro::Task<> { co_return; },
                                                   server.endpoint(), clock, preview)
                             .newCode();
    // Two old messages, because the first poll's offset of -1 returns just the newest update and
    // makes the server forget those before it. The newest one still reaches the controller and
    // must be passed over although it holds the right code.
    server.userMessage(kUser, kUser, {{"text", toStd(code)}});
    server.userMessage(kUser, kUser, {{"text", toStd(code)}});
    ASSERT_EQ(startWaiting(), code);
    server.userMessage(kUser, kUser, {{"photo", server.photoSizes({800})}, {"caption", toStd(code)}});
    // An empty queue means the captioned photo was acknowledged. Without this wait the empty
    // session list could merely mean that the photo had not been read yet.
    ASSERT_TRUE(waitUntil([&] { return server.queuedUpdates() == 0 && server.callsOf(QStringLiteral("getUpdates")).size() >= 4; }));
    EXPECT_TRUE(sessions.isEmpty());
    EXPECT_EQ(state().step, ConnectStep::waitingForCode);
    const auto first = server.callsOf(QStringLiteral("getUpdates")).first();
    EXPECT_EQ(first.params["offset"], -1);
    EXPECT_EQ(server.callsOf(QStringLiteral("getUpdates"))[1].params["timeout"], 20);
}

// Forwards to another sleeper and keeps what it was asked to wait.
class PairingSleeper final : public Sleeper {
public:
    explicit PairingSleeper(Sleeper& inner) : inner_(inner) {}
    // Not a coroutine itself: the wait is noted at the moment of the call, and the inner sleeper's
    // task is handed on.
    QCoro::Task<> sleepFor(std::chrono::milliseconds d) override {
        waits.append(d);
        return inner_.sleepFor(d);
    }
    QList<std::chrono::milliseconds> waits;

private:
    Sleeper& inner_;
};

// A poll that fails after its pairing was cancelled ends there: the wait
// before the next poll would run on a sleeper whose owner may be gone.
TEST_F(BotPairing, APollFailingAfterCancellingDoesNotWaitToPollAgain) {
    PairingSleeper sleeper(clock);
    // A controller of its own, declared after the sleeper so that it is destroyed before it. The
    // fixture's controller was given no token, so the polls counted below are this one's.
    TelegramConnectController pairing([](TelegramSession) -> QCoro::Task<> { co_return; }, server.endpoint(),
                                      sleeper, random);
    runSync(pairing.submitToken(server.token()));
    ASSERT_EQ(pairing.state().value().step, ConnectStep::waitingForCode);
    ASSERT_TRUE(waitUntil([&] { return server.callsOf(QStringLiteral("getUpdates")).size() >= 2; }));
    pairing.cancel();
    server.close(); // the open long poll fails as offline
    // The condition can't come true. The call just keeps the event loop turning for 300 ms so that
    // the failed poll is handled before the check.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    // Looks for the delay between polls alone, since other waits may have been noted as well.
    EXPECT_FALSE(sleeper.waits.contains(TelegramConnectController::kRetryDelay));
}

TEST_F(BotPairing, RefusedPollShowsItsReasonAndGoesOn) {
    const QString code = startWaiting();
    server.fail(QStringLiteral("getUpdates"), Fault::error(409, QStringLiteral("Conflict: terminated by other getUpdates request")));
    ASSERT_TRUE(waitUntil([&] { return state().error.has_value(); }));
    EXPECT_EQ(state().error, QStringLiteral("Conflict: terminated by other getUpdates request"));
    // A refusal adds its text but keeps the step and the code, so the user can still send the code
    // already on screen.
    EXPECT_EQ(state().step, ConnectStep::waitingForCode);
    EXPECT_EQ(state().code, code);
    server.userMessage(kUser, kUser, {{"text", toStd(code)}});
    ASSERT_TRUE(waitUntil([&] { return !sessions.isEmpty(); }));
    EXPECT_GE(clock.monotonic(), std::chrono::seconds(3)) << "the next poll waited 3 s";
}

TEST_F(BotPairing, OfflinePollRetriesWithoutTouchingTheState) {
    const QString code = startWaiting();
    // A copy, because comparing the reference from state() with itself would always succeed.
    const TelegramConnectState before = state();
    server.fail(QStringLiteral("getUpdates"), Fault::closeConnection(), 3);
    ASSERT_TRUE(waitUntil([&] { return clock.monotonic() >= std::chrono::seconds(3); }));
    EXPECT_EQ(state(), before);
    server.userMessage(kUser, kUser, {{"text", toStd(code)}});
    ASSERT_TRUE(waitUntil([&] { return !sessions.isEmpty(); }));
}

TEST_F(BotPairing, ResetDuringAPollIgnoresItsAnswer) {
    const QString code = startWaiting();
    server.setLongPollCap(std::chrono::seconds(5));
    ASSERT_TRUE(waitUntil([&] { return server.openLongPolls() == 1; }));
    controller->reset();
    EXPECT_EQ(state(), TelegramConnectState{});
    server.userMessage(kUser, kUser, {{"text", toStd(code)}});
    ASSERT_TRUE(waitUntil([&] { return server.openLongPolls() == 0; }));
    // Lets a late answer run its course before the checks; otherwise the empty state could just
    // mean that nothing had been handled yet.
    VirtualClock::drain();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sessions.isEmpty());
    EXPECT_EQ(state(), TelegramConnectState{});
    const int polls = int(server.callsOf(QStringLiteral("getUpdates")).size());
    EXPECT_FALSE(waitUntil([&] { return server.callsOf(QStringLiteral("getUpdates")).size() > polls; },
                           std::chrono::milliseconds(300)))
        << "the ended loop polls no more";
}

// Nothing of a cancelled pairing stays open: not its long poll, nor a token
// check that was still out.
TEST_F(BotPairing, CancellingEndsTheOpenRequest) {
    startWaiting();
    // With a cap of ten minutes the server won't end the poll within the wait, so its closing has
    // to come from the cancel.
    server.setLongPollCap(std::chrono::seconds(600));
    ASSERT_TRUE(waitUntil([&] { return server.openLongPolls() == 1; }));
    const TelegramConnectState waiting = state();
    controller->cancel();
    EXPECT_TRUE(waitUntil([&] { return server.openLongPolls() == 0; })) << "the long poll was left open";
    const int polls = int(server.callsOf(QStringLiteral("getUpdates")).size());
    EXPECT_FALSE(waitUntil([&] { return server.callsOf(QStringLiteral("getUpdates")).size() > polls; },
                           std::chrono::milliseconds(300)));
    // cancel() stops the requests but leaves the state on display, whereas reset() also clears it.
    EXPECT_EQ(state(), waiting);

    server.fail(QStringLiteral("getMe"), Fault::stallForever());
    // The task starts at once and stays suspended on the stalled getMe. This is the second such
    // call, as startWaiting() made the first.
    auto checking = controller->submitToken(server.token());
    ASSERT_TRUE(waitUntil([&] { return server.callsOf(QStringLiteral("getMe")).size() == 2; }));
    controller->reset();
    // Can finish only if reset() ended the stalled request, which would not be answered otherwise.
    runSync(std::move(checking));
    EXPECT_EQ(state(), TelegramConnectState{}) << "the ended check showed its failure";
    // The one call belongs to startWaiting(); the ended check must not go on to its next request.
    EXPECT_EQ(server.callsOf(QStringLiteral("deleteWebhook")).size(), 1);
}

TEST_F(BotPairing, CodesUseTheUnambiguousAlphabet) {
    TelegramConnectController secure([](TelegramSession) -> QCoro::Task<> { co_return; }, server.endpoint());
    // 32 characters, without I, O, 0 and 1, which are easily mistaken for one another.
    const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QSet<QString> codes;
    for (int i = 0; i < 200; ++i) {
        const QString code = secure.newCode();
        ASSERT_EQ(code.size(), 9);
        EXPECT_TRUE(code.startsWith(QStringLiteral("KX-")));
        for (QChar c : code.mid(3))
            EXPECT_TRUE(alphabet.contains(c)) << code.toStdString();
        codes.insert(code);
    }
    // Six places of 32 characters give about a billion codes, so even one repeat in 200 is
    // unlikely and the limit leaves ample room.
    EXPECT_GT(codes.size(), 190);
    // Every character of the alphabet can be drawn, in order.
    EXPECT_EQ(controller->newCode(), QStringLiteral("KX-ABCDEF"));
}

} // namespace
