// A bot session through the real repository provider: the drive it builds
// lives in the paired chat of the loopback Bot API server.
#include "bot_api/bot_api_server.h"
#include "data/platform/fake_secure_store.h"
#include "models/telegram_exceptions.h"
#include "state/drive/file_providers.h"
#include "state/session/telegram_connect_provider.h"

#include "support/run_sync.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelpbox;
using kelpbox::testing::BotApiServer;
using kelpbox::testing::runSync;
using kelpbox::testing::waitUntil;

namespace {

// The Bot API writes a channel's or supergroup's id as -100 followed by the bare id, here
// 4000000077. A basic group has a plain negative id, like the -4002 used further down.
constexpr std::int64_t kChat = -1004000000077;

// The container of a device whose bot session keeps its drive in `chatId`
// of the loopback server, with its folders under `dir`.
std::unique_ptr<ProviderContainer> botDevice(const BotApiServer& server, std::int64_t chatId, const QString& title,
                                             const QString& dir, std::shared_ptr<SecureStore> secure) {
    // The session is handed to the container ready-made, so no pairing takes place: the drive
    // opens on this chat the first time its repository is read.
    TelegramSession session;
    session.kind = TelegramSessionKind::bot;
    session.botToken = server.token();
    session.botUsername = QStringLiteral("kelp_test_bot");
    session.chatId = chatId;
    session.chatTitle = title;
    const QString support = dir + "/support";
    const QString cache = dir + "/cache";
    // The two directory callbacks capture their strings by value, because they are called after
    // this function's locals are gone.
    return std::make_unique<ProviderContainer>(std::vector<Override>{
        initialTelegramSessionProvider.overrideWithValue(session),
        secureStoreProvider.overrideWithValue(std::move(secure)),
        appDirectoriesProvider.overrideWithValue(AppDirectories{[support] { return support; }, [cache] { return cache; }}),
        botApiEndpointProvider.overrideWithValue(server.endpoint()),
    });
}

TEST(BotDriveWiring, ABotSessionKeepsItsDriveInThePairedChat) {
    BotApiServer server;
    ASSERT_TRUE(server.listen());
    server.addChannel(kChat, QStringLiteral("Kelp drive"));
    // Declared before the device, as is the server, so both outlive the container that uses them.
    QTemporaryDir dir;
    const QString support = dir.path() + "/support";
    auto device = botDevice(server, kChat, QStringLiteral("Kelp drive"), dir.path(), std::make_shared<FakeSecureStore>());
    ProviderContainer& c = *device;
    RepositoryPtr repository = c.read(fileRepositoryProvider);
    const Folder folder = runSync(repository->createFolder(QStringLiteral("Invoices"), std::nullopt));
    // Creating the folder changes the drive, and the sync carries its index to the chat, where the
    // checks below look for it.
    runSync(repository->sync());

    // The pin is polled for, so the test doesn't depend on it being there the moment sync()
    // returns.
    ASSERT_TRUE(waitUntil([&] { return server.pinned(kChat).has_value(); }));
    const auto pinned = server.message(kChat, *server.pinned(kChat));
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ((*pinned)["document"]["file_name"], "kelpbox-index.json");
    // The file name carries the chat id with its sign, here index_-1004000000077.json, so drives
    // in different chats keep separate state.
    EXPECT_TRUE(QFile::exists(support + "/kelpbox/index_" + QString::number(kChat) + ".json"))
        << "the drive's local state sits in the app's support folder";

    auto files = c.observe(allFoldersProvider, [] {});
    ASSERT_TRUE(waitUntil([&] { return c.read(allFoldersProvider).hasData(); }));
    const auto folders = c.read(allFoldersProvider).value.value();
    // Looks the folder up by the id createFolder returned, which shows that the list provider
    // reads the same drive as the repository above.
    EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [&](const Folder& f) { return f.id == folder.id; }));
}

// The drive's basic group is upgraded to a supergroup: the next sync follows
// it, the saved session moves to the new id with the drive's local state and
// key, and the drive goes on there with its files.
TEST(BotDriveWiring, AGroupUpgradedToASupergroupTakesTheDriveAlong) {
    constexpr std::int64_t kGroup = -4002;
    BotApiServer server;
    ASSERT_TRUE(server.listen());
    server.addGroup(kGroup, QStringLiteral("Family files"), QStringLiteral("group"));
    server.setAdministrators(kGroup, {{7001, QStringLiteral("Ada"), false, true}});
    QTemporaryDir dir;
    const QString support = dir.path() + "/support";
    auto secure = std::make_shared<FakeSecureStore>();
    // Stored under the old chat's id before the drive is opened, so there is a key to carry over.
    // Further down it must be found under the new id.
    secure->setValue(QStringLiteral("drive_key_%1").arg(kGroup), QString::fromLatin1(QByteArray(32, 'k').toBase64()));
    auto device = botDevice(server, kGroup, QStringLiteral("Family files"), dir.path(), secure);
    ProviderContainer& c = *device;
    // This repository stays bound to the old group. It is kept across the upgrade, because its
    // next use is what runs into the new chat.
    RepositoryPtr before = c.read(fileRepositoryProvider);
    const Folder folder = runSync(before->createFolder(QStringLiteral("Invoices"), std::nullopt));
    runSync(before->sync());
    // The index has to be pinned in the old group first, or the upgrade would have no drive to
    // bring along.
    ASSERT_TRUE(server.pinned(kGroup).has_value());

    const std::int64_t supergroup = server.upgradeToSupergroup(kGroup);
    // Made through the old repository after the upgrade, with no explicit sync. This edit alone
    // has to lead to the session's move, and the folder itself must not get lost on the way.
    runSync(before->createFolder(QStringLiteral("Receipts"), std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return c.read(telegramSessionProvider)->chatId == supergroup; }));
    // The line above checks the session in memory. This one loads it from the store, so the new id
    // would also be there after a restart.
    EXPECT_EQ(runSync(c.read(telegramSessionStoreProvider)->load())->chatId, supergroup);
    EXPECT_TRUE(secure->contains(QStringLiteral("drive_key_%1").arg(supergroup)));
    EXPECT_TRUE(QFile::exists(support + "/kelpbox/index_" + QString::number(supergroup) + ".json"));

    RepositoryPtr after = c.read(fileRepositoryProvider);
    // The repository provider depends on the session, so the move gives a new repository. The rest
    // of the test must use that one.
    ASSERT_NE(after, before);
    runSync(after->sync());
    // Waits for the status and not just for sync() to return. If it never gets there, the drive's
    // own message is printed.
    ASSERT_TRUE(waitUntil([&] { return after->syncState().value().status == SyncStatus::synced; }))
        << after->syncState().value().message.value_or(QString()).toStdString();
    ASSERT_TRUE(server.pinned(supergroup).has_value());
    // The new chat numbers its messages from 1 again: the ids of the old one name other messages here.
    for (const auto& [id, record] : server.records(supergroup))
        if (record.madeBy != QLatin1String("bot")) {
            // Only messages the bot didn't make are checked. If the drive reused an old id, say 3,
            // it would pin or delete the new chat's message 3, which may be someone else's.
            EXPECT_TRUE(record.pinnedBy.isEmpty()) << "message " << id << " pinned by " << record.pinnedBy.join(' ').toStdString();
            EXPECT_TRUE(record.deletedBy.isEmpty()) << "message " << id << " deleted by " << record.deletedBy.toStdString();
        }
    QStringList names;
    for (const Folder& f : runSync(after->getFolders()))
        names << f.name;
    names.sort();
    // Invoices was made before the upgrade and Receipts after it, so both sides of the move are
    // covered. Sorting the names first keeps the check independent of the order getFolders gives.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Invoices"), QStringLiteral("Receipts")}));
    EXPECT_EQ(folder.name, QStringLiteral("Invoices"));
}

TEST(BotDriveWiring, AnAccountSessionReachesItsChannelThroughTheAccountClient) {
    TelegramSession session;
    session.kind = TelegramSessionKind::account;
    session.chatId = kChat;
    // Telegram's account API addresses a channel by its id together with an access hash, so an
    // account session carries both. The last part of this test takes the hash away.
    session.channelAccessHash = 991;
    TelegramAppCredentials credentials;
    credentials.apiId = 1;
    credentials.apiHash = QStringLiteral("0123456789abcdef0123456789abcdef");
    QTemporaryDir dir;
    const QString support = dir.path() + "/support";
    const QString path = dir.path() + "/account.session";
    // Shared, because the factory is copied into the container's overrides while the test reads
    // the same list afterwards.
    auto made = std::make_shared<QList<MtpClientOptions>>();
    AccountMtprotoEnvironment mtproto;
    // Records what the client would be opened with, then fails as if offline, so no connection is
    // made. The return type has to be spelled out: without a return statement the lambda would be
    // deduced as void.
    mtproto.clients = [made](const MtpClientOptions& options) -> std::shared_ptr<MtpApi> {
        made->append(options);
        TelegramOfflineException::raise();
    };
    auto build = [&](const TelegramSession& s) {
        return std::make_unique<ProviderContainer>(std::vector<Override>{
            initialTelegramSessionProvider.overrideWithValue(s),
            accountSessionPathProvider.overrideWithValue(std::optional<QString>(path)),
            initialAppCredentialsProvider.overrideWithValue(std::optional<TelegramAppCredentials>(credentials)),
            secureStoreProvider.overrideWithValue(std::shared_ptr<SecureStore>(std::make_shared<FakeSecureStore>())),
            appDirectoriesProvider.overrideWithValue(
                AppDirectories{[support] { return support; }, [support] { return support + "/cache"; }}),
            accountMtprotoProvider.overrideWithValue(mtproto),
        });
    };

    auto c = build(session);
    RepositoryPtr repository = c->read(fileRepositoryProvider);
    // The factory's exception doesn't come out of sync(). It shows up as the offline status
    // checked below.
    runSync(repository->sync());
    ASSERT_FALSE(made->isEmpty()) << "the drive's sync asks the account client for its channel";
    EXPECT_EQ(made->first().sessionPath, path);
    EXPECT_EQ(made->first().apiId, credentials.apiId);
    EXPECT_EQ(made->first().apiHash, credentials.apiHash);
    EXPECT_EQ(repository->syncState().value().status, SyncStatus::offline);

    // Without the access hash the failure comes earlier: reading the provider throws, before there
    // is a repository to sync.
    TelegramSession withoutChannel = session;
    withoutChannel.channelAccessHash.reset();
    auto bare = build(withoutChannel);
    // A try block and not EXPECT_THROW, so the message can be compared too.
    try {
        bare->read(fileRepositoryProvider);
        FAIL() << "an account drive was built without its channel";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Sign in first."));
    }
}

} // namespace
