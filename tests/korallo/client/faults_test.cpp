// What the client does when the service misbehaves: a data centre that has
// forgotten its keys, a server clock far from ours, transient server errors
// on file parts, and answers lost after the call was carried out.

#include "korallo/client/request_policy.h"

#include "korallo/tg/tg_error.h"
#include "korallo/tg/tl_requests.h"
#include "loopback_cluster.h"
#include "support/fake_dc/fake_channels.h"

#include <QElapsedTimer>
#include <QTimer>

#include <optional>

namespace korallo {
namespace {

using kelpbox::testing::runSync;
using korallo::testing::Cluster;
using korallo::testing::documentLocation;
using korallo::testing::FakeChannels;
using korallo::testing::FakeCluster;
using korallo::testing::kChunk;
using korallo::testing::pattern;
using korallo::testing::quickTransfers;
using korallo::testing::writeFile;
namespace files = FileOperations;
using RpcFault = FakeCluster::RpcFault;
using namespace std::chrono_literals;

TlObjectPtr getState() { return std::make_shared<tg::UpdatesGetStateRequest>(); }

// ---- a data centre that forgot its keys ----

// The media DC answers -404 to the remembered key: the transfer drops it,
// makes a new one and imports the authorisation again, well within the
// time a request may wait.
TEST(ForgottenKeys, OnAMediaDataCentreTheAuthorisationIsImportedAgain) {
    Cluster c;
    auto client = c.signedIn();
    c.fake.addDocument(1, {4, pattern(3 * kChunk)});
    EXPECT_EQ(runSync(files::downloadFile(*client, documentLocation(1), 4, {}, 0, quickTransfers()), 30s),
              pattern(3 * kChunk));
    const QByteArray oldKey = *client->persistedKeyFor(4);

    c.fake.forgetKeys(4);
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(runSync(files::downloadFile(*client, documentLocation(1), 4, {}, 0, quickTransfers()), 30s),
              pattern(3 * kChunk));
    EXPECT_LT(took.elapsed(), 10'000);
    EXPECT_GE(c.fake.dc(4).notFoundErrors(), 1);
    EXPECT_EQ(c.fake.exports(), 2);
    EXPECT_EQ(c.fake.dc(4).handshakesCompleted(), 2);
    EXPECT_NE(client->persistedKeyFor(4), oldKey);
    EXPECT_EQ(client->dcId(), 2);
    runSync(client->close());
}

// The media DC loses its keys again right after the first renewal, within
// one download, sequential and parallel: every loss makes a new key there
// and imports the authorisation again, and the account's session goes on.
TEST(ForgottenKeys, AMediaDataCentreThatForgetsTwiceWithinOneDownloadIsAuthorisedAgainEachTime) {
    for (const std::int64_t size : {3 * kChunk, 12 * kChunk}) {
        SCOPED_TRACE(size);
        Cluster c;
        auto client = c.signedIn();
        c.fake.addDocument(1, {4, pattern(size)});
        ASSERT_EQ(runSync(files::downloadFile(*client, documentLocation(1), 4, {}, size, quickTransfers()), 30s),
                  pattern(size));
        const int exports = c.fake.exports();

        c.fake.fault(tg::UploadGetFileRequest::kId, RpcFault::forgetKeys(), 2);
        EXPECT_EQ(runSync(files::downloadFile(*client, documentLocation(1), 4, {}, size, quickTransfers()), 30s),
                  pattern(size));
        EXPECT_EQ(c.fake.faultsLeft(), 0);
        EXPECT_EQ(c.fake.exports() - exports, 2);
        EXPECT_TRUE(client->autoReconnect());
        EXPECT_TRUE(runSync(client->invoke(getState())));
        runSync(client->close());
    }
}

// The wait a call ends with when keys were lost faster than they may be made.
std::chrono::seconds renewalWait(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "the call went on past the rate";
    } catch (const KeyRenewalWaitError& e) {
        EXPECT_EQ(e.kind(), kelpbox::FailureKind::rateLimited) << "a wait, not an outage";
        return e.wait();
    }
    return {};
}

// A data centre that loses every key soon after it is made: keys are made
// again at most at the client's rate, then the call ends asking to wait for
// the rate, never as the end of the session nor as an outage. The next call
// makes a key of its own.
TEST(ForgottenKeys, KeysLostFasterThanTheyMayBeMadeEndTheCallNotTheSession) {
    Cluster c;
    c.fake.requireSignIn = false;
    auto client = c.signedIn();
    // A call the client's own background work never makes, so that only it meets the faults.
    const auto exportTo4 = [] { return std::make_shared<tg::AuthExportAuthorizationRequest>(4); };
    ASSERT_TRUE(runSync(client->invoke(exportTo4())));
    const int renewals = client->timings().keyRenewals;

    c.fake.fault(tg::AuthExportAuthorizationRequest::kId, RpcFault::forgetKeys(), renewals + 1);
    const auto wait = renewalWait([&] { runSync(client->invoke(exportTo4()), 30s); });
    EXPECT_GT(wait, 0s);
    EXPECT_LE(wait, client->timings().keyRenewalWindow);
    EXPECT_EQ(c.fake.faultsLeft(), 0);
    EXPECT_EQ(c.fake.dc(2).handshakesCompleted(), 1 + renewals);
    EXPECT_TRUE(client->autoReconnect());
    EXPECT_TRUE(runSync(client->invoke(exportTo4()), 30s));
    EXPECT_EQ(c.fake.dc(2).handshakesCompleted(), 2 + renewals);
    runSync(client->close());
}

// A media data centre that forgets its keys as often as a download asks it
// for a chunk: past the rate the download ends asking for the rate's wait.
TEST(ForgottenKeys, ADownloadPastTheRateOfNewKeysEndsAskingToWait) {
    Cluster c;
    auto client = c.signedIn();
    c.fake.addDocument(1, {4, pattern(3 * kChunk)});
    ASSERT_EQ(runSync(files::downloadFile(*client, documentLocation(1), 4, {}, 0, quickTransfers()), 30s),
              pattern(3 * kChunk));
    const int renewals = client->timings().keyRenewals;

    c.fake.fault(tg::UploadGetFileRequest::kId, RpcFault::forgetKeys(), renewals + 1);
    const auto wait = renewalWait(
        [&] { runSync(files::downloadFile(*client, documentLocation(1), 4, {}, 0, quickTransfers()), 30s); });
    EXPECT_GT(wait, 0s);
    EXPECT_LE(wait, client->timings().keyRenewalWindow);
    EXPECT_EQ(c.fake.faultsLeft(), 0);
    EXPECT_EQ(client->dcId(), 2);
    EXPECT_TRUE(runSync(client->invoke(getState())));
    runSync(client->close());
}

// On the account's own DC the sign-in went with the key: the client makes a
// new key and the session ends, at once, with the service's refusal.
TEST(ForgottenKeys, OnTheAccountsDataCentreTheSessionEnds) {
    Cluster c;
    auto client = c.signedIn();
    ASSERT_TRUE(runSync(client->invoke(getState())));
    const QByteArray oldKey = client->authKey();

    c.fake.forgetKeys(2);
    QElapsedTimer took;
    took.start();
    try {
        runSync(client->invoke(getState()), 30s);
        FAIL() << "the forgotten session went on";
    } catch (const TgError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("AUTH_KEY_UNREGISTERED"));
    }
    EXPECT_LT(took.elapsed(), 10'000);
    EXPECT_EQ(c.fake.dc(2).handshakesCompleted(), 2);
    EXPECT_NE(client->authKey(), oldKey);
    EXPECT_FALSE(client->autoReconnect());
    runSync(client->close());
}

// The account's own DC loses every key while a download runs there on the
// client and fifteen senders that share its key: all of them meet -404, in
// whatever order, and that one loss makes one new key, however many of them
// noticed it. What the download then ends with is what the new key finds:
// the work goes on, or the service ends the session in its own words, never
// a wait for a budget spent on the same loss.
TEST(ForgottenKeys, OnTheAccountsDataCentreUnderAParallelDownloadOneLossMakesOneKey) {
    enum class Loss { AtTheClientsChunk, AtASendersChunk, Restart };
    const struct {
        const char* name;
        Loss loss;
    } losses[] = {{"-404 first to the client itself", Loss::AtTheClientsChunk},
                  {"-404 first to a sender", Loss::AtASendersChunk},
                  {"the data centre restarts: every connection drops", Loss::Restart}};
    for (const auto& l : losses) {
        // Whether the service serves the new key: a real loss takes the sign-in along.
        for (const bool signInSurvives : {false, true}) {
            SCOPED_TRACE(::testing::Message() << l.name << (signInSurvives ? ", new key served" : ", signed out"));
            Cluster c;
            c.fake.requireSignIn = !signInSurvives;
            // A budget of one key a minute: the one loss must fit in it.
            MtpClientOptions options;
            options.dcId = 2;
            MtpClientTimings timings = korallo::testing::quickTimings(20s);
            timings.keyRenewals = 1;
            auto client = std::make_unique<MtpClient>(c.config, QStringLiteral("hash"), 12345, QString(), options,
                                                      timings);
            runSync(client->connect());
            c.fake.authorise(client->authKey());
            client->setAuthorized(true);
            const std::int64_t size = 40 * kChunk;
            FakeCluster::Document doc;
            doc.dc = 2;
            doc.synthetic = size;
            c.fake.addDocument(1, doc);
            // The senders are there before the loss, as in a session that has downloaded before.
            ASSERT_EQ(runSync(files::buildPool(*client, 2, 16), 30s)->clients().size(), 16u);
            const int keysBefore = c.fake.dc(2).handshakesCompleted();

            // The pool hands the first chunk to the client and the next ones to its senders.
            const int lossAt = l.loss == Loss::AtASendersChunk ? 6 : 1;
            int chunks = 0;
            c.fake.beforeSignIn = [&](int dcId, korallo::testing::FakeDcConnection& conn,
                                      const korallo::testing::Rpc& rpc) {
                if (dcId != 2 || rpc.id != tg::UploadGetFileRequest::kId || ++chunks != lossAt)
                    return false;
                c.fake.forgetKeys(2);
                if (l.loss == Loss::Restart)
                    c.fake.dc(2).dropConnections();
                else
                    conn.sendTransportError(404);
                return true;
            };
            std::exception_ptr failure;
            QByteArray got;
            try {
                got = runSync(files::downloadFile(*client, documentLocation(1), 2, {}, size, quickTransfers()), 30s);
            } catch (...) {
                failure = std::current_exception();
            }
            c.fake.beforeSignIn = {};
            EXPECT_GE(chunks, lossAt);
            EXPECT_EQ(c.fake.dc(2).handshakesCompleted() - keysBefore, 1) << "one loss, one new key";
            if (signInSurvives) {
                EXPECT_FALSE(failure) << kelpbox::errorText(failure).toStdString();
                EXPECT_TRUE(got == FakeCluster::syntheticBytes(0, size));
                EXPECT_TRUE(runSync(client->invoke(getState()), 30s));
            } else {
                try {
                    ASSERT_TRUE(failure) << "the forgotten session went on";
                    std::rethrow_exception(failure);
                } catch (const TgError& e) {
                    EXPECT_EQ(e.message(), QStringLiteral("AUTH_KEY_UNREGISTERED"));
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "ended with " << e.what() << ", not the service's refusal";
                }
                EXPECT_FALSE(client->autoReconnect());
            }
            runSync(client->close());
        }
    }
}

// The account's own DC loses its keys twice within one parallel download:
// the first loss makes one new key, on which the service ends the session;
// then that key is lost too, and the chunks still on their way meet -404
// after the end. The download ends with the session's end, whichever chunk
// the stream meets first, never as a lost connection, and no key is made for
// a session that has ended.
TEST(ForgottenKeys, TwoLossesOnTheAccountsDataCentreInOneDownloadEndWithTheSession) {
    Cluster c;
    auto client = c.signedIn();
    const std::int64_t size = 40 * kChunk;
    FakeCluster::Document doc;
    doc.dc = 2;
    doc.synthetic = size;
    c.fake.addDocument(1, doc);
    ASSERT_EQ(runSync(files::buildPool(*client, 2, 16), 30s)->clients().size(), 16u);
    const int keysBefore = c.fake.dc(2).handshakesCompleted();

    int chunks = 0;
    c.fake.beforeSignIn = [&](int dcId, korallo::testing::FakeDcConnection& conn, const korallo::testing::Rpc& rpc) {
        if (dcId != 2 || rpc.id != tg::UploadGetFileRequest::kId || ++chunks != 6)
            return false;
        c.fake.forgetKeys(2);
        conn.sendTransportError(404);
        c.fake.endSessionThenForgetKeys(2);
        return true;
    };
    std::exception_ptr failure;
    try {
        runSync(files::downloadFile(*client, documentLocation(1), 2, {}, size, quickTransfers()), 30s);
    } catch (...) {
        failure = std::current_exception();
    }
    c.fake.beforeSignIn = {};
    try {
        ASSERT_TRUE(failure) << "the forgotten session went on";
        std::rethrow_exception(failure);
    } catch (const TgError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("AUTH_KEY_UNREGISTERED"));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "ended with " << e.what() << ", not the service's refusal";
    }
    EXPECT_EQ(c.fake.dc(2).handshakesCompleted() - keysBefore, 1) << "a key made after the session ended";
    EXPECT_FALSE(client->autoReconnect());
    runSync(client->close());
}

// A media data centre and the account's own lose their keys at once while a
// file comes down in parallel from the media one: the media data centre gets
// one new key and one export of the authorisation, however many of its
// senders meet the loss, and no chunk of the file is asked of the account's
// data centre. The download ends as the new keys find the session: done,
// or ended by the service.
TEST(ForgottenKeys, AMediaAndTheAccountsDataCentreLosingKeysAtOnceMakeOneMediaKey) {
    for (const bool signInSurvives : {true, false}) {
        SCOPED_TRACE(signInSurvives ? "the sign-in survives" : "the sign-in goes with the keys");
        Cluster c;
        auto client = c.signedIn();
        c.fake.requireSignIn = !signInSurvives;
        const std::int64_t size = 40 * kChunk;
        FakeCluster::Document doc;
        doc.dc = 4;
        doc.synthetic = size;
        c.fake.addDocument(1, doc);
        // The senders are there before the loss, as in a session that has downloaded before.
        ASSERT_EQ(runSync(files::buildPool(*client, 4, 16), 30s)->clients().size(), 16u);
        const auto calls = [&](int dcId, std::uint32_t method) {
            const auto& rpcs = c.fake.dc(dcId).rpcs();
            return std::count_if(rpcs.begin(), rpcs.end(), [&](const korallo::testing::Rpc& r) { return r.id == method; });
        };
        const int mediaKeys = c.fake.dc(4).handshakesCompleted();
        const auto exports = calls(2, tg::AuthExportAuthorizationRequest::kId);

        int chunks = 0;
        c.fake.beforeSignIn = [&](int dcId, korallo::testing::FakeDcConnection& conn,
                                  const korallo::testing::Rpc& rpc) {
            if (dcId != 4 || rpc.id != tg::UploadGetFileRequest::kId || ++chunks != 6)
                return false;
            c.fake.forgetKeys(4);
            c.fake.forgetKeys(2);
            conn.sendTransportError(404);
            return true;
        };
        std::exception_ptr failure;
        QByteArray got;
        try {
            got = runSync(files::downloadFile(*client, documentLocation(1), 4, {}, size, quickTransfers()), 30s);
        } catch (...) {
            failure = std::current_exception();
        }
        c.fake.beforeSignIn = {};
        EXPECT_EQ(calls(2, tg::UploadGetFileRequest::kId), 0) << "chunks of a file on DC 4 were asked of DC 2";
        EXPECT_EQ(c.fake.dc(4).handshakesCompleted() - mediaKeys, 1) << "one loss, one new key";
        EXPECT_EQ(calls(2, tg::AuthExportAuthorizationRequest::kId) - exports, 1) << "one loss, one export";
        if (signInSurvives) {
            EXPECT_FALSE(failure) << kelpbox::errorText(failure).toStdString();
            EXPECT_TRUE(got == FakeCluster::syntheticBytes(0, size));
        } else {
            try {
                ASSERT_TRUE(failure) << "the forgotten session went on";
                std::rethrow_exception(failure);
            } catch (const TgError& e) {
                EXPECT_EQ(e.message(), QStringLiteral("AUTH_KEY_UNREGISTERED"));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "ended with " << e.what() << ", not the service's refusal";
            }
        }
        runSync(client->close());
    }
}

// Calls that go out together as the key is refused: those written behind the
// first meet the connection's -404 at their own write. Each waits for the new
// key and ends with the service's refusal, none as a lost connection.
TEST(ForgottenKeys, EveryCallInFlightMeetsTheSessionsEnd) {
    Cluster c;
    auto client = c.signedIn();
    ASSERT_TRUE(runSync(client->invoke(getState())));

    c.fake.forgetKeys(2);
    std::vector<kelpbox::SharedFuture<TlObjectPtr>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(kelpbox::SharedFuture<TlObjectPtr>::fromTask(client->invoke(getState())));
    for (auto& call : calls) {
        try {
            kelpbox::testing::runSyncAwait(call, 30s);
            FAIL() << "the forgotten session went on";
        } catch (const TgError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("AUTH_KEY_UNREGISTERED"));
        }
    }
    EXPECT_EQ(c.fake.dc(2).handshakesCompleted(), 2);
    runSync(client->close());
}

// ---- the account's home moving ----

// The account moves while its old home drops every connection and loses its
// keys: the authorisation is exported, and as the new home imports it the
// old one is gone. Nothing reconnects to the old home during the move or
// makes a key there; a call made meanwhile is answered at the new home, and
// the session goes on there.
TEST(HomeMove, AMoveUnderWayIsNotUndoneByAReconnectionToTheOldHome) {
    Cluster c;
    auto client = c.signedIn();
    // Listening to updates: a reconnection would catch up at once.
    ASSERT_TRUE(runSync(client->invoke(getState())));
    const int oldHomeKeys = c.fake.dc(2).handshakesCompleted();

    bool struck = false;
    std::optional<kelpbox::SharedFuture<TlObjectPtr>> meanwhile;
    c.fake.beforeSignIn = [&](int dcId, korallo::testing::FakeDcConnection& conn, const korallo::testing::Rpc& rpc) {
        if (dcId != 4 || rpc.id != tg::AuthImportAuthorizationRequest::kId || struck)
            return false;
        struck = true;
        c.fake.forgetKeys(2);
        c.fake.dc(2).dropConnections();
        conn.holdReply(rpc.msgId, 500ms);
        QTimer::singleShot(50, [&] {
            meanwhile = kelpbox::SharedFuture<TlObjectPtr>::fromTask(client->invoke(getState()));
        });
        return false;
    };
    runSync(client->migrateTo(4), 30s);
    c.fake.beforeSignIn = {};
    ASSERT_TRUE(struck);
    ASSERT_TRUE(meanwhile);
    try {
        EXPECT_TRUE(kelpbox::testing::runSyncAwait(*meanwhile, 30s));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the call made during the move failed: " << e.what();
    }
    EXPECT_EQ(client->dcId(), 4);
    EXPECT_EQ(c.fake.dc(2).handshakesCompleted(), oldHomeKeys) << "a key was made at the old home";
    EXPECT_TRUE(client->autoReconnect()) << "the session ended";
    EXPECT_TRUE(runSync(client->invoke(getState()), 30s));
    runSync(client->close());
}

// A reconnection loop waits between attempts (each new connection to the
// home drops at its first call) when the client moves, as a sign-in is
// moved: the loop stands down and connects nowhere; the move connects the
// client at its new home.
TEST(HomeMove, AReconnectionUnderWayStandsDownForAMove) {
    Cluster c;
    c.fake.requireSignIn = false;
    MtpClientOptions options;
    options.dcId = 2;
    MtpClientTimings timings = korallo::testing::quickTimings(20s);
    timings.reconnectBase = 1s;
    timings.reconnectCap = 2s;
    MtpClient client(c.config, QStringLiteral("hash"), 12345, QString(), options, timings);
    runSync(client.connect());
    // Listening to updates: each reconnection asks for them at once.
    ASSERT_TRUE(runSync(client.invoke(getState())));

    bool cut = true;
    c.fake.beforeSignIn = [&](int dcId, korallo::testing::FakeDcConnection& conn, const korallo::testing::Rpc&) {
        if (dcId != 2 || !cut)
            return false;
        conn.close();
        return true;
    };
    const int accepted = c.fake.dc(2).accepted();
    c.fake.dc(2).dropConnections();
    // Reconnected at once, dropped at its first call: the next attempt waits.
    ASSERT_TRUE(kelpbox::testing::waitUntil(
        [&] { return c.fake.dc(2).accepted() == accepted + 1 && !client.isConnected(); }, 5s));
    kelpbox::testing::waitUntil([] { return false; }, 100ms);
    const int beforeMove = c.fake.dc(2).accepted();
    runSync(client.migrateTo(4), 30s);
    cut = false;
    EXPECT_EQ(client.dcId(), 4);
    EXPECT_TRUE(runSync(client.invoke(getState()), 30s));
    kelpbox::testing::waitUntil([] { return false; }, 1500ms); // past the loop's next attempt
    EXPECT_EQ(c.fake.dc(2).accepted(), beforeMove) << "the old home was connected to during or after the move";
    EXPECT_EQ(client.dcId(), 4);
    runSync(client.close());
}

// ---- the server's clock ----

// With the server's clock an hour or two minutes away, no message is refused
// for its time: not the first after the key exchange, not the first of a
// client made again from the saved session, not a sender on another DC made
// from its remembered key.
TEST(ServerClock, ItsTimeIsLearnedOnceAndKeptAcrossRestarts) {
    for (const int skew : {-3600, -120, 3600}) {
        SCOPED_TRACE(skew);
        Cluster c;
        for (int dc : {2, 4})
            c.fake.dc(dc).setClockSkew(std::chrono::seconds(skew));
        c.fake.addDocument(1, {4, pattern(1000)});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session"));
        {
            auto client = c.signedIn(path);
            ASSERT_TRUE(runSync(client->invoke(getState())));
            EXPECT_NEAR(double(client->timeOffset()), double(skew), 2.0);
            EXPECT_EQ(runSync(files::downloadFile(*client, documentLocation(1), 4, {}, 1000, quickTransfers())),
                      pattern(1000));
            runSync(client->close());
        }
        auto again = c.makeClient(2, path);
        again->setAuthorized(true);
        ASSERT_TRUE(runSync(again->invoke(getState())));
        EXPECT_EQ(runSync(files::downloadFile(*again, documentLocation(1), 4, {}, 1000, quickTransfers())),
                  pattern(1000));
        EXPECT_EQ(c.fake.dc(2).timeRefusals(), 0);
        EXPECT_EQ(c.fake.dc(4).timeRefusals(), 0);
        EXPECT_EQ(c.fake.dc(4).handshakesCompleted(), 1);
        runSync(again->close());
    }
}

// A server that turns every message away for its time, however the client
// sets its clock from the refusals: the call goes again a few times, then
// ends saying so, long before its deadline.
TEST(ServerClock, ACallRefusedForItsTimeOverAndOverEndsAfterAFewTries) {
    for (const int code : {16, 17}) {
        SCOPED_TRACE(code);
        Cluster c;
        auto client = c.signedIn();
        const auto exportTo4 = [] { return std::make_shared<tg::AuthExportAuthorizationRequest>(4); };
        ASSERT_TRUE(runSync(client->invoke(exportTo4())));
        constexpr int kStorm = 1000;
        c.fake.fault(tg::AuthExportAuthorizationRequest::kId, RpcFault::badTime(code), kStorm);
        QElapsedTimer took;
        took.start();
        try {
            runSync(client->invoke(exportTo4()), 30s);
            FAIL() << "a call refused every time was answered";
        } catch (const TurnedAwayError& e) {
            EXPECT_EQ(e.code(), code);
        }
        EXPECT_LE(kStorm - c.fake.faultsLeft(), 5);
        EXPECT_LT(took.elapsed(), 5'000);
        runSync(client->close());
    }
}

// ---- transient server errors on file parts ----

TEST(TransientErrors, FilePartsAndChunksAreTriedAgain) {
    const struct {
        const char* name;
        std::uint32_t method;
        RpcFault fault;
    } rows[] = {
        {"RPC_CALL_FAIL on a part", tg::UploadSaveFilePartRequest::kId, RpcFault::error(500, "RPC_CALL_FAIL")},
        {"INTERDC on a part", tg::UploadSaveFilePartRequest::kId, RpcFault::error(500, "INTERDC_2_CALL_ERROR")},
        {"500 on a chunk", tg::UploadGetFileRequest::kId, RpcFault::error(500, "INTERNAL")},
        {"-503 on a chunk", tg::UploadGetFileRequest::kId, RpcFault::error(-503, "Timeout")},
    };
    Cluster c;
    auto client = c.signedIn();
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("f"), 3 * kChunk);
    c.fake.addDocument(1, {2, pattern(3 * kChunk)});
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        c.fake.fault(r.method, r.fault, 3);
        if (r.method == tg::UploadSaveFilePartRequest::kId) {
            const TlObjectPtr file =
                runSync(files::uploadFile(*client, path, QStringLiteral("f"), {}, quickTransfers()), 30s);
            EXPECT_NE(dynamic_cast<const tg::InputFileObj*>(file.get()), nullptr);
        } else {
            EXPECT_EQ(runSync(files::downloadFile(*client, documentLocation(1), 2, {}, 0, quickTransfers()), 30s),
                      pattern(3 * kChunk));
            EXPECT_EQ(runSync(files::downloadRange(*client, documentLocation(1), 2, 2 * kChunk, {}, 10,
                                                   quickTransfers()),
                              30s),
                      pattern(2 * kChunk).mid(10));
        }
        EXPECT_EQ(c.fake.faultsLeft(), 0);
    }
    // An error that is not the service's "try again" still fails at once.
    c.fake.fault(tg::UploadSaveFilePartRequest::kId, RpcFault::error(400, "FILE_PART_INVALID"));
    EXPECT_THROW(runSync(files::uploadFile(*client, path, QStringLiteral("f"), {}, quickTransfers()), 30s), TgError);
    runSync(client->close());
}

// ---- long flood waits ----

// A flood wait longer than a minute is not slept inside a transfer: the
// upload takes no more parts and the download no more chunks, and both end
// with the service's answer, which their owner shows while it waits.
TEST(FloodWaits, LongerThanAMinuteEndTheTransferInsteadOfSleepingInIt) {
    Cluster c;
    auto client = c.signedIn();
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("f"), 24 * kChunk);
    c.fake.addDocument(1, {2, pattern(12 * kChunk)});
    const auto endsWithTheWait = [](const std::function<void()>& transfer) {
        try {
            transfer();
            ADD_FAILURE() << "the transfer went on";
        } catch (const TgError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("FLOOD_WAIT_61"));
        }
    };

    c.fake.floodOnPart[3] = 61;
    endsWithTheWait([&] { runSync(files::uploadFile(*client, path, QStringLiteral("f"), {}, quickTransfers()), 30s); });
    EXPECT_LT(c.fake.partRequests(), 24) << "the upload drained its queue";

    c.fake.fault(tg::UploadGetFileRequest::kId, RpcFault::error(420, "FLOOD_WAIT_61"));
    endsWithTheWait([&] {
        runSync(files::downloadFile(*client, documentLocation(1), 2, {}, 12 * kChunk, quickTransfers()), 30s);
    });
    // A minute or less is slept and the transfer goes on.
    c.fake.fault(tg::UploadGetFileRequest::kId, RpcFault::error(420, "FLOOD_WAIT_60"));
    EXPECT_EQ(runSync(files::downloadFile(*client, documentLocation(1), 2, {}, 12 * kChunk, quickTransfers()), 30s),
              pattern(12 * kChunk));
    runSync(client->close());
}

// ---- answers that never come ----

// A data centre takes a part or a chunk and never answers it: each is sent
// again only within the deadline of one call, then the transfer ends as an
// outage that can be resumed, not as an error of the service.
TEST(HeldAnswers, APartOrChunkNeverAnsweredEndsTheTransferAtTheCallsDeadline) {
    const struct {
        const char* name;
        std::uint32_t method;
    } rows[] = {{"a part", tg::UploadSaveFilePartRequest::kId}, {"a chunk", tg::UploadGetFileRequest::kId}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Cluster c;
        MtpClientOptions options;
        options.dcId = 2;
        options.timeout = 1s;
        const MtpClientTimings timings = korallo::testing::quickTimings(3s);
        MtpClient client(c.config, QStringLiteral("hash"), 12345, {}, options, timings);
        runSync(client.connect());
        c.fake.authorise(client.authKey());
        client.setAuthorized(true);
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("f"), 1000);
        c.fake.addDocument(1, {2, pattern(1000)});

        c.fake.fault(r.method, RpcFault::holdReply(1h), 1000);
        try {
            if (r.method == tg::UploadSaveFilePartRequest::kId)
                runSync(files::uploadFile(client, path, QStringLiteral("f"), {}, quickTransfers()), 30s);
            else
                runSync(files::downloadFile(client, documentLocation(1), 2, {}, 1000, quickTransfers()), 30s);
            ADD_FAILURE() << "a transfer held unanswered ended well";
        } catch (const kelpbox::Exception& e) {
            EXPECT_EQ(e.kind(), kelpbox::FailureKind::offline) << e.what();
        }
        // Sent once a second (the time-out) for three seconds (the call's deadline).
        EXPECT_LE(1000 - c.fake.faultsLeft(), 4);
        runSync(client.close());
    }
}

// ---- answers lost after the call was carried out ----

// A call the service carries out once is not sent again when its answer is
// lost or late: the caller hears so and decides. Others go again.
TEST(LostAnswers, OnlyCallsThatMayRunTwiceAreSentAgain) {
    const struct {
        const char* name;
        RpcFault fault;
    } faults[] = {{"lost with the connection", RpcFault::loseReply()},
                  {"later than the wait", RpcFault::holdReply(1500ms)}};
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        Cluster c;
        FakeChannels channels(c.fake, 2);
        auto client = c.signedIn({}, 700ms);
        ASSERT_TRUE(runSync(client->invoke(getState())));

        c.fake.fault(tg::ChannelsCreateChannelRequest::kId, f.fault);
        EXPECT_THROW(runSync(client->invoke(std::make_shared<tg::ChannelsCreateChannelRequest>()), 30s),
                     ReplyLostError);
        EXPECT_EQ(channels.ownChannels(QStringLiteral("Kelpbox Storage")).size(), 1);
        EXPECT_EQ(channels.calls(tg::ChannelsCreateChannelRequest::kId), 1);

        c.fake.fault(tg::MessagesGetDialogsRequest::kId, f.fault);
        EXPECT_TRUE(runSync(client->invoke(std::make_shared<tg::MessagesGetDialogsRequest>(10)), 30s));
        EXPECT_EQ(channels.calls(tg::MessagesGetDialogsRequest::kId), 2);
        runSync(client->close());
    }
}

} // namespace
} // namespace korallo
