// The account road when the loopback data centres misbehave: answers lost
// after the service acted (a sign-in, the storage channel's creation, a
// sent part) or never given, references that expire while a part comes in
// parallel chunks, an empty file, a data centre that has forgotten the key
// or loses keys faster than new ones may be made, the account's data centre
// moving, and waits Telegram asks for.
#include "data/account/account_sign_in_state.h"
#include "data/account/account_storage_backend.h"
#include "data/account/telegram_account_auth.h"
#include "data/platform/fake_secure_store.h"
#include "data/repository/telegram_file_repository.h"

#include "base/virtual_clock.h"

#include "korallo/tg/tl_requests.h"
#include "models/telegram_exceptions.h"
#include "support/fake_dc/fake_channels.h"
#include "support/fake_dc/loopback_account.h"
#include "support/run_sync.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;
using korallo::testing::FakeChannels;
using korallo::testing::FakeCluster;
using RpcFault = FakeCluster::RpcFault;
namespace tg = korallo::tg;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kChunk = 524288;
const QString kStorageTitle = QStringLiteral("Kelpbox Storage");

class AccountFaults : public ::testing::Test {
protected:
    AccountFaults() : cluster({1, 2}), channels(cluster, 1), clients(loopbackClients(cluster, keys)) {}
    ~AccountFaults() override {
        if (backend)
            runSync(backend->close(), kWait);
        if (auth)
            runSync(auth->dispose(), kWait);
    }

    std::shared_ptr<TelegramAccountAuth> startSignIn(Sleeper* sleeper = &SystemClock::instance()) {
        const QString support = dir.path();
        auth = TelegramAccountAuth::create(testCredentials().apiId, testCredentials().apiHash,
                                           {clients, [support] { return support; }, sleeper});
        EXPECT_EQ(runSync(auth->sendCode(cluster.phone), kWait), AccountSignInStep::codeSent);
        return auth;
    }

    void openDrive(std::chrono::seconds requestTimeout = AccountStorageBackend::Options().requestTimeout) {
        startSignIn();
        EXPECT_EQ(runSync(auth->submitCode(cluster.code), kWait), AccountSignInStep::done);
        session = runSync(auth->finish(), kWait);
        runSync(auth->dispose(), kWait);
        auth.reset();
        AccountStorageBackend::Options options = driveOptions();
        options.requestTimeout = requestTimeout;
        backend = std::make_shared<AccountStorageBackend>(options);
    }

    // The options of a back end on the signed-in drive.
    AccountStorageBackend::Options driveOptions() const {
        AccountStorageBackend::Options options;
        options.sessionPath = accountSessionPath(dir.path());
        options.chatId = session.chatId;
        options.channelAccessHash = session.channelAccessHash.value_or(0);
        options.credentials = testCredentials();
        options.clients = clients;
        return options;
    }

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        return path;
    }
    const FakeChannels::Channel& storage() const { return *channels.channel(session.chatId); }

    // Downloads `part` while the sixth chunk asked of DC `dc` meets `loss`
    // (keys forgotten, the connection dropped): the download ends with the
    // session, in words.
    void expectSessionEndAtTheSixthChunk(const StoredPart& part, const QString& target, int dc,
                                         const std::function<void(korallo::testing::FakeDcConnection&)>& loss) {
        const auto served = cluster.beforeSignIn;
        int chunks = 0;
        cluster.beforeSignIn = [&](int dcId, korallo::testing::FakeDcConnection& c, const korallo::testing::Rpc& rpc) {
            if (dcId == dc && rpc.id == tg::UploadGetFileRequest::kId && ++chunks == 6) {
                loss(c);
                return true;
            }
            return served && served(dcId, c, rpc);
        };
        std::optional<TelegramApiException> ended;
        try {
            ended = failureOf<TelegramApiException>(backend->downloadPart(part, target, {}), kWait);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "ended with " << e.what() << ", not the session's end";
        }
        cluster.beforeSignIn = served;
        ASSERT_TRUE(ended) << "the download went on without its sign-in";
        EXPECT_EQ(ended->kind(), FailureKind::sessionEnded);
        EXPECT_EQ(ended->description(), QStringLiteral("Telegram ended this session. Sign in again."));
    }

    FakeCluster cluster;
    FakeChannels channels;
    QTemporaryDir dir;
    std::shared_ptr<FakeSecureStore> keys = std::make_shared<FakeSecureStore>();
    MtpApiFactory clients;
    std::shared_ptr<TelegramAccountAuth> auth;
    TelegramSession session;
    std::shared_ptr<AccountStorageBackend> backend;
};

// The code was spent and the session signed in, but the answer was lost:
// the sign-in goes on instead of ending as "code expired".
TEST_F(AccountFaults, ASignInWhoseAnswerWasLostIsDone) {
    startSignIn();
    cluster.fault(tg::AuthSignInRequest::kId, RpcFault::loseReply());
    EXPECT_EQ(runSync(auth->submitCode(cluster.code), kWait), AccountSignInStep::done);
    EXPECT_EQ(cluster.faultsLeft(), 0);
    // Submitting the spent code again says the same.
    EXPECT_EQ(runSync(auth->submitCode(cluster.code), kWait), AccountSignInStep::done);
}

// The channel was made but the answer was lost: it is found, not made twice.
TEST_F(AccountFaults, AStorageChannelWhoseCreationLostItsAnswerIsMadeOnce) {
    startSignIn();
    EXPECT_EQ(runSync(auth->submitCode(cluster.code), kWait), AccountSignInStep::done);
    cluster.fault(tg::ChannelsCreateChannelRequest::kId, RpcFault::loseReply());
    const TelegramSession made = runSync(auth->finish(), kWait);
    const auto own = channels.ownChannels(kStorageTitle);
    ASSERT_EQ(own.size(), 1);
    EXPECT_EQ(made.chatId, own.first()->id);
    EXPECT_EQ(made.channelAccessHash, own.first()->accessHash);
}

// A part whose send lost its answer is sent again under the same random id;
// the service's "duplicate" means it landed: one message, no error.
TEST_F(AccountFaults, APartWhoseSendLostItsAnswerIsStoredOnce) {
    openDrive();
    const QString path = write(QStringLiteral("p"), QByteArray(5000, 'p'));
    cluster.fault(tg::MessagesSendMediaRequest::kId, RpcFault::loseReply());
    const StoredPart part =
        runSync(backend->uploadPart(path, QStringLiteral("kx1;id=a;p=1/1"), QStringLiteral("a.bin")), kWait);
    ASSERT_EQ(storage().messages.size(), 1);
    EXPECT_EQ(part.messageId, storage().messages.firstKey());
    EXPECT_EQ(part.size, 5000);
    EXPECT_EQ(channels.calls(tg::MessagesSendMediaRequest::kId), 2);
}

TEST_F(AccountFaults, AnEmptyFileIsRefusedBeforeAnyCall) {
    openDrive();
    const QString path = write(QStringLiteral("empty"), {});
    const int parts = cluster.partRequests();
    try {
        runSync(backend->uploadPart(path, QStringLiteral("kx1;id=e;p=1/1"), QStringLiteral("e.bin")), kWait);
        FAIL() << "an empty file was stored";
    } catch (const TelegramApiException& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Empty files can't be stored."));
    }
    EXPECT_EQ(cluster.partRequests(), parts);
    EXPECT_EQ(channels.calls(tg::MessagesSendMediaRequest::kId), 0);
}

// A part of ten chunks comes in parallel while its reference keeps expiring:
// every expiry costs one refresh, however many chunks meet it, and a later
// range read goes on with the newest reference.
TEST_F(AccountFaults, ReferencesThatExpireUnderParallelChunksAreRefreshedOncePerExpiry) {
    openDrive();
    QByteArray bytes(10 * kChunk, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 1000);
    const QString path = write(QStringLiteral("big"), bytes);
    const StoredPart part =
        runSync(backend->uploadPart(path, QStringLiteral("kx1;id=b;p=1/1"), QStringLiteral("b.bin")), kWait);
    const std::int64_t document = storage().messages.value(std::int32_t(part.messageId)).documentId;
    EXPECT_EQ(runSync(backend->readRange(part, 10, 20), kWait), bytes.mid(10, 10));

    cluster.document(document).expireEvery = 3;
    cluster.expireReference(document);
    const int lookups = channels.calls(tg::ChannelsGetMessagesRequest::kId);
    const QString target = dir.filePath(QStringLiteral("back"));
    runSync(backend->downloadPart(part, target, {}), kWait);
    QFile back(target);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), bytes);
    // The expiries after 0, 3, 6 and 9 chunks, and the part's own lookup.
    EXPECT_LE(channels.calls(tg::ChannelsGetMessagesRequest::kId) - lookups, 5);

    cluster.document(document).expireEvery = 0;
    const int refused = cluster.refusedReferences();
    EXPECT_EQ(runSync(backend->readRange(part, kChunk, kChunk + 10), kWait), bytes.mid(kChunk, 10));
    EXPECT_EQ(cluster.refusedReferences(), refused);
}

// The account's data centre has lost the key and with it the sign-in: the
// drive says at once that the account must sign in again.
TEST_F(AccountFaults, AForgottenKeyOnTheAccountsDataCentreAsksToSignInAgain) {
    openDrive();
    EXPECT_EQ(runSync(backend->fetchPinnedIndex(), kWait).kind, PinnedMessage::Kind::none);
    cluster.forgetKeys(1);
    try {
        runSync(backend->fetchPinnedIndex(), kWait);
        FAIL() << "the drive went on without its sign-in";
    } catch (const TelegramApiException& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Telegram ended this session. Sign in again."));
        EXPECT_EQ(e.rpcError(), QStringLiteral("AUTH_KEY_UNREGISTERED"));
    }
}

// The account's data centre forgets every key while a part comes down in
// parallel over sixteen connections that share the account's key: the one
// loss makes one new key, however many connections meet it, and the drive
// says what that key meets (the session has ended), never to wait.
TEST_F(AccountFaults, ForgottenKeysUnderAParallelDownloadOnTheAccountsDataCentreEndTheSessionInWords) {
    korallo::MtpClientTimings timings = accountTimings();
    timings.keyRenewals = 1; // the one loss must fit in a budget of one key a minute
    clients = loopbackClients(cluster, keys, timings);
    openDrive();
    const QByteArray bytes(20 * kChunk, 'd');
    const StoredPart part = runSync(
        backend->uploadPart(write(QStringLiteral("d"), bytes), QStringLiteral("kx1;id=d;p=1/1"), QStringLiteral("d.bin")),
        kWait);
    const QString target = dir.filePath(QStringLiteral("back"));
    runSync(backend->downloadPart(part, target, {}), kWait);
    const int keysBefore = cluster.dc(1).handshakesCompleted();

    // The sixth chunk goes to a sender: it meets the loss before the client does.
    expectSessionEndAtTheSixthChunk(part, target, 1, [&](korallo::testing::FakeDcConnection& c) {
        cluster.forgetKeys(1);
        c.sendTransportError(404);
    });
    EXPECT_EQ(cluster.dc(1).handshakesCompleted() - keysBefore, 1) << "one loss, one new key";
}

// The account's data centre loses its keys twice while a part comes down in
// parallel: the service ends the session on the key made for the first loss,
// and the second loss reaches chunks still on their way. The drive says the
// session has ended, never that it is offline.
TEST_F(AccountFaults, TwoKeyLossesOnTheAccountsDataCentreInOneDownloadEndTheSessionInWords) {
    openDrive();
    const QByteArray bytes(20 * kChunk, 't');
    const StoredPart part = runSync(
        backend->uploadPart(write(QStringLiteral("t"), bytes), QStringLiteral("kx1;id=t;p=1/1"), QStringLiteral("t.bin")),
        kWait);
    const QString target = dir.filePath(QStringLiteral("back"));
    runSync(backend->downloadPart(part, target, {}), kWait);

    expectSessionEndAtTheSixthChunk(part, target, 1, [&](korallo::testing::FakeDcConnection& c) {
        cluster.forgetKeys(1);
        c.sendTransportError(404);
        cluster.endSessionThenForgetKeys(1);
    });
}

// The account moves to another data centre while its old one drops every
// connection and loses its keys: the authorisation was exported and the new
// home imports it. The drive's calls, the one that met the move and one made
// meanwhile, are answered at the new home; none ends the session.
TEST_F(AccountFaults, ACallMadeDuringAMoveWhileTheOldHomeLosesItsKeysIsAnsweredAtTheNewHome) {
    openDrive();
    EXPECT_EQ(runSync(backend->fetchPinnedIndex(), kWait).kind, PinnedMessage::Kind::none);
    const int oldHomeKeys = cluster.dc(1).handshakesCompleted();

    const auto served = cluster.beforeSignIn;
    bool struck = false;
    std::optional<SharedFuture<PinnedMessage>> meanwhile;
    cluster.beforeSignIn = [&](int dcId, korallo::testing::FakeDcConnection& c, const korallo::testing::Rpc& rpc) {
        if (dcId == 2 && rpc.id == tg::AuthImportAuthorizationRequest::kId && !struck) {
            struck = true;
            cluster.forgetKeys(1);
            cluster.dc(1).dropConnections();
            c.holdReply(rpc.msgId, 500ms);
            QTimer::singleShot(50, [&] { meanwhile = SharedFuture<PinnedMessage>::fromTask(backend->fetchPinnedIndex()); });
        }
        return served && served(dcId, c, rpc);
    };
    channels.moveAccount(2);
    const auto describe = [](const std::exception& e) { return std::string(e.what()); };
    try {
        EXPECT_EQ(runSync(backend->fetchPinnedIndex(), kWait).kind, PinnedMessage::Kind::none);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the call that met the move failed: " << describe(e);
    }
    ASSERT_TRUE(struck);
    ASSERT_TRUE(waitUntil([&] { return meanwhile.has_value(); }));
    try {
        EXPECT_EQ(runSyncAwait(*meanwhile, kWait).kind, PinnedMessage::Kind::none);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the call made during the move failed: " << describe(e);
    }
    cluster.beforeSignIn = served;
    EXPECT_EQ(cluster.dc(1).handshakesCompleted(), oldHomeKeys) << "a key was made at the old home";
    EXPECT_EQ(runSync(backend->fetchPinnedIndex(), kWait).kind, PinnedMessage::Kind::none);
}

// A part stored on a media data centre comes down in parallel when that
// data centre and the account's own lose their keys at once: the media one
// gets one new key and one export, no chunk of the part is asked of the
// account's data centre, and the drive says the session has ended.
TEST_F(AccountFaults, KeysLostAtOnceOnAMediaAndTheAccountsDataCentreEndTheSessionWithOneMediaKey) {
    openDrive();
    const QByteArray bytes(20 * kChunk, 'm');
    const StoredPart part = runSync(
        backend->uploadPart(write(QStringLiteral("m"), bytes), QStringLiteral("kx1;id=m;p=1/1"), QStringLiteral("m.bin")),
        kWait);
    cluster.document(storage().messages.value(std::int32_t(part.messageId)).documentId).dc = 2;
    const QString target = dir.filePath(QStringLiteral("back"));
    runSync(backend->downloadPart(part, target, {}), kWait);
    const auto calls = [&](int dcId, std::uint32_t method) {
        const auto& rpcs = cluster.dc(dcId).rpcs();
        return std::count_if(rpcs.begin(), rpcs.end(), [&](const korallo::testing::Rpc& r) { return r.id == method; });
    };
    const auto homeChunks = calls(1, tg::UploadGetFileRequest::kId);
    const auto exports = calls(1, tg::AuthExportAuthorizationRequest::kId);
    const int mediaKeys = cluster.dc(2).handshakesCompleted();

    expectSessionEndAtTheSixthChunk(part, target, 2, [&](korallo::testing::FakeDcConnection& c) {
        cluster.forgetKeys(2);
        cluster.forgetKeys(1);
        c.sendTransportError(404);
    });
    EXPECT_EQ(calls(1, tg::UploadGetFileRequest::kId), homeChunks) << "chunks of the part were asked of DC 1";
    EXPECT_EQ(cluster.dc(2).handshakesCompleted() - mediaKeys, 1) << "one loss, one new key";
    EXPECT_EQ(calls(1, tg::AuthExportAuthorizationRequest::kId) - exports, 1) << "one loss, one export";
}

// The data centre turns the drive's calls away for their time, over and
// over: the drive says so in words, never with the client's own names.
TEST_F(AccountFaults, CallsRefusedForTheirTimeOverAndOverEndInWords) {
    openDrive();
    EXPECT_EQ(runSync(backend->fetchPinnedIndex(), kWait).kind, PinnedMessage::Kind::none);
    cluster.fault(tg::ChannelsGetFullChannelRequest::kId, RpcFault::badTime(16), 1000);
    try {
        runSync(backend->fetchPinnedIndex(), kWait);
        FAIL() << "a call refused every time was answered";
    } catch (const TelegramApiException& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Telegram keeps turning this request away. Try again in a while."));
    }
}

// The service makes the part's message but never answers the send: the
// upload ends as an outage at the call's deadline, as often as it is tried
// while the hold lasts, and sent again after it finds that message (its
// random id comes back as a duplicate) instead of making a second, without
// uploading the file again.
TEST_F(AccountFaults, AFinalSendNeverAnsweredFailsAsOfflineAndTheResumedUploadFindsItsMessage) {
    korallo::MtpClientTimings timings = accountTimings();
    timings.invokeDeadline = 3s;
    clients = loopbackClients(cluster, keys, timings);
    openDrive(1s);
    const QString path = write(QStringLiteral("held"), QByteArray(5000, 'h'));
    const QString caption = QStringLiteral("kx1;id=h;p=1/1");
    cluster.fault(tg::MessagesSendMediaRequest::kId, RpcFault::holdReply(std::chrono::hours(1)), 100);
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_THROW(runSync(backend->uploadPart(path, caption, QStringLiteral("h.bin")), kWait),
                     TelegramOfflineException);
    ASSERT_EQ(storage().messages.size(), 1) << "the service made the message";

    cluster.clearFaults();
    const int parts = cluster.partRequests();
    const StoredPart part = runSync(backend->uploadPart(path, caption, QStringLiteral("h.bin")), kWait);
    EXPECT_EQ(storage().messages.size(), 1) << "a second copy was sent";
    EXPECT_EQ(part.messageId, storage().messages.firstKey());
    EXPECT_EQ(cluster.partRequests(), parts) << "the file went up again";
}

// The data centre takes the drive's calls and never answers them: each call,
// sent again while it may be, ends at its deadline. A sync of a device that holds its drive, and the
// first read of one that has never read it, stop at the first call that did
// and end offline; nothing more goes out.
TEST_F(AccountFaults, ASyncAndAFirstReadOnADataCentreThatNeverAnswersEndAtOneDeadline) {
    korallo::MtpClientTimings timings = accountTimings();
    timings.invokeDeadline = 3s;
    clients = loopbackClients(cluster, keys, timings);
    openDrive(1s);
    // Each device opens the drive afresh; the repository closes its back end.
    runSync(backend->close(), kWait);
    backend.reset();
    AccountStorageBackend::Options options = driveOptions();
    options.requestTimeout = 1s;
    options.callDeadline = timings.invokeDeadline;
    struct Case {
        const char* name;
        const char* folder;
        std::function<QCoro::Task<>(std::shared_ptr<TelegramFileRepository>)> read;
        std::uint32_t first;  // the call that runs out its deadline
        std::uint32_t unsent; // the call the run would make next
    };
    const Case cases[] = {
        {"a sync of a device that holds its drive", "holds",
         [](std::shared_ptr<TelegramFileRepository> repo) { return repo->sync(); }, tg::MessagesGetHistoryRequest::kId,
         tg::ChannelsGetFullChannelRequest::kId},
        {"the first listing of a device that never read it", "fresh",
         [](std::shared_ptr<TelegramFileRepository> repo) -> QCoro::Task<> { co_await repo->getFiles(); },
         tg::ChannelsGetFullChannelRequest::kId, tg::MessagesGetHistoryRequest::kId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(QString::fromLatin1(c.folder));
        TelegramRepositoryEnvironment env;
        env.supportDirectory = [folder] { return folder + QStringLiteral("/support"); };
        env.cacheDirectory = [folder] { return folder + QStringLiteral("/cache"); };
        env.secureStore = std::make_shared<FakeSecureStore>();
        auto repo = TelegramFileRepository::create(std::make_shared<AccountStorageBackend>(options), session.chatId, env);
        if (QLatin1String(c.folder) == QLatin1String("holds")) {
            runSync(repo->createFolder(QStringLiteral("Kept"), std::nullopt), kWait);
            runSync(repo->sync(), kWait);
            runSync(repo->sync(), kWait);
            ASSERT_EQ(repo->syncState().value().status, SyncStatus::synced);
        }
        const int first = channels.calls(c.first);
        const int unsent = channels.calls(c.unsent);
        for (const std::uint32_t method : {c.first, c.unsent})
            cluster.fault(method, RpcFault::holdReply(std::chrono::hours(1)), 100);
        runSync(c.read(repo), kWait);
        EXPECT_EQ(repo->syncState().value().status, SyncStatus::offline);
        EXPECT_GT(channels.calls(c.first), first);
        EXPECT_EQ(channels.calls(c.unsent), unsent) << "a call went out after the first ran out its deadline";
        cluster.clearFaults();
        runSync(repo->dispose(), kWait);
    }
}

// The account's data centre moves while a part is on its way: the client
// carries its sign-in over (exported on the old, imported on the new, once
// however many calls meet the move) and the drive goes on signed in.
TEST_F(AccountFaults, TheAccountsDataCentreMovingMidUploadKeepsTheSession) {
    openDrive();
    const auto served = cluster.beforeSignIn;
    bool moved = false;
    cluster.beforeSignIn = [&](int dcId, korallo::testing::FakeDcConnection& c, const korallo::testing::Rpc& rpc) {
        if (rpc.id == tg::UploadSaveFilePartRequest::kId && !moved) {
            moved = true;
            channels.moveAccount(2);
        }
        return served && served(dcId, c, rpc);
    };
    const int exports = cluster.exports();
    const int imports = cluster.imports();
    const StoredPart part = runSync(backend->uploadPart(write(QStringLiteral("moving"), QByteArray(3 * kChunk, 'm')),
                                                        QStringLiteral("kx1;id=m;p=1/1"), QStringLiteral("m.bin")),
                                    kWait);
    EXPECT_TRUE(moved);
    EXPECT_TRUE(storage().messages.contains(std::int32_t(part.messageId)));
    EXPECT_EQ(cluster.exports() - exports, 1);
    EXPECT_EQ(cluster.imports() - imports, 1);

    channels.moveAccount(1);
    const auto index = SharedFuture<PinnedMessage>::fromTask(backend->fetchPinnedIndex());
    const auto chats = SharedFuture<QList<ChatTarget>>::fromTask(backend->recentChats());
    EXPECT_EQ(runSyncAwait(index, kWait).kind, PinnedMessage::Kind::none);
    runSyncAwait(chats, kWait);
    EXPECT_EQ(cluster.exports() - exports, 2) << "calls that met the move together carried the sign-in once";
    cluster.beforeSignIn = served;
}

// The service keeps saying the parts a send names are missing where it
// went: the part is uploaded again and sent with the same random id a
// bounded number of times, then the send fails as the refusal it is, so the
// upload stays paused, and once the parts are found it lands as one message.
TEST_F(AccountFaults, PartsMissingWhereTheSendWentAreUploadedAgainAFewTimesAtMost) {
    openDrive();
    const QString path = write(QStringLiteral("gone"), QByteArray(3 * kChunk, 'g'));
    const QString caption = QStringLiteral("kx1;id=g;p=1/1");
    cluster.fault(tg::MessagesSendMediaRequest::kId, RpcFault::error(400, "FILE_PART_0_MISSING"), 100);
    const int parts = cluster.partRequests();
    const auto refused = failureOf<TelegramApiException>(backend->uploadPart(path, caption, QStringLiteral("g.bin")),
                                                         kWait);
    ASSERT_TRUE(refused) << "the send went on";
    EXPECT_EQ(refused->kind(), FailureKind::partsMissing);
    EXPECT_EQ(100 - cluster.faultsLeft(), 1 + AccountStorageBackend::kMaxReuploads);
    EXPECT_EQ(cluster.partRequests() - parts, 3 * (1 + AccountStorageBackend::kMaxReuploads));
    EXPECT_TRUE(storage().messages.isEmpty());

    cluster.clearFaults();
    cluster.fault(tg::MessagesSendMediaRequest::kId, RpcFault::error(400, "FILE_PART_2_MISSING"));
    const StoredPart part = runSync(backend->uploadPart(path, caption, QStringLiteral("g.bin")), kWait);
    ASSERT_EQ(storage().messages.size(), 1);
    EXPECT_EQ(part.messageId, storage().messages.firstKey());
    EXPECT_EQ(channels.documentBytes(session.chatId, std::int32_t(part.messageId)), QByteArray(3 * kChunk, 'g'));
}

// A media data centre loses its keys faster than new ones may be made: the
// download says Telegram asks to wait, and how long, instead of "offline".
TEST_F(AccountFaults, KeysLostFasterThanTheyMayBeMadeAskForAWaitNotAnOutage) {
    openDrive();
    const StoredPart part = runSync(backend->uploadPart(write(QStringLiteral("k"), QByteArray(3 * kChunk, 'k')),
                                                        QStringLiteral("kx1;id=k;p=1/1"), QStringLiteral("k.bin")),
                                    kWait);
    cluster.document(storage().messages.value(std::int32_t(part.messageId)).documentId).dc = 2;
    cluster.fault(tg::UploadGetFileRequest::kId, RpcFault::forgetKeys(), 4);
    const auto wait = failureOf<TelegramApiException>(
        backend->downloadPart(part, dir.filePath(QStringLiteral("back")), {}), kWait);
    ASSERT_TRUE(wait) << "the download went on past the rate";
    EXPECT_EQ(wait->kind(), FailureKind::rateLimited);
    ASSERT_TRUE(wait->retryAfter());
    EXPECT_GT(*wait->retryAfter(), 0s);
    EXPECT_LE(*wait->retryAfter(), 60s);
    EXPECT_EQ(wait->description(), QStringLiteral("Telegram asks to wait %1 seconds before connecting again.")
                                        .arg(wait->retryAfter()->count()));
}

// Telegram asks a part to wait five minutes: the failure names the wait.
TEST_F(AccountFaults, ALongWaitIsNamedInTheFailure) {
    openDrive();
    cluster.fault(tg::UploadSaveFilePartRequest::kId, RpcFault::error(420, "FLOOD_WAIT_300"));
    const auto wait = failureOf<TelegramApiException>(
        backend->uploadPart(write(QStringLiteral("w"), QByteArray(5000, 'w')), QStringLiteral("kx1;id=w;p=1/1"),
                            QStringLiteral("w.bin")),
        kWait);
    ASSERT_TRUE(wait) << "the upload went on";
    EXPECT_EQ(wait->kind(), FailureKind::rateLimited);
    EXPECT_EQ(wait->retryAfter(), 300s);
    EXPECT_EQ(failureText(std::make_exception_ptr(*wait)),
              QStringLiteral("A wait of 300 seconds is required before this request can be repeated."));
}

// A wait Telegram asks of any step of sign-in (sending the code, sending it
// again, signing in with it, the two-step password) is shown at once with its
// length, never slept where nothing shows it; the step then goes through.
TEST_F(AccountFaults, AWaitAskedOfAnySignInStepIsShownNotSlept) {
    const struct {
        const char* name;
        std::uint32_t method;
        // The steps before the one asked to wait.
        std::function<void(TelegramAccountAuth&)> before;
        std::function<QCoro::Task<>(TelegramAccountAuth&)> step;
    } steps[] = {
        {"send the code", tg::AuthSendCodeRequest::kId, {},
         [](TelegramAccountAuth& a) -> QCoro::Task<> { co_await a.sendCode(QStringLiteral("+100200300")); }},
        {"send it again", tg::AuthResendCodeRequest::kId,
         [](TelegramAccountAuth& a) { runSync(a.sendCode(QStringLiteral("+100200300")), kWait); },
         [](TelegramAccountAuth& a) -> QCoro::Task<> { co_await a.resendCode(); }},
        {"sign in with the code", tg::AuthSignInRequest::kId,
         [](TelegramAccountAuth& a) { runSync(a.sendCode(QStringLiteral("+100200300")), kWait); },
         [](TelegramAccountAuth& a) -> QCoro::Task<> { co_await a.submitCode(QStringLiteral("12345")); }},
        {"the two-step password", tg::AuthCheckPasswordRequest::kId,
         [](TelegramAccountAuth& a) {
             runSync(a.sendCode(QStringLiteral("+100200300")), kWait);
             EXPECT_EQ(runSync(a.submitCode(QStringLiteral("12345")), kWait), AccountSignInStep::passwordNeeded);
         },
         [](TelegramAccountAuth& a) -> QCoro::Task<> { co_await a.submitPassword(QStringLiteral("kelp")); }},
    };
    cluster.setPassword(QStringLiteral("kelp"));
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        VirtualClock clock;
        clock.setAutoAdvance(true); // a sleep would pass at once, unseen
        const QString support = dir.path();
        auto attempt = TelegramAccountAuth::create(testCredentials().apiId, testCredentials().apiHash,
                                                   {clients, [support] { return support; }, &clock});
        if (s.before)
            s.before(*attempt);
        cluster.fault(s.method, RpcFault::error(420, "FLOOD_WAIT_45"));
        const auto wait = failureOf<TelegramApiException>(s.step(*attempt), kWait);
        EXPECT_TRUE(wait) << "the wait was slept";
        if (wait) {
            EXPECT_EQ(wait->kind(), FailureKind::rateLimited);
            EXPECT_EQ(wait->retryAfter(), 45s);
            EXPECT_EQ(describeSignInError(std::make_exception_ptr(*wait)),
                      QStringLiteral("Too many attempts. Please wait 45 seconds and try again."));
            runSync(s.step(*attempt), kWait);
        }
        EXPECT_EQ(cluster.faultsLeft(), 0);
        runSync(attempt->dispose(), kWait);
    }
}

} // namespace
