// The client against the loopback data centre: handshake, initConnection,
// requests in flight, and the faults a real connection meets.

#include "korallo/client/mtp_client.h"
#include "korallo/client/updates.h"

#include "base/async.h"
#include "base/errors.h"
#include "base/virtual_clock.h"
#include "korallo/session/session.h"
#include "korallo/tg/tg_error.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_decoder.h"
#include "support/fake_dc/fake_dc.h"
#include "support/live_sleeps.h"
#include "quick_timings.h"
#include "support/run_sync.h"
#include "support/tl_wire.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace korallo {
namespace {

using kelpbox::testing::le32;
using kelpbox::testing::le64;
using kelpbox::testing::runSync;
using kelpbox::testing::tlBytes;
using korallo::testing::FakeDataCentre;
using korallo::testing::FakeDcConnection;
using korallo::testing::Rpc;
using korallo::testing::quickTimings;
using namespace std::chrono_literals;

constexpr std::uint32_t kExportAuthorization = tg::AuthExportAuthorizationRequest::kId;

// The test request: auth.exportAuthorization(n), answered with updates.state
// whose pts is n, so that every answer names its request.
TlObjectPtr request(int n) { return std::make_shared<tg::AuthExportAuthorizationRequest>(n); }

int requestNumber(const Rpc& rpc) {
    TlDecoder d(rpc.body);
    d.readUint32();
    return d.readInt32();
}

QByteArray stateAnswer(int n) { return le32(0xa56c2a3e) + le32(n) + le32(0) + le32(0) + le32(0) + le32(0); }

int answerNumber(const TlObjectPtr& result) {
    const auto state = std::dynamic_pointer_cast<const tg::UpdatesStateObj>(result);
    return state ? state->pts : -1;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

struct Loopback {
    explicit Loopback(FakeDataCentre::RpcHandler handler, std::chrono::milliseconds timeout = 3s,
                      MtpClientTimings timings = quickTimings()) {
        dc.serveSessions(std::move(handler));
        MtpClientOptions options;
        options.dcId = 2;
        options.timeout = timeout;
        options.deviceModel = QStringLiteral("Kelpbox");
        options.appVersion = QStringLiteral("1.0");
        client = std::make_unique<MtpClient>(dc.serviceConfig(), QStringLiteral("hash"), 12345, QString(), options,
                                             timings);
    }
    ~Loopback() { runSync(client->close()); }

    FakeDataCentre dc;
    std::unique_ptr<MtpClient> client;
};

// Runs `count` requests at once and answers each caller's number.
std::map<int, int> invokeAll(MtpClient& client, int from, int count) {
    std::vector<kelpbox::SharedFuture<TlObjectPtr>> running;
    for (int n = from; n < from + count; ++n)
        running.push_back(kelpbox::SharedFuture<TlObjectPtr>::fromTask(client.invoke(request(n))));
    std::map<int, int> answers;
    for (int i = 0; i < count; ++i)
        answers[from + i] = answerNumber(kelpbox::testing::runSyncAwait(running[std::size_t(i)], 15s));
    return answers;
}

std::map<int, int> identity(int from, int count) {
    std::map<int, int> out;
    for (int n = from; n < from + count; ++n)
        out[n] = n;
    return out;
}

void answerAll(FakeDcConnection& c, const Rpc& rpc) {
    if (rpc.id == kExportAuthorization)
        c.replyRpcResult(rpc.msgId, stateAnswer(requestNumber(rpc)));
}

TEST(MtpClient, ConnectsOnceInitialisesOnceAndAnswers) {
    Loopback s(answerAll);
    // Two connects at once share one socket and one handshake.
    auto first = kelpbox::SharedFuture<>::fromTask(s.client->connect());
    auto second = kelpbox::SharedFuture<>::fromTask(s.client->connect());
    kelpbox::testing::runSyncAwait(first);
    kelpbox::testing::runSyncAwait(second);
    EXPECT_EQ(s.dc.connections().size(), 1);
    EXPECT_EQ(s.dc.handshakesCompleted(), 1);
    EXPECT_TRUE(s.client->isConnected());

    EXPECT_EQ(answerNumber(runSync(s.client->invoke(request(7)))), 7);
    EXPECT_EQ(answerNumber(runSync(s.client->invoke(request(8)))), 8);
    EXPECT_EQ(s.dc.initConnections(), 1);
    // The salt came from the server's new_session_created.
    EXPECT_EQ(s.client->serverSalt(), s.dc.salt());
    // The replies are acknowledged, alone or in front of a later request.
    ASSERT_TRUE(waitUntil([&] { return s.dc.acked().size() >= 2; }));
}

TEST(MtpClient, RpcErrorsReachTheCallerAndClosedClientsRefuse) {
    Loopback s([](FakeDcConnection& c, const Rpc& rpc) {
        if (rpc.id == kExportAuthorization)
            c.replyRpcError(rpc.msgId, 420, "FLOOD_WAIT_1");
    });
    try {
        runSync(s.client->invoke(request(1)));
        ADD_FAILURE() << "expected an rpc error";
    } catch (const TgError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("FLOOD_WAIT_1"));
        EXPECT_EQ(e.code(), 420);
    }
    runSync(s.client->close());
    EXPECT_THROW(runSync(s.client->invoke(request(2))), kelpbox::StateError);
    EXPECT_THROW(runSync(s.client->connect()), kelpbox::StateError);
}

TEST(MtpClient, PipelinedRequestsLeaveInMessageIdOrderAndPackBothWays) {
    Loopback s([](FakeDcConnection& c, const Rpc& rpc) {
        if (rpc.id == kExportAuthorization) {
            const int n = requestNumber(rpc);
            // Every other answer comes packed, with enough bulk to be worth it.
            if (n % 2 == 0)
                c.replyRpcResultPacked(rpc.msgId, stateAnswer(n));
            else
                c.replyRpcResult(rpc.msgId, stateAnswer(n));
        } else if (rpc.id == tg::UploadSaveFilePartRequest::kId) {
            c.replyRpcResult(rpc.msgId, le32(0x997275b5));
        }
    });
    EXPECT_EQ(invokeAll(*s.client, 0, 40), identity(0, 40));
    std::int64_t last = 0;
    for (const Rpc& rpc : s.dc.rpcs()) {
        EXPECT_GT(rpc.msgId, last);
        last = rpc.msgId;
    }
    // A compressible 4 KiB part goes out packed and arrives whole.
    const auto ok = runSync(s.client->invoke(
        std::make_shared<tg::UploadSaveFilePartRequest>(1, 0, QByteArray(4096, '\0'))));
    EXPECT_TRUE(std::dynamic_pointer_cast<const BoolValue>(ok)->value);
    EXPECT_EQ(s.dc.rpcs().last().body.size(), 4 + 8 + 4 + 4 + 4096);
}

TEST(MtpClient, AReplyThatNeverComesTimesOut) {
    // Retries end at the call's deadline, which passes during the first wait.
    MtpClientTimings timings = quickTimings();
    timings.invokeDeadline = 200ms;
    Loopback s([](FakeDcConnection&, const Rpc&) {}, 300ms, timings);
    runSync(s.client->connect());
    s.dc.setSalt(s.client->serverSalt()); // no salt correction to retry first
    QElapsedTimer t;
    t.start();
    try {
        runSync(s.client->invoke(request(1)));
        ADD_FAILURE() << "expected a time-out";
    } catch (const kelpbox::TimeoutError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Request timed out"));
    }
    EXPECT_GE(t.elapsed(), 300);
    // The late reply finds nothing waiting and changes nothing.
    s.dc.lastConnection()->replyRpcResult(s.dc.rpcs().last().msgId, stateAnswer(1));
    EXPECT_TRUE(s.client->isConnected());
}

TEST(MtpClient, TenRequestsInFlightSurviveADroppedConnection) {
    FakeDataCentre* dc = nullptr;
    bool dropped = false;
    int unanswered = 0;
    Loopback s([&](FakeDcConnection& c, const Rpc& rpc) {
        if (rpc.id != kExportAuthorization)
            return;
        if (!dropped) {
            // Hold the first ten, then drop the connection under them.
            if (++unanswered == 10) {
                dropped = true;
                dc->dropConnections();
            }
            return;
        }
        c.replyRpcResult(rpc.msgId, stateAnswer(requestNumber(rpc)));
    });
    dc = &s.dc;
    EXPECT_EQ(invokeAll(*s.client, 100, 10), identity(100, 10));
    EXPECT_TRUE(dropped);
    EXPECT_GE(s.dc.connections().size(), 2);
    EXPECT_EQ(s.dc.handshakesCompleted(), 1); // the key outlives the connection
    EXPECT_EQ(s.dc.initConnections(), 2);     // a new connection is initialised again
}

TEST(MtpClient, RequestsOfAReplacedConnectionAreSentAgainAtOnce) {
    // A call that finds the connection idle or lost replaces it before the
    // receive loop notices: what was waiting for an answer on the old one
    // is sent again, not left to its time-out.
    MtpClientTimings timings = quickTimings();
    timings.idleReconnect = 300ms;
    bool held = false;
    Loopback s(
        [&](FakeDcConnection& c, const Rpc& rpc) {
            if (rpc.id != kExportAuthorization)
                return;
            if (requestNumber(rpc) == 1 && !held) {
                held = true;
                return;
            }
            c.replyRpcResult(rpc.msgId, stateAnswer(requestNumber(rpc)));
        },
        5s, timings);
    runSync(s.client->connect());
    s.dc.setSalt(s.client->serverSalt());
    EXPECT_EQ(answerNumber(runSync(s.client->invoke(request(0)))), 0);
    const auto first = kelpbox::SharedFuture<TlObjectPtr>::fromTask(s.client->invoke(request(1)));
    ASSERT_TRUE(waitUntil([&] { return held; }));
    waitUntil([] { return false; }, 500ms); // the connection goes idle
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(answerNumber(runSync(s.client->invoke(request(2)))), 2);
    EXPECT_EQ(answerNumber(kelpbox::testing::runSyncAwait(first, 15s)), 1);
    EXPECT_LT(t.elapsed(), 2000) << "the held request waited for its time-out";
    EXPECT_GE(s.dc.connections().size(), 2);
}

TEST(MtpClient, AForgottenSessionIsReplacedAndEveryRequestResent) {
    FakeDataCentre* dc = nullptr;
    bool forgot = false;
    int held = 0;
    std::vector<std::pair<FakeDcConnection*, Rpc>> holding;
    Loopback s([&](FakeDcConnection& c, const Rpc& rpc) {
        if (rpc.id != kExportAuthorization)
            return;
        if (!forgot && ++held <= 5) {
            if (held == 5) {
                forgot = true;
                dc->forgetSessions();
            }
            return; // lost with the session
        }
        c.replyRpcResult(rpc.msgId, stateAnswer(requestNumber(rpc)));
    });
    dc = &s.dc;
    runSync(s.client->connect());
    const std::int64_t session = s.client->sessionId();
    std::vector<kelpbox::SharedFuture<TlObjectPtr>> running;
    for (int n = 0; n < 5; ++n)
        running.push_back(kelpbox::SharedFuture<TlObjectPtr>::fromTask(s.client->invoke(request(n))));
    ASSERT_TRUE(waitUntil([&] { return forgot; }));
    // The next message meets the forgotten session.
    running.push_back(kelpbox::SharedFuture<TlObjectPtr>::fromTask(s.client->invoke(request(5))));
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ(answerNumber(kelpbox::testing::runSyncAwait(running[std::size_t(n)], 15s)), n);
    EXPECT_NE(s.client->sessionId(), session);
}

TEST(MtpClient, ASaltChangeMidBurst) {
    FakeDataCentre* dc = nullptr;
    int served = 0;
    Loopback s([&](FakeDcConnection& c, const Rpc& rpc) {
        if (rpc.id != kExportAuthorization)
            return;
        if (++served == 3)
            dc->setSalt(0x7777);
        c.replyRpcResult(rpc.msgId, stateAnswer(requestNumber(rpc)));
    });
    dc = &s.dc;
    EXPECT_EQ(invokeAll(*s.client, 0, 20), identity(0, 20));
    EXPECT_EQ(s.client->serverSalt(), 0x7777);
}

TEST(MtpClient, UpdatesArriveInOrderWhileRequestsAreInFlight) {
    FakeDataCentre* dc = nullptr;
    int next = 0;
    Loopback s([&](FakeDcConnection& c, const Rpc& rpc) {
        if (rpc.id != kExportAuthorization)
            return;
        // Two updates before each answer.
        for (int i = 0; i < 2; ++i) {
            const int id = next++;
            dc->pushUpdate(le32(0x313bc7f8) + le32(0) + le32(id) + le64(42) + tlBytes("hi") + le32(1) + le32(1) +
                           le32(1'700'000'000));
        }
        c.replyRpcResult(rpc.msgId, stateAnswer(requestNumber(rpc)));
    });
    dc = &s.dc;
    std::vector<int> seen;
    s.client->addUpdateHandler([&](const TlObjectPtr& update) {
        if (const auto m = std::dynamic_pointer_cast<const tg::UpdateShortMessage>(update))
            seen.push_back(m->id);
    });
    EXPECT_EQ(invokeAll(*s.client, 0, 10), identity(0, 10));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 20; }));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(seen[std::size_t(i)], i);
}

TEST(MtpClient, CloseFailsWhatIsPending) {
    Loopback s([](FakeDcConnection&, const Rpc&) {});
    runSync(s.client->connect());
    auto waiting = kelpbox::SharedFuture<TlObjectPtr>::fromTask(s.client->invoke(request(1)));
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(s.dc.rpcs().begin(), s.dc.rpcs().end(),
                           [](const Rpc& r) { return r.id == kExportAuthorization; });
    }));
    runSync(s.client->close());
    try {
        kelpbox::testing::runSyncAwait(waiting);
        ADD_FAILURE() << "expected a failure";
    } catch (const kelpbox::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Client closed"));
    }
    EXPECT_FALSE(s.client->isConnected());
}

// Dropping a client ends its background work at once: the periodic ping,
// salts and difference timers and the receive loop sleep no longer than the
// client lives.
TEST(MtpClient, DroppingItEndsEveryBackgroundSleep) {
    kelpbox::testing::LiveSleeps sleeper;
    FakeDataCentre dc;
    dc.serveSessions(answerAll);
    ServiceConfig config = dc.serviceConfig();
    config.sleeper = &sleeper;
    MtpClientOptions options;
    options.dcId = 2;
    auto client = std::make_unique<MtpClient>(config, QStringLiteral("hash"), 12345, QString(), options,
                                              MtpClientTimings{});
    EXPECT_EQ(answerNumber(runSync(client->invoke(request(1)))), 1);
    ASSERT_TRUE(waitUntil([&] { return sleeper.live() >= 3; }));
    client.reset();
    EXPECT_TRUE(waitUntil([&] { return sleeper.live() == 0; }));
}

// The server reports the key as a duplicate: the client makes a new one (one
// exchange for any number of callers) and the request goes through.
TEST(MtpClient, ADuplicatedKeyIsReplacedOnce) {
    bool refused = false;
    Loopback s([&](FakeDcConnection& c, const Rpc& rpc) {
        if (rpc.id != kExportAuthorization)
            return;
        if (!refused) {
            refused = true;
            c.replyRpcError(rpc.msgId, 406, "AUTH_KEY_DUPLICATED");
            return;
        }
        c.replyRpcResult(rpc.msgId, stateAnswer(requestNumber(rpc)));
    });
    runSync(s.client->connect());
    const QByteArray firstKey = s.client->authKey();
    EXPECT_EQ(answerNumber(runSync(s.client->invoke(request(3)))), 3);
    EXPECT_TRUE(refused);
    EXPECT_EQ(s.dc.handshakesCompleted(), 2);
    EXPECT_NE(s.client->authKey(), firstKey);
}

// A signed-in client that learns its session is gone stops reconnecting; one
// that never signed in keeps going.
TEST(MtpClient, TerminalAuthErrorsEndAutomaticReconnection) {
    for (const bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn);
        Loopback s([](FakeDcConnection& c, const Rpc& rpc) {
            if (rpc.id == kExportAuthorization)
                c.replyRpcError(rpc.msgId, 401, "AUTH_KEY_UNREGISTERED");
        });
        s.client->setAuthorized(signedIn);
        EXPECT_THROW(runSync(s.client->invoke(request(1))), TgError);
        EXPECT_EQ(s.client->autoReconnect(), !signedIn);
    }
}

// Pings and future salts run on their own once the connection is initialised.
TEST(MtpClient, BackgroundPingsAndSalts) {
    MtpClientTimings timings = quickTimings();
    timings.pingPeriod = 20ms;
    timings.saltsPeriod = 30ms;
    Loopback s(answerAll, 3s, timings);
    EXPECT_EQ(answerNumber(runSync(s.client->invoke(request(1)))), 1);
    ASSERT_TRUE(waitUntil([&] { return s.dc.pings() >= 2 && s.dc.saltRequests() >= 2; }));
    // The current salt is still the server's, which the list covers now.
    EXPECT_EQ(s.client->serverSalt(), s.dc.salt());
}

// The update state comes from updates.getState; updatesTooLong sends the
// client for the difference from there.
TEST(MtpClient, AGapFetchesTheDifferenceFromTheKnownState) {
    constexpr std::uint32_t kGetDifference = tg::UpdatesGetDifferenceRequest::kId;
    Loopback s([](FakeDcConnection& c, const Rpc& rpc) {
        if (rpc.id == kExportAuthorization)
            c.replyRpcResult(rpc.msgId, stateAnswer(requestNumber(rpc)));
        else if (rpc.id == kGetDifference)
            c.replyRpcResult(rpc.msgId, le32(0x5d75a138) + le32(1'700'000'100) + le32(0)); // differenceEmpty
    });
    s.dc.setUpdatesPts(500);
    s.client->addUpdateHandler([](const TlObjectPtr&) {});
    EXPECT_EQ(answerNumber(runSync(s.client->invoke(request(1)))), 1);
    ASSERT_TRUE(waitUntil([&] { return s.client->updates().pts == 500; }));
    s.dc.pushUpdate(le32(0xe317af7e)); // updatesTooLong
    ASSERT_TRUE(waitUntil([&] { return s.client->updates().date == 1'700'000'100; }));
    const auto asked = std::find_if(s.dc.rpcs().begin(), s.dc.rpcs().end(),
                                    [](const Rpc& r) { return r.id == kGetDifference; });
    ASSERT_NE(asked, s.dc.rpcs().end());
    TlDecoder d(asked->body);
    d.skipRaw(8); // id, flags
    EXPECT_EQ(d.readInt32(), 500);
}

// While the server is down the client keeps reconnecting; a request waits
// for it only until its own deadline.
TEST(MtpClient, WaitingForAReconnectionEndsAtTheCallsDeadline) {
    MtpClientTimings timings = quickTimings();
    timings.invokeDeadline = 300ms;
    Loopback s(answerAll, 3s, timings);
    runSync(s.client->connect());
    s.dc.setSalt(s.client->serverSalt()); // no salt correction eats into the short deadline
    EXPECT_EQ(answerNumber(runSync(s.client->invoke(request(1)))), 1);
    s.dc.stopListening();
    s.dc.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return !s.client->isConnected(); }));
    QElapsedTimer t;
    t.start();
    try {
        runSync(s.client->invoke(request(2)));
        ADD_FAILURE() << "expected a time-out";
    } catch (const kelpbox::TimeoutError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("reconnect in progress"));
    }
    EXPECT_LT(t.elapsed(), 2000);
}

// A sender for another DC wraps its first request's query in invokeWithoutUpdates.
TEST(MtpClient, ASenderInitialisesWithoutUpdates) {
    FakeDataCentre dc;
    dc.serveSessions(answerAll);
    MtpClientOptions options;
    options.dcId = 2;
    options.sender = true;
    MtpClient sender(dc.serviceConfig(), QStringLiteral("hash"), 1, QString(), options, quickTimings());
    EXPECT_EQ(answerNumber(runSync(sender.invoke(request(4)))), 4);
    EXPECT_EQ(dc.initConnections(), 1);
    EXPECT_EQ(dc.withoutUpdates(), 1);
    runSync(sender.close());
}

// Each notification code the server may send about a request: the client
// adjusts and sends the request again, and the caller gets its answer. The
// time codes come from the server's own clock, which jumps after the key
// exchange; the others are sent about the first request.
TEST(MtpClient, BadMsgNotificationsEndInAnAnswer) {
    const struct {
        int code;
        int skew;
        bool newSession;
    } rows[] = {{16, 400, false}, {17, -400, false}, {32, 0, true}, {33, 0, true}, {35, 0, false}, {48, 0, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        bool notified = false;
        Loopback s([&](FakeDcConnection& c, const Rpc& rpc) {
            if (rpc.id != kExportAuthorization)
                return;
            if (!notified && r.skew == 0) {
                notified = true;
                c.replyBadMsg(rpc.msgId, r.code);
                return;
            }
            c.replyRpcResult(rpc.msgId, stateAnswer(requestNumber(rpc)));
        });
        runSync(s.client->connect());
        s.dc.setClockSkew(std::chrono::seconds(r.skew));
        const std::int64_t session = s.client->sessionId();
        EXPECT_EQ(answerNumber(runSync(s.client->invoke(request(r.code)))), r.code);
        EXPECT_EQ(notified || s.dc.timeRefusals() > 0, true);
        EXPECT_NEAR(double(s.client->timeOffset()), double(r.skew), 2.0);
        EXPECT_EQ(s.client->sessionId() != session, r.newSession);
    }
}

// Time stands still for this client unless the test moves it, so any wait
// it makes shows. A connection that has served calls and is then cut comes
// back at once, however soon after its connect the cut falls; one cut before
// it served anything is a flap, and the next connect waits. A call made
// meanwhile waits for the connection itself, not in steps of its own: moving
// time by the reconnection's wait alone lets it through.
TEST(MtpClient, ACutAfterServingReconnectsAtOnceWhileAFlapWaits) {
    FakeDataCentre dc;
    dc.serveSessions(answerAll);
    kelpbox::VirtualClock clock;
    ServiceConfig config = dc.serviceConfig();
    config.clock = &clock;
    config.sleeper = &clock;
    MtpClientOptions options;
    options.dcId = 2;
    MtpClientTimings timings = quickTimings();
    timings.reconnectBase = 1s;
    timings.reconnectCap = 30s;
    MtpClient client(config, QStringLiteral("hash"), 12345, QString(), options, timings);
    runSync(client.connect());
    dc.setSalt(client.serverSalt()); // no salt correction before the first answer

    for (int cut = 0; cut < 5; ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(answerNumber(runSync(client.invoke(request(cut)))), cut);
        const int accepted = dc.accepted();
        dc.dropConnections();
        EXPECT_TRUE(waitUntil([&] { return dc.accepted() > accepted; }, 3s)) << "the reconnection waited";
    }

    // From here the server drops each connection at its first call: the one
    // made after the next cut of a working connection goes unanswered, and
    // its drop is a flap.
    bool refuse = true;
    dc.setRpcGate([&](FakeDcConnection& c, const Rpc&) {
        if (refuse)
            c.close();
        return refuse;
    });
    const int accepted = dc.accepted();
    dc.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return dc.accepted() == accepted + 1; }, 3s));
    waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(dc.accepted(), accepted + 1) << "a flap reconnected without waiting";
    const auto call = kelpbox::SharedFuture<TlObjectPtr>::fromTask(client.invoke(request(7)));
    refuse = false;
    clock.advance(timings.reconnectBase + timings.reconnectBase / 2);
    EXPECT_EQ(answerNumber(kelpbox::testing::runSyncAwait(call, 5s)), 7);
    EXPECT_EQ(dc.accepted(), accepted + 2);
    runSync(client.close());
}

// Replies and updates that the server packs together arrive as if sent apart.
TEST(MtpClient, ServerContainersCarryRepliesAndUpdates) {
    Loopback s([](FakeDcConnection& c, const Rpc& rpc) {
        if (rpc.id != kExportAuthorization)
            return;
        const int n = requestNumber(rpc);
        const QByteArray update =
            le32(0x313bc7f8) + le32(0) + le32(n) + le64(42) + tlBytes("hi") + le32(1) + le32(1) + le32(1'700'000'000);
        c.sendContainer({update, le32(0xf35c6d01) + le64(std::uint64_t(rpc.msgId)) + stateAnswer(n)});
    });
    std::vector<int> seen;
    s.client->addUpdateHandler([&](const TlObjectPtr& update) {
        if (const auto m = std::dynamic_pointer_cast<const tg::UpdateShortMessage>(update))
            seen.push_back(m->id);
    });
    EXPECT_EQ(invokeAll(*s.client, 0, 5), identity(0, 5));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

// The server restarts under requests in flight: every caller still gets its own answer.
TEST(MtpClient, AServerRestartUnderLoad) {
    FakeDataCentre* dc = nullptr;
    bool restarted = false;
    int held = 0;
    Loopback s([&](FakeDcConnection& c, const Rpc& rpc) {
        if (rpc.id != kExportAuthorization)
            return;
        if (!restarted) {
            if (++held == 8) {
                restarted = true;
                dc->restart();
            }
            return;
        }
        c.replyRpcResult(rpc.msgId, stateAnswer(requestNumber(rpc)));
    });
    dc = &s.dc;
    EXPECT_EQ(invokeAll(*s.client, 0, 8), identity(0, 8));
    EXPECT_TRUE(restarted);
    EXPECT_EQ(s.dc.handshakesCompleted(), 1);
}

} // namespace
} // namespace korallo
