// The account road end to end over the loopback data centres: signing in by
// code and two-step password on one device and by QR code on another, a
// drive kept in the account's storage channel through the real repository,
// and signing out.
#include "data/account/account_storage_backend.h"
#include "data/account/korallo_mtp_api.h"
#include "data/account/telegram_account_auth.h"
#include "data/local/stream/local_stream_server.h"
#include "data/platform/fake_secure_store.h"
#include "data/repository/drive_keyring.h"
#include "data/repository/telegram_file_repository.h"
#include "state/drive/file_providers.h"
#include "state/session/account_sign_in_controller.h"
#include "state/session/telegram_providers.h"

#include "base/virtual_clock.h"
#include "korallo/tg/tl_requests.h"
#include "models/telegram_exceptions.h"
#include "data/format_fixtures.h"
#include "support/byte_streams.h"
#include "support/http_range.h"
#include "support/fake_dc/fake_channels.h"
#include "support/fake_dc/fake_cluster.h"
#include "support/run_sync.h"
#include "support/storage/device_environment.h"

#include "support/fake_dc/loopback_account.h"

#include <QEventLoop>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;
using korallo::testing::FakeChannels;
using korallo::testing::FakeCluster;
using namespace std::chrono_literals;

namespace {

// The account lives on DC 1; sign-in starts on DC 2 and is sent there.
constexpr int kAccountDc = 1;
constexpr std::int64_t kPartSize = 1048576;

struct Device {
    Device(FakeCluster& cluster, const QString& root)
        : support(root + QStringLiteral("/support")), cache(root + QStringLiteral("/cache")),
          clients(loopbackClients(cluster, keys)) {
        qrClock.setAutoAdvance(true);
    }

    TelegramAccountAuth::Environment authEnvironment() {
        const QString dir = support;
        return {clients, [dir] { return dir; }, &qrClock};
    }
    QString sessionPath() { return accountSessionPath(support); }

    // `partSize` none: the back end's own, which stores most files as one message.
    void open(const TelegramSession& session, std::optional<std::int64_t> partSize = kPartSize) {
        AccountStorageBackend::Options options;
        options.sessionPath = sessionPath();
        options.chatId = session.chatId;
        options.channelAccessHash = session.channelAccessHash.value_or(0);
        options.credentials = testCredentials();
        options.clients = clients;
        if (partSize)
            options.partSize = *partSize;
        backend = std::make_shared<AccountStorageBackend>(options);
        repo = TelegramFileRepository::create(backend, session.chatId, deviceEnvironment(support, cache, keys, clock));
    }
    // A second call covers a run queued while the first waited.
    void settle() const {
        runSync(repo->sync(), 1min);
        runSync(repo->sync(), 1min);
    }
    SyncStatus status() const { return repo->syncState().value().status; }
    QList<FileItem> files() const { return runSync(repo->getFiles(), kWait); }

    QString support;
    QString cache;
    std::shared_ptr<FakeSecureStore> keys = std::make_shared<FakeSecureStore>();
    MtpApiFactory clients;
    VirtualClock clock;
    VirtualClock qrClock;
    std::shared_ptr<AccountStorageBackend> backend;
    std::shared_ptr<TelegramFileRepository> repo;
};

class AccountRoad : public ::testing::Test {
protected:
    AccountRoad() : cluster({kAccountDc, 2}), channels(cluster, kAccountDc) {
        cluster.setPassword(QStringLiteral("kelp forest floor"));
    }
    ~AccountRoad() override {
        for (Device* d : {&a, &b})
            if (d->repo && !d->repo->isDisposed())
                runSync(d->repo->dispose(), kWait);
    }

    // Code and two-step password, on device A unless another is named.
    TelegramSession signInWithCode(Device* device = nullptr) {
        auto auth = TelegramAccountAuth::create(testCredentials().apiId, testCredentials().apiHash,
                                                (device ? *device : a).authEnvironment());
        EXPECT_EQ(runSync(auth->sendCode(cluster.phone), kWait), AccountSignInStep::codeSent);
        EXPECT_THROW(runSync(auth->submitCode(QStringLiteral("00000")), kWait), TelegramApiException);
        EXPECT_EQ(runSync(auth->submitCode(cluster.code), kWait), AccountSignInStep::passwordNeeded);
        runSync(auth->submitPassword(QStringLiteral("kelp forest floor")), kWait);
        const TelegramSession session = runSync(auth->finish(), kWait);
        runSync(auth->dispose(), kWait);
        return session;
    }

    // A file of the test's folder.
    QString write(const QString& name, const QByteArray& bytes) {
        writeFile(dir.filePath(name), bytes);
        return dir.filePath(name);
    }

    FakeCluster cluster;
    FakeChannels channels;
    QTemporaryDir dir;
    Device a{cluster, dir.filePath(QStringLiteral("a"))};
    Device b{cluster, dir.filePath(QStringLiteral("b"))};
};

TEST_F(AccountRoad, TwoDevicesShareTheDriveOfTheStorageChannel) {
    // Someone else's channel of the same title is not the drive.
    const std::int64_t foreign = channels.addChannel(QStringLiteral("Kelpbox Storage"), false);
    const TelegramSession session = signInWithCode();
    EXPECT_EQ(session.kind, TelegramSessionKind::account);
    EXPECT_EQ(session.accountName, QStringLiteral("Ada Kelp"));
    EXPECT_NE(session.chatId, foreign);
    const auto own = channels.ownChannels(session.chatTitle);
    ASSERT_EQ(own.size(), 1) << "the storage channel was created";
    EXPECT_EQ(own.first()->id, session.chatId);
    EXPECT_EQ(session.channelAccessHash, own.first()->accessHash);
    EXPECT_EQ(cluster.passwordChecks(), 1);
    ASSERT_TRUE(QFile::exists(a.sessionPath()));

    // Device A keeps a file of three parts and a sealed one.
    a.open(session);
    a.settle();
    EXPECT_EQ(a.status(), SyncStatus::synced);
    const QByteArray large = patterned(kPartSize * 2 + 300000, 1);
    const QByteArray small = patterned(kPartSize + 200000, 2);
    const FileItem big = runSync(
        a.repo->uploadFile(UploadSource::fromFile(write(QStringLiteral("big.bin"), large)), std::nullopt, {}), 2min);
    EXPECT_EQ(big.size, large.size());
    runSync(a.repo->enableEncryption(QStringLiteral("kelp forest")), kWait);
    const FileItem sealed = runSync(
        a.repo->uploadFile(UploadSource::fromFile(write(QStringLiteral("sealed.bin"), small)), std::nullopt, {}),
        2min);
    EXPECT_TRUE(sealed.isEncrypted);
    a.settle();
    EXPECT_EQ(a.status(), SyncStatus::synced);
    const FakeChannels::Channel* storage = channels.channel(session.chatId);
    ASSERT_TRUE(storage);
    int bigParts = 0;
    for (const auto& m : storage->messages)
        bigParts += m.text.startsWith(QStringLiteral("kx1;id=") + big.id + QStringLiteral(";p="));
    EXPECT_EQ(bigParts, 3);
    ASSERT_NE(storage->pinned, 0);
    EXPECT_EQ(storage->messages.value(storage->pinned).fileName, QStringLiteral("kelpbox-index.json"));

    // Device B signs in by QR code, approved from device A's session.
    auto auth = TelegramAccountAuth::create(testCredentials().apiId, testCredentials().apiHash, b.authEnvironment());
    Completer<AccountSignInStep> completer;
    QStringList links;
    std::optional<QString> failure;
    auto subscription = auth->qrLinks(
        completer, [&](QString link) { links.append(link); },
        [&](std::exception_ptr e) { failure = errorText(e); });
    ASSERT_TRUE(waitUntil([&] { return !links.isEmpty() || failure; }, 20s));
    ASSERT_FALSE(failure) << failure->toStdString();
    const auto token = channels.lastLoginToken();
    ASSERT_TRUE(token);
    EXPECT_EQ(links.first(), QStringLiteral("tg://login?token=") +
                                 QString::fromLatin1(token->toBase64(QByteArray::Base64UrlEncoding)));
    {
        auto approver = a.clients(clientOptions(a.sessionPath()));
        runSync(approver->connect(), kWait);
        const QByteArray key = static_cast<KoralloMtpApi&>(*approver).client()->authKey();
        EXPECT_FALSE(channels.scanLoginToken(*token, QByteArray(256, 'x'))) << "only a signed-in session approves";
        EXPECT_TRUE(channels.scanLoginToken(*token, key));
        runSync(approver->close(), kWait);
    }
    const auto future = completer.future();
    ASSERT_TRUE(waitUntil([&] { return future.isDone(); }, 20s));
    EXPECT_EQ(runSyncAwait(future, kWait), AccountSignInStep::passwordNeeded) << "the account has a two-step password";
    EXPECT_EQ(links.size(), 1) << "one link for one token";
    EXPECT_EQ(channels.calls(korallo::tg::AuthImportLoginTokenRequest::kId), 1) << "imported on the account's DC";
    subscription.cancel();
    runSync(auth->submitPassword(QStringLiteral("kelp forest floor")), kWait);
    const TelegramSession second = runSync(auth->finish(), kWait);
    runSync(auth->dispose(), kWait);
    EXPECT_EQ(second.chatId, session.chatId) << "the same channel, found and not made again";
    EXPECT_EQ(channels.ownChannels(session.chatTitle).size(), 1);

    // Device B sees both files and reads them byte for byte.
    b.open(second);
    b.settle();
    EXPECT_EQ(b.status(), SyncStatus::locked);
    runSync(b.repo->unlock(QStringLiteral("kelp forest")), kWait);
    b.settle();
    ASSERT_EQ(b.files().size(), 2);
    EXPECT_EQ(readFile(runSync(b.repo->downloadFile(big.id, {}), 2min)), large);
    EXPECT_EQ(readFile(runSync(b.repo->downloadFile(sealed.id, {}), 2min)), small);

    // A range of the sealed file through the loopback stream server, as a player reads it.
    LocalStreamServer streams(b.repo);
    const QUrl url = runSync(streams.urlFor(sealed.id, sealed.name, sealed.size), kWait);
    const RangeReply range = fetchRange(url, "bytes=1048000-1049999");
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.body, small.mid(1048000, 2000));
    runSync(streams.close(), kWait);

    // A file forwarded into the channel appears in "From Telegram".
    const QByteArray forwarded = patterned(70000, 3);
    channels.forwardInto(session.chatId, forwarded, QStringLiteral("holiday.pdf"), QStringLiteral("application/pdf"));
    b.settle();
    std::optional<FileItem> imported;
    for (const FileItem& f : b.files())
        if (f.folderId == TelegramFileRepository::kFromTelegramId)
            imported = f;
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->name, QStringLiteral("holiday.pdf"));
    EXPECT_EQ(imported->size, forwarded.size());
    EXPECT_EQ(readFile(runSync(b.repo->downloadFile(imported->id, {}), 2min)), forwarded);
}

// A device whose connection dropped while another device published hears
// nothing of it pushed; once back it asks for the channel's difference,
// learns of the edit and the pin there, and syncs without being told to.
TEST_F(AccountRoad, AnIdleDeviceCatchesUpOnAPublishItMissedWhileItsConnectionWasDown) {
    const TelegramSession session = signInWithCode();
    a.open(session);
    a.settle();
    const FileItem file = runSync(
        a.repo->uploadFile(UploadSource::fromFile(write(QStringLiteral("f.bin"), patterned(5000, 4))), std::nullopt, {}),
        2min);
    a.settle();
    b.open(signInWithCode(&b));
    b.settle();
    b.clock.setAutoAdvance(true); // a change's debounce passes at once
    auto nameOnB = [&] {
        const auto& state = b.repo->currentState();
        return state && state->index.files.size() == 1 ? state->index.files.first().name : QString();
    };
    ASSERT_EQ(nameOnB(), QStringLiteral("f.bin"));

    // Channel differences are held until A has published: B can learn of it only from one.
    QList<std::pair<QPointer<korallo::testing::FakeDcConnection>, korallo::testing::Rpc>> held;
    const auto served = cluster.beforeSignIn;
    cluster.beforeSignIn = [&](int dcId, korallo::testing::FakeDcConnection& c, const korallo::testing::Rpc& rpc) {
        if (rpc.id != korallo::tg::UpdatesGetChannelDifferenceRequest::kId)
            return served && served(dcId, c, rpc);
        held.append({&c, rpc});
        return true;
    };
    cluster.dc(kAccountDc).dropConnections();
    runSync(a.repo->renameFile(file.id, QStringLiteral("renamed.bin")), kWait);
    a.settle();
    ASSERT_EQ(a.status(), SyncStatus::synced);
    ASSERT_TRUE(waitUntil([&] { return !held.isEmpty(); }, 20s)) << "B does not ask what it missed";
    EXPECT_EQ(nameOnB(), QStringLiteral("f.bin")) << "B heard of the publish without asking";
    cluster.beforeSignIn = served;
    for (const auto& [connection, rpc] : held)
        if (connection)
            connection->serveRpc(rpc);
    EXPECT_TRUE(waitUntil(
        [&] { return nameOnB() == QStringLiteral("renamed.bin") && b.status() == SyncStatus::synced; }, 30s));
}

// Telegram asks an upload's part, then a download's chunk, to wait minutes:
// the transfer says how long and sits the wait out in the drive's time, then
// goes on by itself. Nothing below it sleeps unseen.
TEST_F(AccountRoad, ALongFloodWaitPausesATransferWhereItShowsAndItGoesOnByItself) {
    const TelegramSession session = signInWithCode();
    a.open(session);
    a.settle();
    using RpcFault = FakeCluster::RpcFault;
    const QByteArray bytes = patterned(kPartSize + kPartSize / 2, 7);
    QList<std::optional<std::chrono::seconds>> waits;
    const WaitCallback noteWait = [&](std::optional<std::chrono::seconds> wait) { waits.append(wait); };

    cluster.fault(korallo::tg::UploadSaveFilePartRequest::kId, RpcFault::error(420, "FLOOD_WAIT_300"));
    const auto upload = SharedFuture<FileItem>::fromTask(a.repo->uploadFile(
        UploadSource::fromFile(write(QStringLiteral("waits.bin"), bytes)), std::nullopt, {}, std::nullopt, noteWait));
    ASSERT_TRUE(waitUntil([&] { return !waits.isEmpty(); }, 20s)) << "the wait was never shown";
    EXPECT_EQ(waits, (QList<std::optional<std::chrono::seconds>>{300s}));
    waitUntil([] { return false; }, 300ms);
    EXPECT_FALSE(upload.isDone()) << "the wait was not sat out";
    a.clock.advance(300s);
    const FileItem file = runSyncAwait(upload, 2min);
    EXPECT_EQ(waits, (QList<std::optional<std::chrono::seconds>>{300s, std::nullopt}));
    a.settle();

    b.open(signInWithCode(&b));
    b.settle();
    waits.clear();
    cluster.fault(korallo::tg::UploadGetFileRequest::kId, RpcFault::error(420, "FLOOD_WAIT_240"));
    const auto download = SharedFuture<QString>::fromTask(b.repo->downloadFile(file.id, {}, noteWait));
    ASSERT_TRUE(waitUntil([&] { return !waits.isEmpty(); }, 20s)) << "the wait was never shown";
    EXPECT_EQ(waits, (QList<std::optional<std::chrono::seconds>>{240s}));
    b.clock.advance(240s);
    EXPECT_EQ(readFile(runSyncAwait(download, 2min)), bytes);
    EXPECT_EQ(waits, (QList<std::optional<std::chrono::seconds>>{240s, std::nullopt}));
}

// The account's data centre moves as the first part of a 30 MiB file comes
// in: the parts went to the old one, the send goes to the new one. They go
// again where the send goes, and the file lands, byte for byte, as one
// message, with nothing asked of the user.
TEST_F(AccountRoad, AnUploadWhoseDataCentreMovesAtItsFirstPartLandsWithOneMessage) {
    const TelegramSession session = signInWithCode();
    a.open(session, std::nullopt);
    a.settle();
    const auto served = cluster.beforeSignIn;
    bool moved = false;
    cluster.beforeSignIn = [&](int dcId, korallo::testing::FakeDcConnection& c, const korallo::testing::Rpc& rpc) {
        if (rpc.id == korallo::tg::UploadSaveBigFilePartRequest::kId && !moved) {
            moved = true;
            channels.moveAccount(2);
        }
        return served && served(dcId, c, rpc);
    };
    const QByteArray bytes = patterned(30 * 1048576, 8);
    const auto upload = SharedFuture<FileItem>::fromTask(
        a.repo->uploadFile(UploadSource::fromFile(write(QStringLiteral("moving.bin"), bytes)), std::nullopt, {}));
    std::optional<FileItem> file;
    try {
        file = runSyncAwait(upload, 2min);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the upload failed: " << e.what();
    }
    cluster.beforeSignIn = served;
    EXPECT_TRUE(moved);
    ASSERT_TRUE(file);
    a.settle();
    EXPECT_EQ(a.status(), SyncStatus::synced);
    ASSERT_EQ(a.files().size(), 1);
    EXPECT_EQ(a.files().first().id, file->id);
    EXPECT_TRUE(runSync(a.repo->getPausedUploads(), kWait).isEmpty());

    const FakeChannels::Channel* storage = channels.channel(session.chatId);
    ASSERT_TRUE(storage);
    QList<std::int32_t> parts;
    for (const auto& m : storage->messages)
        if (m.text.startsWith(QStringLiteral("kx1;id=") + file->id + QStringLiteral(";")))
            parts.append(m.id);
    ASSERT_EQ(parts.size(), 1) << "one message for the file";
    EXPECT_TRUE(channels.documentBytes(session.chatId, parts.first()) == bytes) << "stored byte for byte";
}

} // namespace

namespace {

TEST_F(AccountRoad, AnAccountSignedInOnTheSignInScreenSignsOutWithoutATrace) {
    auto secure = std::make_shared<FakeSecureStore>();
    AccountMtprotoEnvironment mtproto;
    mtproto.clients = loopbackClients(cluster, secure);
    const QString support = dir.filePath(QStringLiteral("app/support"));
    const QString cache = dir.filePath(QStringLiteral("app/cache"));
    const QString path = accountSessionPath(support);
    ProviderContainer c({
        secureStoreProvider.overrideWithValue(std::shared_ptr<SecureStore>(secure)),
        appDirectoriesProvider.overrideWithValue(AppDirectories{[support] { return support; },
                                                                [cache] { return cache; }}),
        accountMtprotoProvider.overrideWithValue(mtproto),
        initialAppCredentialsProvider.overrideWithValue(std::optional<TelegramAppCredentials>(testCredentials())),
        accountSessionPathProvider.overrideWithValue(std::optional<QString>(path)),
    });

    // Signing in through the sign-in screen's state saves the session.
    auto screen = c.observe(accountSignInProvider, [] {});
    AccountSignInController& signIn = c.notifier(accountSignInProvider);
    runSync(signIn.sendCode(cluster.phone), kWait);
    EXPECT_EQ(c.read(accountSignInProvider).step, AccountStep::code);
    runSync(signIn.submitCode(cluster.code), kWait);
    EXPECT_EQ(c.read(accountSignInProvider).step, AccountStep::password);
    runSync(signIn.submitPassword(QStringLiteral("kelp forest floor")), kWait);
    const OptionalSession session = c.read(telegramSessionProvider);
    ASSERT_TRUE(session.has_value()) << c.read(accountSignInProvider).error.value_or(QString()).toStdString();
    EXPECT_EQ(session->kind, TelegramSessionKind::account);
    EXPECT_EQ(channels.ownChannels(session->chatTitle).size(), 1);
    ASSERT_TRUE(runSync(TelegramSessionStore(secure).load(), kWait).has_value());

    // The drive is open and its client connected when the user signs out.
    auto keep = c.observe(fileRepositoryProvider, [] {});
    RepositoryPtr repository = c.read(fileRepositoryProvider);
    runSync(repository->sync(), 1min);
    EXPECT_EQ(repository->syncState().value().status, SyncStatus::synced);
    ASSERT_TRUE(QFile::exists(path));

    runSync(c.notifier(telegramSessionProvider).disconnect(), 1min);
    EXPECT_EQ(cluster.logOuts(), 1) << "the service was told";
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(runSync(TelegramSessionStore(secure).load(), kWait).has_value());

    // The old drive's client closes after the sign-out; it must not write the session back.
    QEventLoop loop;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(QFile::exists(path)) << "nothing rewrote the session file";
    EXPECT_FALSE(runSync(TelegramSessionStore(secure).load(), kWait).has_value());
}

// Over the account road too, an index someone else pinned in the storage
// channel that carries the index's mark but that this reader refuses (an
// unknown key nested past the depth it reads) is a failed read: the device
// that held the drive and a new one write nothing over it, start no drive
// beside it, and say why; the message stays as it is.
TEST_F(AccountRoad, APinnedIndexThisReaderRefusesIsNeverWrittenOver) {
    const TelegramSession session = signInWithCode();
    a.open(session);
    runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt), kWait);
    a.settle();
    ASSERT_EQ(a.status(), SyncStatus::synced);
    const QByteArray refused = R"({"app":"kelpbox","version":2,"revision":40,"junk":)" + QByteArray(70, '[') +
                               QByteArray(70, ']') + R"(,"updatedAt":"2024-01-01T00:00:00Z","folders":[],"files":[]})";
    const std::int32_t other = channels.post(session.chatId, QString::fromUtf8(kIndexCaption), refused,
                                             QStringLiteral("kelpbox-index.json"));
    channels.pin(session.chatId, other);
    auto indexMessages = [&] {
        int count = 0;
        for (const auto& m : channels.channel(session.chatId)->messages)
            count += m.fileName == QStringLiteral("kelpbox-index.json");
        return count;
    };
    const int before = indexMessages();

    runSync(a.repo->createFolder(QStringLiteral("More"), std::nullopt), kWait);
    a.settle();
    const TelegramSession second = signInWithCode(&b);
    b.open(second);
    b.settle();
    EXPECT_TRUE(b.files().isEmpty());
    runSync(b.repo->createFolder(QStringLiteral("Mine"), std::nullopt), kWait);
    b.settle();
    for (const Device* d : {&a, &b}) {
        const kelpbox::SyncState state = d->repo->syncState().value();
        EXPECT_EQ(state.status, SyncStatus::error);
        EXPECT_TRUE(state.message.value_or(QString()).startsWith(kUnreadableIndex.arg(QString())))
            << state.message.value_or(QString()).toStdString();
    }
    EXPECT_EQ(channels.channel(session.chatId)->pinned, other);
    EXPECT_EQ(channels.documentBytes(session.chatId, other), refused);
    EXPECT_EQ(indexMessages(), before) << "no index sent beside it";
}

} // namespace
