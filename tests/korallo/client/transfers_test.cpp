// Several loopback data centres of one account: signing in, senders on
// other data centres with their remembered keys, moves between data
// centres, and file transfers in parallel.

#include "korallo/client/account_calls.h"
#include "korallo/client/dc_migration.h"
#include "korallo/client/file_operations.h"
#include "korallo/client/mtp_client.h"
#include "korallo/client/updates.h"

#include "base/errors.h"
#include "korallo/tg/tg_error.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"
#include "loopback_cluster.h"
#include "support/fake_dc/fake_channels.h"
#include "support/run_sync.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korallo {
namespace {

using kelpbox::testing::runSync;
using kelpbox::testing::waitUntil;
using korallo::testing::Cluster;
using korallo::testing::documentLocation;
using korallo::testing::FakeCluster;
using korallo::testing::FakeDataCentre;
using korallo::testing::FakeDcConnection;
using korallo::testing::kChunk;
using korallo::testing::pattern;
using korallo::testing::quickTransfers;
using korallo::testing::Rpc;
using korallo::testing::writeFile;
namespace files = FileOperations;
using namespace std::chrono_literals;

// ---- account calls ----

TEST(AccountCalls, CodeThenPasswordCheckedBySrpThenLogOut) {
    Cluster c;
    c.fake.setPassword(QStringLiteral("correct horse"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.json"));
    // The account lives on DC 2: asking DC 4 moves the client there.
    auto client = c.makeClient(4, path);
    EXPECT_FALSE(runSync(isAuthorized(*client)));
    // The question above connected the client, so this is the key made on DC 4. It is kept to show
    // that the move to DC 2 brings another key.
    const QByteArray firstKey = client->authKey();
    // The move happens inside this call: it returns the answer from DC 2, and the caller does not
    // have to send it again.
    const TlObjectPtr sent = runSync(sendCode(*client, c.fake.phone));
    EXPECT_EQ(client->dcId(), 2);
    EXPECT_NE(client->authKey(), firstKey);
    const auto* sentCode = dynamic_cast<const tg::AuthSentCodeObj*>(sent.get());
    ASSERT_NE(sentCode, nullptr);

    // A wrong code, then the right one with blanks, which needs the password.
    EXPECT_THROW(runSync(signIn(*client, QStringLiteral("99999"), sentCode->phoneCodeHash, c.fake.phone)), TgError);
    try {
        // The blanks around the code are removed before it is sent. With the code accepted, the
        // account's password is still missing, which arrives as an error and not as a result.
        runSync(signIn(*client, QStringLiteral("  12345 "), sentCode->phoneCodeHash, c.fake.phone));
        FAIL() << "the password was not asked for";
    } catch (const TgError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("SESSION_PASSWORD_NEEDED"));
    }
    EXPECT_THROW(runSync(checkPassword(*client, QStringLiteral("wrong horse")), 20s), TgError);
    // A wrong password must leave the key without a sign-in, although the code before it was
    // right.
    EXPECT_FALSE(c.fake.isAuthorised(client->authKey()));
    const TlObjectPtr auth = runSync(checkPassword(*client, QStringLiteral("correct horse")), 20s);
    EXPECT_NE(dynamic_cast<const tg::AuthAuthorizationObj*>(auth.get()), nullptr);
    EXPECT_TRUE(c.fake.isAuthorised(client->authKey()));
    // Both the wrong and the right password reached the service, so the wrong one was refused
    // there and not by the client.
    EXPECT_EQ(c.fake.passwordChecks(), 2);
    EXPECT_TRUE(runSync(isAuthorized(*client)));
    EXPECT_TRUE(client->authorized());
    // The session is written some time after it changes. Without this wait the later check that
    // the file is gone could pass because it had not been written yet.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));

    runSync(logOut(*client));
    EXPECT_EQ(c.fake.logOuts(), 1);
    // Logging out drops the key, the sign-in flag and the session file, and turns reconnecting off
    // so the client does not come back by itself.
    EXPECT_TRUE(client->authKey().isEmpty());
    EXPECT_FALSE(client->authorized());
    EXPECT_FALSE(client->autoReconnect());
    EXPECT_FALSE(QFile::exists(path));
    runSync(client->close());
}

TEST(AccountCalls, PasswordWithAnotherAlgorithmIsRefused) {
    tg::AccountPasswordObj account;
    // The algorithm is the one field set here, so it must be examined before the missing SRP
    // values. The error names its type.
    account.currentAlgo = std::make_shared<tg::PasswordKdfAlgoUnknown>();
    try {
        computeSrpPassword(account, QStringLiteral("x"), kelpbox::SecureRandom::instance());
        FAIL();
    } catch (const kelpbox::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unsupported password algorithm: PasswordKdfAlgoUnknown"));
    }
}

TEST(AccountCalls, LogOutWithoutAConnectionStillForgetsTheAccount) {
    Cluster c;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.json"));
    MtpClientOptions options;
    options.dcId = 2;
    // Keeps each wait for the unreachable DC short, since the log-out below runs into it.
    options.timeout = 1s;
    MtpClient client(c.config, QStringLiteral("hash"), 12345, path, options, korallo::testing::quickTimings(1s));
    runSync(client.connect());
    // Signs the key in directly at the service, which spares the test the code and password steps.
    c.fake.authorise(client.authKey());
    EXPECT_TRUE(runSync(isAuthorized(client)));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
    // Listening stops before the connections are dropped. The other way round, the client could
    // connect again in between and the log-out would get through.
    c.fake.dc(2).stopListening();
    c.fake.dc(2).dropConnections();
    runSync(logOut(client), 20s);
    // The request did not reach the service, yet the key, the salt and the file are cleared on
    // this side.
    EXPECT_EQ(c.fake.logOuts(), 0);
    EXPECT_TRUE(client.authKey().isEmpty());
    EXPECT_EQ(client.serverSalt(), 0);
    EXPECT_FALSE(QFile::exists(path));
    // With no key and no reachable DC the answer is a plain false, not an exception.
    EXPECT_FALSE(runSync(isAuthorized(client), 20s));
    runSync(client.close());
}

TEST(AccountCalls, IsAuthorizedStartsTheUpdatesOnceAndKeepsSeq) {
    Cluster c;
    auto client = c.signedIn();
    // Counts the updates.getState requests that DC 2 has received so far, so each check below sees
    // the total since the start.
    const auto getStates = [&] {
        const auto& rpcs = c.fake.dc(2).rpcs();
        return std::count_if(rpcs.begin(), rpcs.end(),
                             [](const Rpc& r) { return r.id == tg::UpdatesGetStateRequest::kId; });
    };
    // Its own updates.getState, and the loop's.
    EXPECT_TRUE(runSync(isAuthorized(*client)));
    ASSERT_TRUE(waitUntil([&] { return getStates() == 2; }));
    // A condition that stays false turns the wait into a pause of 200 ms with the event loop
    // running. Without it the loop's answer could arrive later and overwrite the seq set by hand
    // on the next line.
    waitUntil([] { return false; }, 200ms); // the loop's answer lands
    client->updates().seq = 77;
    c.fake.dc(2).setUpdatesPts(500);
    EXPECT_TRUE(runSync(isAuthorized(*client)));
    waitUntil([] { return false; }, 200ms);
    // The second call adds one request, its own: 2 + 1 = 3. A second start of the updates loop
    // would have made it 4.
    EXPECT_EQ(getStates(), 3);
    // The answer's pts is taken over, while seq keeps the 77 set by hand.
    EXPECT_EQ(client->updates().pts, 500);
    EXPECT_EQ(client->updates().seq, 77);
    runSync(client->close());
}

// ---- senders and moves ----

TEST(DcSenders, ExportOnceKeepTheKeyAndReuseItAfterARestart) {
    Cluster c;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.json"));
    {
        auto client = c.signedIn(path);
        // The own DC: the main key, a session of its own, nothing exported.
        auto own = runSync(DcMigration::exportToDc(*client, 2));
        EXPECT_EQ(own->authKey(), client->authKey());
        // Two connections may share a key but not a session, because message numbering belongs to
        // the session.
        EXPECT_NE(own->sessionId(), client->sessionId());
        EXPECT_EQ(c.fake.exports(), 0);
        // The one handshake is the main client's; the sender on the own DC took over its key and
        // made none.
        EXPECT_EQ(c.fake.dc(2).handshakesCompleted(), 1);
        runSync(own->close());

        auto first = runSync(DcMigration::exportToDc(*client, 4));
        EXPECT_EQ(c.fake.exports(), 1);
        EXPECT_EQ(c.fake.imports(), 1);
        EXPECT_EQ(c.fake.dc(4).handshakesCompleted(), 1);
        // The client remembers the key under its DC number. The second sender below starts from
        // it, so the counts of exports and handshakes stay at 1.
        EXPECT_EQ(client->persistedKeyFor(4), first->authKey());
        auto second = runSync(DcMigration::exportToDc(*client, 4));
        EXPECT_EQ(second->authKey(), first->authKey());
        EXPECT_EQ(c.fake.exports(), 1);
        EXPECT_EQ(c.fake.dc(4).handshakesCompleted(), 1);
        runSync(first->close());
        runSync(second->close());
        // Closing writes the session, with DC 4's key in it, before the client is destroyed at the
        // end of the block.
        runSync(client->close());
    }
    // After a restart the key comes from the session file.
    auto again = c.makeClient(2, path);
    auto sender = runSync(DcMigration::exportToDc(*again, 4));
    // The counts are still those from before the restart. The stored key therefore needed neither
    // a handshake nor another import to be signed in on DC 4.
    EXPECT_EQ(c.fake.exports(), 1);
    EXPECT_EQ(c.fake.imports(), 1);
    EXPECT_EQ(c.fake.dc(4).handshakesCompleted(), 1);
    // And it works there.
    EXPECT_NE(runSync(sender->invoke(std::make_shared<tg::UpdatesGetStateRequest>())), nullptr);
    runSync(sender->close());
    runSync(again->close());
}

TEST(DcSenders, PoolsGatherAtMostTheWantedSendersOnceForConcurrentCallers) {
    Cluster c;
    auto client = c.signedIn();
    // Both tasks are started before either is awaited, so the second caller arrives while the
    // first is still building its senders.
    auto a = kelpbox::SharedFuture<std::shared_ptr<WorkerPool>>::fromTask(files::buildPool(*client, 4, 16));
    auto b = kelpbox::SharedFuture<std::shared_ptr<WorkerPool>>::fromTask(files::buildPool(*client, 4, 16));
    EXPECT_EQ(kelpbox::testing::runSyncAwait(a, 30s)->clients().size(), 16u);
    EXPECT_EQ(kelpbox::testing::runSyncAwait(b, 30s)->clients().size(), 16u);
    // Both pools share the same 16 senders. Callers that built their own would have left up to 32
    // here and a second export below.
    EXPECT_EQ(client->getSendersFor(4).size(), 16u);
    EXPECT_EQ(c.fake.exports(), 1);
    // On the own DC the client itself comes first.
    auto own = runSync(files::buildPool(*client, 2, 3));
    ASSERT_EQ(own->clients().size(), 3u);
    // The client counts towards the wanted number, so a pool of 3 on its own DC needs two more
    // senders.
    EXPECT_EQ(own->clients()[0], client.get());
    runSync(client->close());
    // Closing the client also lets go of the senders it had gathered for other data centres.
    EXPECT_TRUE(client->getSendersFor(4).empty());
}

TEST(DcSenders, AMoveFailsWaitingRequestsWhichGoOnOnTheNewDc) {
    Cluster c;
    auto client = c.signedIn();
    client->setAuthorized(false); // moved while signing in: nothing to take along
    const std::int64_t oldSession = client->sessionId();
    const QByteArray oldKey = client->authKey();
    // Two requests that DC 2 holds without answering.
    c.fake.addDocument(1, {2, pattern(100)});
    // The answers are held back so that both requests are still waiting when the move begins.
    c.fake.setHoldAnswers(true);
    auto getFile = [&] {
        return kelpbox::SharedFuture<TlObjectPtr>::fromTask(client->invoke(std::make_shared<tg::UploadGetFileRequest>(
            std::static_pointer_cast<const tg::InputFileLocation>(documentLocation(1)), 0)));
    };
    auto r1 = getFile();
    auto r2 = getFile();
    const auto gets = [](const FakeDataCentre& dc) {
        return std::count_if(dc.rpcs().begin(), dc.rpcs().end(),
                             [](const Rpc& r) { return r.id == tg::UploadGetFileRequest::kId; });
    };
    // The move must not start before both requests have arrived, otherwise one could go straight
    // to DC 4 and would not be a failed request sent again.
    ASSERT_TRUE(waitUntil([&] { return gets(c.fake.dc(2)) == 2; }));
    runSync(client->migrateTo(4));
    EXPECT_EQ(client->dcId(), 4);
    EXPECT_NE(client->authKey(), oldKey);
    EXPECT_NE(client->sessionId(), oldSession);
    EXPECT_EQ(c.fake.dc(4).handshakesCompleted(), 1);
    // Failed with "DC migration in progress", both were sent again on DC 4
    // under the new session, where the new key is not signed in.
    EXPECT_THROW(kelpbox::testing::runSyncAwait(r1), TgError);
    EXPECT_THROW(kelpbox::testing::runSyncAwait(r2), TgError);
    // Each request was sent once on either DC: two had reached DC 2 before the move, and the same
    // two reached DC 4 after it.
    EXPECT_EQ(gets(c.fake.dc(4)), 2);
    EXPECT_EQ(gets(c.fake.dc(2)), 2);
    for (const auto& m : c.fake.dc(4).received())
        EXPECT_EQ(m.sessionId, client->sessionId());
    runSync(client->close());
}

// A signed-in client that moves takes its sign-in along: a key made on the
// new DC is signed in there with the authorisation exported from the old
// one before the client moves, and the old key stays the old DC's. When the
// sign-in cannot be carried, the client stays where it was.
TEST(DcSenders, ASignedInClientTakesItsSignInAlongOrStays) {
    Cluster c;
    auto client = c.signedIn();
    const QByteArray oldKey = client->authKey();

    // The fault answers the first import alone. The first move therefore fails after its export,
    // and the second one below gets through.
    c.fake.fault(tg::AuthImportAuthorizationRequest::kId, FakeCluster::RpcFault::error(400, "AUTH_BYTES_INVALID"));
    EXPECT_THROW(runSync(client->migrateTo(4)), TgError);
    EXPECT_EQ(client->dcId(), 2);
    EXPECT_EQ(client->authKey(), oldKey);
    // The old key is not just still in place, it also still works on DC 2 after the failed move.
    EXPECT_TRUE(runSync(client->invoke(std::make_shared<tg::UpdatesGetStateRequest>())));

    runSync(client->migrateTo(4));
    EXPECT_EQ(client->dcId(), 4);
    EXPECT_NE(client->authKey(), oldKey);
    // Each attempt to move asks for its own export, so the failed one counts as well: 1 + 1 = 2.
    EXPECT_EQ(c.fake.exports(), 2);
    EXPECT_EQ(c.fake.imports(), 1) << "the refused import never reached the service's books";
    EXPECT_TRUE(runSync(client->invoke(std::make_shared<tg::UpdatesGetStateRequest>()))) << "signed in on DC 4";
    // Both keys are remembered under their own data centres, so the old one can serve senders on
    // DC 2 later.
    EXPECT_EQ(client->persistedKeyFor(2), oldKey);
    EXPECT_EQ(client->persistedKeyFor(4), client->authKey());
    runSync(client->close());
}

TEST(DcSenders, AccountMovesAreFollowedFiveTimesPerCall) {
    Cluster c;
    // Without this the call could be refused for the missing sign-in instead of being sent to
    // another DC.
    c.fake.requireSignIn = false;
    // Each DC points to the other, 2 to 4 and 4 to 2, so the call would go round without end if
    // nothing counted its moves.
    for (int dc : {2, 4}) {
        c.fake.dc(dc).serveSessions([dc](FakeDcConnection& conn, const Rpc& rpc) {
            conn.replyRpcError(rpc.msgId, 303, "USER_MIGRATE_" + QByteArray::number(dc == 2 ? 4 : 2));
        });
    }
    auto client = c.makeClient(2);
    try {
        runSync(client->invoke(std::make_shared<tg::MessagesGetDialogsRequest>(10)), 20s);
        FAIL();
    } catch (const kelpbox::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("DC migration depth exceeded (target DC 2)"));
    }
    // The client went 2, 4, 2, 4, 2, 4. These are five moves, and the sixth answer, pointing to DC
    // 2 again, is refused, which leaves it on DC 4.
    EXPECT_EQ(client->dcId(), 4);
    // One handshake for the first connection and one for each of the five moves make 6, three on
    // either DC.
    EXPECT_EQ(c.fake.dc(2).handshakesCompleted() + c.fake.dc(4).handshakesCompleted(), 6);
    runSync(client->close());
}

// ---- upload ----

struct UploadCase {
    std::int64_t size;
    // The file size divided by 524288 and rounded up: 10485760 gives exactly 20 parts, and one
    // byte more gives 21.
    int parts;
    // True from the first byte above 10485760; a file of exactly that size still goes the small
    // way.
    bool big;
    // How many connections carried parts of the file. The 8 parts of 4 MiB go through one, the 20
    // parts of 10 MiB through 16.
    std::size_t connections;
};

TEST(Upload, PartsMethodsAndSendersByFileSize) {
    const UploadCase cases[] = {
        {10485760, 20, false, 16},
        {10485761, 21, true, 16},
        {4194304, 8, false, 1},
        {1000, 1, false, 1},
    };
    Cluster c;
    auto client = c.signedIn();
    QTemporaryDir dir;
    for (const UploadCase& k : cases) {
        SCOPED_TRACE(k.size);
        const QString path = writeFile(dir, QString::number(k.size), k.size);
        const QByteArray bytes = pattern(k.size);
        std::int64_t lastSent = 0;
        const TlObjectPtr result = runSync(
            files::uploadFile(*client, path, QStringLiteral("n.bin"),
                              [&](std::int64_t sent, std::int64_t total) {
                                  EXPECT_EQ(total, k.size);
                                  lastSent = sent;
                              },
                              quickTransfers()),
            30s);
        // The last progress report must reach the full size, although parts sent side by side may
        // finish in another order.
        EXPECT_EQ(lastSent, k.size);
        std::int64_t fileId = 0;
        if (k.big) {
            const auto* in = dynamic_cast<const tg::InputFileBig*>(result.get());
            ASSERT_NE(in, nullptr);
            EXPECT_EQ(in->parts, k.parts);
            fileId = in->id;
        } else {
            const auto* in = dynamic_cast<const tg::InputFileObj*>(result.get());
            ASSERT_NE(in, nullptr);
            EXPECT_EQ(in->parts, k.parts);
            // The checksum covers the whole file and belongs to the small form; InputFileBig has
            // no field for it.
            EXPECT_EQ(in->md5Checksum,
                      QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
            fileId = in->id;
        }
        const auto* stored = c.fake.upload(fileId);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->big, k.big);
        if (k.big) {
            EXPECT_EQ(stored->totalParts, k.parts);
        }
        EXPECT_EQ(stored->parts.size(), k.parts);
        EXPECT_EQ(std::size_t(stored->connections.size()), k.connections);
        QByteArray joined;
        for (const QByteArray& p : stored->parts)
            joined += p;
        // The joined parts equal the file, so none was lost, swapped or cut at a wrong place.
        EXPECT_EQ(joined, bytes);
    }
    runSync(client->close());
}

TEST(Upload, TooManyPartsIsRefusedBeforeAnyRequest) {
    Cluster c;
    auto client = c.signedIn();
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("huge")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4000 parts of 524288 bytes are 2097152000. The one byte more makes part 4001 necessary, the
    // first count that is refused.
    ASSERT_TRUE(f.resize(2097152001)); // sparse
    f.close();
    try {
        runSync(files::uploadFile(*client, f.fileName(), QStringLiteral("huge")));
        FAIL();
    } catch (const kelpbox::ArgumentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("File too large: 4001 parts > 4000. Use a larger chunkSize."));
    }
    // The number of parts follows from the file size alone, so the refusal comes before anything
    // is sent.
    EXPECT_EQ(c.fake.partRequests(), 0);
    runSync(client->close());
}

TEST(Upload, FloodWaitDelaysOnePartAndOtherErrorsFailAfterTheQueueDrains) {
    Cluster c;
    auto client = c.signedIn();
    QTemporaryDir dir;
    // 24 parts are 12 MiB, enough for the big form and for several senders, so the other parts can
    // go on while one is held up.
    const QString path = writeFile(dir, QStringLiteral("f"), 24 * kChunk);

    c.fake.floodOnPart[3] = 2;
    const TlObjectPtr ok = runSync(files::uploadFile(*client, path, QStringLiteral("f"), {}, quickTransfers()), 30s);
    EXPECT_EQ(c.fake.partRequests(), 25); // part 3 twice
    EXPECT_NE(dynamic_cast<const tg::InputFileBig*>(ok.get()), nullptr);

    // This error is not one to wait out: part 2 is not sent again, so the second upload adds
    // exactly 24 requests.
    c.fake.failPart[2] = "FILE_PART_SIZE_INVALID";
    try {
        runSync(files::uploadFile(*client, path, QStringLiteral("f"), {}, quickTransfers()), 30s);
        FAIL();
    } catch (const TgError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("FILE_PART_SIZE_INVALID"));
    }
    // Every other part was still sent.
    EXPECT_EQ(c.fake.partRequests(), 25 + 24);
    runSync(client->close());
}

// A part answered as if the account had moved: file transfers move no
// client, so the part goes again on its own DC and every sender stays there,
// signed in, for the uploads that follow.
TEST(Upload, AnAccountMoveAnsweredToAPartMovesNoSender) {
    for (const char* move : {"USER_MIGRATE_4", "PHONE_MIGRATE_4", "NETWORK_MIGRATE_4"}) {
        SCOPED_TRACE(move);
        Cluster c;
        auto client = c.signedIn();
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("f"), 24 * kChunk);
        // One save request gets the error, and the others are answered as usual. The 24 stored
        // parts below show that the refused part was sent again.
        c.fake.fault(tg::UploadSaveBigFilePartRequest::kId, FakeCluster::RpcFault::error(303, move));
        // Several uploads follow each other, because a sender that had wrongly moved would stay in
        // the pool and harm the later ones.
        for (int upload = 0; upload < 4; ++upload) {
            SCOPED_TRACE(upload);
            const TlObjectPtr file =
                runSync(files::uploadFile(*client, path, QStringLiteral("f"), {}, quickTransfers()), 30s);
            const auto* big = dynamic_cast<const tg::InputFileBig*>(file.get());
            ASSERT_NE(big, nullptr);
            EXPECT_EQ(c.fake.upload(big->id)->parts.size(), 24);
        }
        // Shows that the fault was really used; otherwise the test would pass without having met a
        // move.
        EXPECT_EQ(c.fake.faultsLeft(), 0);
        EXPECT_EQ(client->dcId(), 2);
        for (const auto& sender : client->getSendersFor(2))
            EXPECT_EQ(sender->dcId(), 2);
        EXPECT_EQ(c.fake.dc(4).handshakesCompleted(), 0) << "nothing went to DC 4";
        runSync(client->close());
    }
}

// The account moves to another data centre while a large upload runs on the
// client and its senders, and the client follows it before the last part
// is stored. A file's parts are of use only on the DC that takes its send:
// every part goes again to the new one under a new file id, none is left
// split between the two.
TEST(Upload, TheAccountMovingMidUploadSendsEveryPartAgainWhereTheClientWent) {
    Cluster c;
    korallo::testing::FakeChannels channels(c.fake, 2);
    auto client = c.signedIn();
    QTemporaryDir dir;
    const std::int64_t size = 24 * kChunk;
    const QString path = writeFile(dir, QStringLiteral("f"), size);
    // Keeps the hook already in place, so the one below can pass requests on to it and it can be
    // put back at the end.
    const auto served = c.fake.beforeSignIn;
    int parts = 0;
    std::optional<kelpbox::SharedFuture<TlObjectPtr>> followed;
    c.fake.beforeSignIn = [&](int dcId, FakeDcConnection& conn, const Rpc& rpc) {
        // The counter rises for part requests alone, since && stops before it for others. It
        // equals 3 once, so the account moves once, with the upload under way.
        if (rpc.id == tg::UploadSaveBigFilePartRequest::kId && ++parts == 3) {
            channels.moveAccount(4);
            // Any call of the account's now meets the move, and the client follows it.
            followed = kelpbox::SharedFuture<TlObjectPtr>::fromTask(
                client->invoke(std::make_shared<tg::MessagesGetDialogsRequest>(10)));
        }
        // The old DC answers slowly until the client has moved: the upload is still under way then.
        if (rpc.id == tg::UploadSaveBigFilePartRequest::kId && followed && dcId == 2 && client->dcId() == 2)
            conn.holdReply(rpc.msgId, 300ms);
        // If no hook was set before, this gives false.
        return served && served(dcId, conn, rpc);
    };
    const TlObjectPtr file = runSync(files::uploadFile(*client, path, QStringLiteral("f"), {}, quickTransfers()), 30s);
    ASSERT_TRUE(followed);
    // The call that led the client to DC 4 has to finish before the hook is taken away, and a
    // failure in it shows up here.
    kelpbox::testing::runSyncAwait(*followed, 30s);
    // The hook refers to local variables that are destroyed before the cluster is, so it is
    // removed before the client closes.
    c.fake.beforeSignIn = served;
    EXPECT_EQ(client->dcId(), 4);
    const auto* big = dynamic_cast<const tg::InputFileBig*>(file.get());
    ASSERT_NE(big, nullptr);
    // Looks for the returned file id on DC 2. The parts stored there earlier had another id, so
    // nothing may be found.
    EXPECT_EQ(c.fake.upload(2, big->id), nullptr) << "a part of the file went to the old DC";
    const auto* stored = c.fake.upload(4, big->id);
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->parts.size(), 24);
    QByteArray joined;
    for (const QByteArray& part : stored->parts)
        joined += part;
    EXPECT_TRUE(joined == pattern(size));
    runSync(client->close());
}

TEST(Upload, WithNoSendersPossibleTheClientCarriesItAlone) {
    Cluster c;
    auto client = c.signedIn();
    // Connects the client while DC 2 still listens. This connection survives the next line, and
    // just new ones are refused.
    ASSERT_TRUE(runSync(client->invoke(std::make_shared<tg::UpdatesGetStateRequest>())));
    c.fake.dc(2).stopListening();
    QTemporaryDir dir;
    // 21 parts make a big file, which would normally gather senders, so the client has to manage
    // without those it asks for.
    const QString path = writeFile(dir, QStringLiteral("f"), 21 * kChunk);
    const TlObjectPtr result = runSync(files::uploadFile(*client, path, QStringLiteral("f"), {}, quickTransfers()), 30s);
    const auto* in = dynamic_cast<const tg::InputFileBig*>(result.get());
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(client->getSendersFor(2).empty());
    EXPECT_EQ(c.fake.upload(in->id)->connections.size(), 1);
    runSync(client->close());
}

// ---- download ----

struct SizingCase {
    std::int64_t size;     // stored bytes
    std::int64_t declared; // size given to the stream (0: unknown)
    // Whether the client gathers senders for the download. The declared size decides: up to 8
    // chunks, or an unknown size, is read in sequence.
    bool parallel;
    std::int64_t answered = -1; // bytes the download answers; -1: all that is stored
};

TEST(Download, SequentialOrParallelBySize) {
    const SizingCase cases[] = {
        {3 * kChunk + 17, 0, false},
        {8 * kChunk, 8 * kChunk, false},
        {8 * kChunk + 1, 8 * kChunk + 1, true},
        {2 * kChunk, 0, false}, // ends at the empty chunk after the last full one
        // A size given wrong: the file ends early, or goes on past it to the
        // end of the chunk that reaches it.
        {2 * kChunk + 3, 4 * kChunk, false},
        {9 * kChunk + 40, 12 * kChunk, true},
        {3 * kChunk, kChunk + 5, false, 2 * kChunk},
        {12 * kChunk, 9 * kChunk - 8, true, 9 * kChunk},
    };
    Cluster c;
    auto client = c.signedIn();
    std::int64_t id = 10;
    for (const SizingCase& k : cases) {
        SCOPED_TRACE(k.size);
        c.fake.addDocument(++id, {2, pattern(k.size)});
        // Earlier rows may already have gathered senders. A sequential download is therefore
        // compared with the count before it, not with zero.
        const auto before = client->getSendersFor(2).size();
        const QByteArray got = runSync(files::downloadFile(*client, documentLocation(id), 0, {}, k.declared,
                                                           quickTransfers()),
                                       30s);
        // A wrong size counts in whole chunks. With kChunk + 5 declared, the second chunk is the
        // last one fetched, so 2 * kChunk bytes come back of the 3 * kChunk stored.
        EXPECT_EQ(got, pattern(k.size).first(k.answered < 0 ? k.size : k.answered));
        if (k.parallel)
            EXPECT_EQ(client->getSendersFor(2).size(), 15u);
        else
            EXPECT_EQ(client->getSendersFor(2).size(), before);
    }
    runSync(client->close());
}

TEST(Download, Ranges) {
    Cluster c;
    auto client = c.signedIn();
    const QByteArray bytes = pattern(3 * kChunk + 100);
    c.fake.addDocument(1, {2, bytes});
    // The end is the fourth argument and the start the sixth, behind the refresher. Here both are
    // 100, and an empty range is refused as an error.
    try {
        runSync(files::downloadRange(*client, documentLocation(1), 0, 100, {}, 100));
        FAIL();
    } catch (const kelpbox::ArgumentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("bad range [100,100)"));
    }
    struct RangeCase {
        std::int64_t start, end;
        QList<std::int64_t> offsets;
    };
    // Requests begin at chunk borders. The range 524300 to 524310 lies in the chunk at 524288, so
    // that one is fetched and its bytes 12 to 21 are returned.
    const RangeCase cases[] = {
        {524300, 524310, {524288}},
        {0, 3 * kChunk + 100, {0, kChunk, 2 * kChunk, 3 * kChunk}},
        {kChunk - 5, kChunk + 5, {0, kChunk}},
        {4 * kChunk, 5 * kChunk, {4 * kChunk}}, // past the end
    };
    for (const RangeCase& k : cases) {
        SCOPED_TRACE(k.start);
        // The service's list grows over the whole test; the count taken here separates the
        // requests of this range from the earlier ones.
        const int before = int(c.fake.getFileOffsets(2).size());
        const QByteArray got =
            runSync(files::downloadRange(*client, documentLocation(1), 0, k.end, {}, k.start, quickTransfers()));
        // mid() past the end of the data gives an empty array. The last row thus expects no bytes,
        // though one request is still made to find that out.
        EXPECT_EQ(got, bytes.mid(k.start, k.end - k.start));
        QList<std::int64_t> offsets = c.fake.getFileOffsets(2).mid(before);
        // Chunks may be asked for side by side and arrive in any order, so the offsets are sorted
        // before they are compared.
        std::sort(offsets.begin(), offsets.end());
        EXPECT_EQ(offsets, k.offsets);
    }
    runSync(client->close());
}

TEST(Download, FileMigrationAndExpiredReferencesAreFollowedABoundedNumberOfTimes) {
    Cluster c;
    auto client = c.signedIn();
    const QByteArray bytes = pattern(2 * kChunk + 9);
    // The document lives on DC 4 and accepts just the reference "ref-2". The first download starts
    // on DC 2 without it and has to get past both obstacles.
    FakeCluster::Document doc{4, bytes};
    doc.fileReference = QByteArrayLiteral("ref-2");
    c.fake.addDocument(1, doc);
    int refreshes = 0;
    LocationRefresher refresher = [&](TlObjectPtr) -> QCoro::Task<TlObjectPtr> {
        ++refreshes;
        co_return documentLocation(1, QByteArrayLiteral("ref-2"));
    };
    // Asked on DC 2, the file lives on DC 4 and the first reference is stale.
    EXPECT_EQ(runSync(files::downloadFile(*client, documentLocation(1), 2, refresher, 0, quickTransfers())), bytes);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(client->dcId(), 2); // the main client stays where it is signed in
    // One export was enough: the senders on DC 4 fetch the file while the main client keeps its
    // own sign-in.
    EXPECT_EQ(c.fake.exports(), 1);
    EXPECT_EQ(runSync(files::downloadRange(*client, documentLocation(1), 2, 20, refresher, 10, quickTransfers())),
              bytes.mid(10, 10));
    // In parallel, chunks already sent to DC 2 follow the first one to DC 4.
    const QByteArray many = pattern(12 * kChunk + 5);
    c.fake.addDocument(2, {4, many});
    EXPECT_EQ(runSync(files::downloadFile(*client, documentLocation(2), 2, {}, many.size(), quickTransfers()), 30s),
              many);
    EXPECT_EQ(runSync(files::downloadRange(*client, documentLocation(2), 2, many.size(), {}, 7, quickTransfers()),
                      30s),
              many.mid(7));

    // A refresher that keeps answering a stale reference gives up.
    LocationRefresher stale = [](TlObjectPtr l) -> QCoro::Task<TlObjectPtr> { co_return l; };
    // Takes the count before the download, because the refusals from earlier in this test are in
    // it too.
    const int refused = c.fake.refusedReferences();
    EXPECT_THROW(runSync(files::downloadFile(*client, documentLocation(1), 4, stale, 0, quickTransfers())), TgError);
    // The first attempt and kRedirectLimit repeats are each refused, which gives the limit plus
    // one.
    EXPECT_EQ(c.fake.refusedReferences() - refused, files::kRedirectLimit + 1);
    // Without a refresher the expired reference fails at once.
    EXPECT_THROW(runSync(files::downloadFile(*client, documentLocation(1), 4, {}, 0, quickTransfers())), TgError);
    runSync(client->close());
}

TEST(Download, ARejectedPerDcKeyIsAuthorisedAgainOnce) {
    Cluster c;
    auto client = c.signedIn();
    c.fake.addDocument(1, {4, pattern(1000)});
    EXPECT_EQ(runSync(files::downloadFile(*client, documentLocation(1), 4, {}, 1000, quickTransfers())),
              pattern(1000));
    // The download above has just stored a key for DC 4, so there is a value to read. It is
    // copied, to be compared with its successor.
    const QByteArray key = *client->persistedKeyFor(4);
    // The service forgets the sign-in, while the client and its sender still hold the key and
    // learn of it at the next request.
    c.fake.revoke(key);
    EXPECT_EQ(runSync(files::downloadFile(*client, documentLocation(1), 4, {}, 1000, quickTransfers())),
              pattern(1000));
    // One export for the first download and one for the renewal make 2.
    EXPECT_EQ(c.fake.exports(), 2);
    const QByteArray second = *client->persistedKeyFor(4);
    EXPECT_NE(second, key);

    // Many chunks refused at once share one renewal.
    const QByteArray bytes = pattern(12 * kChunk);
    c.fake.addDocument(2, {4, bytes});
    c.fake.revoke(second);
    EXPECT_EQ(runSync(files::downloadRange(*client, documentLocation(2), 4, 12 * kChunk, {}, 0, quickTransfers()),
                      30s),
              bytes);
    // Just one more export for all 12 chunks. Had each refused chunk renewed the key by itself,
    // the count would be well above 3.
    EXPECT_EQ(c.fake.exports(), 3);
    // Refused again after its renewal, a call gives up.
    c.fake.revoke(*client->persistedKeyFor(4));
    // From here an import no longer signs the key in. The renewal goes through, but the repeated
    // request is refused again.
    c.fake.signInImports = false;
    EXPECT_THROW(runSync(files::downloadRange(*client, documentLocation(1), 4, 1000, {}, 0, quickTransfers())),
                 TgError);
    // One renewal was tried and no second one, so the call ends with the error and does not go
    // round.
    EXPECT_EQ(c.fake.exports(), 4);
    runSync(client->close());
}

TEST(Download, AClosedSenderFailsARangeAtOnce) {
    Cluster c;
    auto client = c.signedIn();
    c.fake.addDocument(1, {4, pattern(1000)});
    // A pool of one puts a single sender on DC 4. It is then closed by hand but stays in the
    // client's list, where the download finds it.
    runSync(files::buildPool(*client, 4, 1));
    runSync(client->getSendersFor(4).front()->close());
    try {
        runSync(files::downloadRange(*client, documentLocation(1), 4, 10, {}, 0, quickTransfers()));
        FAIL();
    } catch (const kelpbox::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Client is closed"));
    }
    // No request reached DC 4: the closed sender fails the call before anything is sent, and no
    // other takes its place.
    EXPECT_TRUE(c.fake.getFileOffsets(4).isEmpty());
    runSync(client->close());
}

TEST(Download, CdnChunksAreDecryptedAndCheckedAgainstTheirHashes) {
    // The last four bytes become the offset divided by 16, highest byte first: 1048576 / 16 =
    // 65536, or 00 01 00 00. The other twelve stay as they were, which the next line checks.
    EXPECT_EQ(files::cdnChunkIv(QByteArray(16, char(0xaa)), 1048576).right(4), QByteArray::fromHex("00010000"));
    EXPECT_EQ(files::cdnChunkIv(QByteArray(16, char(0xaa)), 0).left(12), QByteArray(12, char(0xaa)));

    Cluster c(5);
    auto client = c.signedIn();
    // Three full chunks and 4000 bytes more make four chunks to fetch, the last one short.
    const QByteArray bytes = pattern(3 * kChunk + 4000);
    FakeCluster::Document doc{2, bytes};
    doc.viaCdn = true;
    doc.reuploadFirst = true;
    doc.corruptFirst = true;
    c.fake.addDocument(1, doc);
    // The file comes back whole although its first answers ask for a reupload and carry a damaged
    // chunk, so both were put right on the way.
    EXPECT_EQ(runSync(files::downloadFile(*client, documentLocation(1), 0, {}, 0, quickTransfers()), 30s), bytes);
    EXPECT_EQ(c.fake.cdnReuploads(), 1);
    // Four chunks plus the corrupted one fetched again.
    EXPECT_EQ(c.fake.cdnHashRequests(), 5);

    // A piece cut short by the chunk's end is not checked; a whole one is.
    const QByteArray chunk = pattern(1000);
    auto hash = [](std::int64_t offset, int limit, QByteArray h) {
        auto fh = std::make_shared<tg::FileHashObj>();
        fh->offset = offset;
        fh->limit = limit;
        fh->hash = std::move(h);
        return TlObjectPtr(fh);
    };
    // The piece from 900 would end at 1100, beyond the 1000 bytes of the chunk. Its hash is wrong,
    // yet nothing is thrown, so it was not compared.
    EXPECT_NO_THROW(files::checkCdnHashes(chunk, 0, {hash(900, 200, QByteArray(32, 0))}));
    EXPECT_THROW(files::checkCdnHashes(chunk, 0, {hash(100, 200, QByteArray(32, 0))}), kelpbox::StateError);
    EXPECT_NO_THROW(files::checkCdnHashes(
        chunk, 0, {hash(100, 200, QCryptographicHash::hash(chunk.mid(100, 200), QCryptographicHash::Sha256))}));
    runSync(client->close());
}

TEST(Download, TheParallelWindowBoundsWhatIsInFlightAndFilesAppearOnlyWhenComplete) {
    Cluster c;
    auto client = c.signedIn();
    // 100 chunks are more than the 64 allowed at once, so the limit checked below can really be
    // reached.
    const std::int64_t size = 100 * kChunk;
    c.fake.keepUploadBytes = false;
    c.fake.addDocument(1, {2, pattern(size)});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.bin"));
    std::int64_t seen = 0;
    EXPECT_EQ(runSync(files::downloadToFile(*client, documentLocation(1), path, 0,
                                            [&](std::int64_t done, std::int64_t) { seen = done; }, {}, size,
                                            quickTransfers()),
                      60s),
              path);
    // The last report gives the full size, so the progress does not stop short of the end.
    EXPECT_EQ(seen, size);
    EXPECT_LE(c.fake.maxGetFileInFlight(), 64);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), pattern(size));
    f.close();

    // A download that fails leaves nothing at its path.
    const QString failed = dir.filePath(QStringLiteral("failed.bin"));
    // No document 99 was added, so the service refuses it. The error must come out after the
    // unfinished file has been cleared away.
    EXPECT_THROW(runSync(files::downloadToFile(*client, documentLocation(99), failed, 0, {}, {}, size,
                                               quickTransfers())),
                 TgError);
    EXPECT_FALSE(QFile::exists(failed));
    // The listing holds the finished file alone, so no partly written file is left under another
    // name either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.bin")});
    runSync(client->close());
}

TEST(Download, AStreamDroppedMidwayLeavesNothingRunningAgainstAGoneClient) {
    Cluster c;
    auto client = c.signedIn();
    // 40 chunks are enough for a parallel download, so other fetches are likely to be under way
    // when the first chunk is handed out.
    c.fake.addDocument(1, {2, pattern(40 * kChunk)});
    {
        // The stream is destroyed at the end of this block after one chunk, without having been
        // read to its end.
        auto stream = files::downloadStream(*client, documentLocation(1), 0, {}, {}, 40 * kChunk, quickTransfers());
        // The coroutine reaches the stream through the lambda's capture. The lambda therefore has
        // a name and outlives the run; a temporary one could be gone before the coroutine resumes.
        auto first = [&]() -> QCoro::Task<QByteArray> { co_return *co_await stream.begin(); };
        EXPECT_EQ(runSync(first()), pattern(kChunk));
    }
    runSync(client->close());
    // Destroys the client itself, not just its connection, so that a fetch left running would have
    // nothing valid to refer to.
    client.reset();
    // The fetches still under way run to their end here; one that touched
    // the gone client would fault (reliably so under a sanitizer).
    waitUntil([] { return false; }, 300ms);
    SUCCEED();
}

} // namespace
} // namespace korallo
