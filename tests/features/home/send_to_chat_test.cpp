// Sending a stored file to one of the account's chats, on a drive signed in to
// the loopback data centres: the reasons a file cannot go, the sheet's search,
// a refused send and a retry to another chat, and the file arriving there.
// The bot road says that sending needs an account.
#include "home_fixture.h"

#include "data/account/account_storage_backend.h"
#include "data/account/telegram_account_auth.h"
#include "data/repository/telegram_file_repository.h"
#include "korallo/tg/tl_requests.h"
#include "state/actions/file_actions.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "support/fake_dc/fake_channels.h"
#include "support/fake_dc/loopback_account.h"
#include "support/run_sync.h"

#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

using namespace kelpbox;
using namespace kelpbox::testing;
using korallo::testing::FakeChannels;
using korallo::testing::FakeCluster;

namespace {

// Parts this small put a file of a few hundred kilobytes in several messages.
constexpr std::int64_t kSmallParts = 64 * 1024;

class SendToChatTest : public HomeScreensTest {
protected:
    SendToChatTest() : cluster({1, 2}), channels(cluster, 1), clients(loopbackClients(cluster, device.secure)) {}

    // Signs the device in to the loopback account and opens the app on its drive.
    void signInAndOpen() {
        const QString support = device.dir.path() + "/support";
        auto auth = TelegramAccountAuth::create(testCredentials().apiId, testCredentials().apiHash,
                                                {clients, [support] { return support; }});
        runSync(auth->sendCode(cluster.phone), kWait);
        runSync(auth->submitCode(cluster.code), kWait);
        const TelegramSession session = runSync(auth->finish(), kWait);
        runSync(auth->dispose(), kWait);
        runSync(TelegramSessionStore(device.secure).save(session));
        runSync(TelegramCredentialsStore(device.secure).save(testCredentials().toJson()));

        const QString cache = device.dir.path() + "/cache";
        auto secure = device.secure;
        MtpApiFactory factoryClients = clients;
        TelegramRepositoryFactory factory = [=](const TelegramSession& s, const std::optional<QString>& path,
                                                const OptionalCredentials& credentials) -> RepositoryPtr {
            AccountStorageBackend::Options options;
            options.sessionPath = *path;
            options.chatId = s.chatId;
            options.channelAccessHash = s.channelAccessHash.value_or(0);
            options.credentials = *credentials;
            options.clients = factoryClients;
            options.partSize = kSmallParts;
            TelegramRepositoryEnvironment environment;
            environment.supportDirectory = [support] { return support; };
            environment.cacheDirectory = [cache] { return cache; };
            environment.secureStore = secure;
            return TelegramFileRepository::create(std::make_shared<AccountStorageBackend>(options), s.chatId,
                                                  std::move(environment));
        };
        run = std::make_unique<AppRun>(device, std::vector<Override>{telegramRepositoryFactoryProvider.overrideWithValue(factory)});
        ASSERT_TRUE(run->mounted());
        run->resize(1280, 800);
        ASSERT_TRUE(waitUntil([&] { return container().read(syncStateProvider).status == SyncStatus::synced; }, 30000));
    }

    // Uploads a local file of `size` bytes through the app's drive; its id.
    QString store(const QString& name, std::int64_t size) {
        const QString path = device.dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(int(size), 's'));
        f.close();
        const FileItem item = runSync(container().read(fileRepositoryProvider)
                                          ->uploadFile(UploadSource::fromFile(path, name), std::nullopt, {}), kWait);
        container().invalidate(allFilesProvider);
        return item.id;
    }

    // The file's menu on the Files tab, then "Send to Telegram chat".
    void sendFromMenu(const QString& fileId) {
        app().router().go("/files");
        QQuickItem* card = waitFor("file-card-" + fileId);
        ASSERT_NE(card, nullptr);
        QTest::qWait(300);
        click(card, Qt::RightButton);
        click("menu-action-send");
    }

    // The row of the chat titled so.
    QString rowOf(const QString& title) const {
        for (QQuickItem* avatar : run->findAll("chat-avatar"))
            if (avatar->isVisible() && avatar->parentItem()->property("modelData").toMap().value("title") == title)
                return avatar->parentItem()->objectName();
        return {};
    }

    QStringList chatRows() const {
        QStringList out;
        for (QQuickItem* item : run->findAll("chat-avatar"))
            if (item->isVisible())
                out.append(item->parentItem()->property("modelData").toMap().value("title").toString());
        return out;
    }

    FakeCluster cluster;
    FakeChannels channels;
    MtpApiFactory clients;
};

} // namespace

TEST_F(SendToChatTest, ASearchARefusedSendAndARetryToAnotherChat) {
    const std::int64_t mom = channels.addChannel(QStringLiteral("MOM"), true);
    const std::int64_t family = channels.addChannel(QStringLiteral("Family"), true);
    signInAndOpen();
    const QString report = store(QStringLiteral("report.pdf"), 20'000);

    sendFromMenu(report);
    ASSERT_NE(waitForSheet("send-to-chat-sheet", 30000), nullptr) << snackText().toStdString();
    EXPECT_EQ(textOf("send-file-name"), "report.pdf");
    ASSERT_TRUE(waitUntil([&] { return chatRows().size() == 3; }, 30000)) << chatRows().join(", ").toStdString();
    EXPECT_EQ(chatRows(), (QStringList{"Saved Messages", "MOM", "Family"}));

    // The search ignores case and the blanks around the text.
    type(" mom ");
    ASSERT_TRUE(waitUntil([&] { return chatRows() == QStringList{"MOM"}; }));
    // Ctrl+F from the list: back into the field, the text ready to be typed over.
    key(Qt::Key_Down);
    ASSERT_NE(focused(), "send-search");
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return focused() == "send-search"; })) << focused().toStdString();
    type("fam");
    ASSERT_TRUE(waitUntil([&] { return chatRows() == QStringList{"Family"}; }));
    for (int i = 0; i < 5; ++i)
        key(Qt::Key_Backspace);
    type("zzz");
    ASSERT_TRUE(waitUntil([&] { return visible("send-no-chats"); }));
    for (int i = 0; i < 3; ++i)
        key(Qt::Key_Backspace);
    ASSERT_TRUE(waitUntil([&] { return chatRows().size() == 3; }));

    // The account refuses the first forward: the sheet stays with the error.
    int refusals = 1;
    auto served = cluster.beforeSignIn;
    cluster.beforeSignIn = [&refusals, served](int dc, korallo::testing::FakeDcConnection& c, const korallo::testing::Rpc& rpc) {
        if (rpc.id == korallo::tg::MessagesForwardMessagesRequest::kId && refusals > 0) {
            --refusals;
            c.replyRpcError(rpc.msgId, 403, "CHAT_WRITE_FORBIDDEN");
            return true;
        }
        return served && served(dc, c, rpc);
    };
    click(rowOf("MOM"));
    ASSERT_TRUE(waitUntil([&] { return visible("send-error"); }, 30000));
    EXPECT_EQ(textOf("send-error"), "Couldn't send it. Check your connection and try again.");
    EXPECT_TRUE(visible("send-to-chat-sheet"));

    // Another chat: the error clears while that send runs, and the file arrives there.
    click(rowOf("Family"));
    EXPECT_FALSE(visible("send-error"));
    ASSERT_TRUE(gone("send-to-chat-sheet", 30000));
    EXPECT_EQ(snackText(), "Sent \"report.pdf\" to Family");
    QStringList received;
    for (const auto& m : channels.channel(family)->messages)
        received << m.fileName;
    EXPECT_TRUE(received.contains("report.pdf")) << received.join(", ").toStdString();
    EXPECT_TRUE(channels.channel(mom)->messages.isEmpty()) << "the refused send left nothing behind";
    cluster.beforeSignIn = served;
}

TEST_F(SendToChatTest, FilesThatCannotGoSayWhyAndOpenNoSheet) {
    signInAndOpen();
    const QString big = store(QStringLiteral("big.bin"), 200'000);
    sendFromMenu(big);
    ASSERT_TRUE(waitUntil([&] {
        return snackText() == "Large files are stored in pieces and can't be sent as one. Use Share instead.";
    }, 30000));
    EXPECT_FALSE(visible("send-to-chat-sheet"));

    runSync(container().read(fileActionsProvider)->enableEncryption(QStringLiteral("correct horse")), kWait);
    const QString secret = store(QStringLiteral("secret.txt"), 1000);
    sendFromMenu(secret);
    ASSERT_TRUE(waitUntil([&] { return snackText() == "Encrypted files can't be sent as they are. Use Share instead."; }, 30000));
    EXPECT_FALSE(visible("send-to-chat-sheet"));
}

TEST_F(HomeScreensTest, OnTheBotRoadSendingNeedsAnAccount) {
    LoopbackBotDrive bot;
    openConnected(bot, "/files");
    storeFile("note.txt", 100);
    QQuickItem* card = waitFor("file-card-" + files().first().id);
    ASSERT_NE(card, nullptr);
    // The file menu offers no sending...
    click(card, Qt::RightButton);
    ASSERT_NE(waitFor("menu-action-open"), nullptr);
    EXPECT_FALSE(visible("menu-action-send"));
    key(Qt::Key_Escape);
    // ...and the preview's entry point says why.
    QQmlExpression send(qmlContext(card), card,
                        QStringLiteral("DriveFlows.showSendToChatSheet(this, {itemId: \"%1\", name: \"note.txt\"})")
                            .arg(files().first().id));
    send.evaluate();
    ASSERT_FALSE(send.hasError()) << send.error().toString().toStdString();
    ASSERT_TRUE(waitUntil([&] {
        return snackText() == QString::fromUtf8("Sending to chats needs \"Sign in with Telegram\" (not a bot).");
    }));
    EXPECT_FALSE(visible("send-to-chat-sheet"));
}
