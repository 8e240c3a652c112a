// Sync over the bot road: repositories over the real bot back end and the
// Bot API server fixture on loopback, for what only the whole road shows.

#include "bot_api/bot_api_server.h"
#include "data/bot/bot_storage_backend.h"
#include "data/platform/fake_secure_store.h"
#include "data/repository/drive_keyring.h"
#include "data/repository/telegram_file_repository.h"

#include "base/virtual_clock.h"
#include "data/format_fixtures.h"
#include "support/qt_printers.h"
#include "support/run_sync.h"
#include "support/storage/device_environment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace std::chrono_literals;
using Fault = BotApiServer::Fault;

namespace {

constexpr std::int64_t kDrive = -1004000000077;
constexpr std::int64_t kOwner = 5000000001;

struct BotDevice {
    QString name;
    std::shared_ptr<TelegramFileRepository> repo;

    void settle() const {
        runSync(repo->sync());
        runSync(repo->sync());
    }
    kelpbox::SyncState status() const { return repo->syncState().value(); }
    QList<SkippedImport> skipped() const { return repo->skippedImports().value(); }
    QStringList fileNames(const QString& prefix = {}) const {
        QStringList names;
        for (const FileItem& f : runSync(repo->getFiles()))
            if (f.name.startsWith(prefix))
                names << f.name;
        names.sort();
        return names;
    }
};

class BotRoadSync : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        server.addChannel(kDrive, QStringLiteral("Drive"));
        server.addPrivateChat(kOwner, QStringLiteral("Ada"));
        server.setAdministrators(kDrive, {{kOwner, QStringLiteral("Ada"), false, true},
                                          {BotApiServer::kBotId, QStringLiteral("Kelp Test"), true, false}});
    }
    ~BotRoadSync() override {
        for (auto& d : devices_)
            if (!d->repo->isDisposed())
                runSync(d->repo->dispose());
    }

    // A device of its own: its client, back end, folders and key storage.
    BotDevice& open(const QString& name) {
        auto d = std::make_unique<BotDevice>();
        d->name = name;
        d->repo = repositoryOf(name);
        devices_.push_back(std::move(d));
        return *devices_.back();
    }
    // A device whose drive is out in the chat: one folder made and synced.
    BotDevice& openPublished(const QString& name) {
        BotDevice& d = open(name);
        runSync(d.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
        d.settle();
        return d;
    }
    // The same device started again, on what it saved: a new client and back end.
    void restart(BotDevice& d) {
        runSync(d.repo->dispose());
        d.repo = repositoryOf(d.name);
    }
    std::shared_ptr<TelegramFileRepository> repositoryOf(const QString& name) {
        auto api = std::make_shared<TelegramBotApi>(server.token(), server.endpoint(), clock);
        auto backend = std::make_shared<BotStorageBackend>(api, kDrive, clock);
        return TelegramFileRepository::create(
            backend, kDrive,
            deviceEnvironment(dir.filePath(name + QStringLiteral("/support")), dir.filePath(name + QStringLiteral("/cache")),
                              std::make_shared<FakeSecureStore>(), clock));
    }

    // The bot's texts in the owner's private chat.
    QStringList repliesToOwner() const {
        QStringList texts;
        for (const Json& m : server.messages(kOwner))
            if (m["from"]["id"] == BotApiServer::kBotId && m.contains("text"))
                texts << fromStd(m["text"]);
        return texts;
    }

    // A document the owner sends the bot privately; its message id there.
    std::int64_t sendToBot(const QString& name) {
        Json doc = server.documentObject(server.addFile(name.toUtf8() + " bytes", name));
        doc["file_name"] = toStd(name);
        return server.userMessage(kOwner, kOwner, {{"document", doc}});
    }

    BotApiServer server;
    VirtualClock clock;
    QTemporaryDir dir;

private:
    std::vector<std::unique_ptr<BotDevice>> devices_;
};

// The owner sends three items to the bot and deletes the second for both
// sides before the scan: every sync of every device, a new one's first
// included, ends synced, with the first and the third.
TEST_F(BotRoadSync, AnItemTheOwnerDeletedHoldsNoImportBack) {
    BotDevice& a = openPublished(QStringLiteral("a"));
    sendToBot(QStringLiteral("m0.bin"));
    const std::int64_t deleted = sendToBot(QStringLiteral("m1.bin"));
    sendToBot(QStringLiteral("m2.bin"));
    server.deleteMessage(kOwner, deleted);

    for (int sync = 1; sync <= 2; ++sync) {
        SCOPED_TRACE(sync);
        runSync(a.repo->sync());
        EXPECT_EQ(a.status().status, SyncStatus::synced) << a.status().message.value_or(QString()).toStdString();
        EXPECT_EQ(a.fileNames(), (QStringList{QStringLiteral("m0.bin"), QStringLiteral("m2.bin")}));
    }
    EXPECT_EQ(server.queuedUpdates(), 0);

    BotDevice& b = open(QStringLiteral("b"));
    b.settle();
    EXPECT_EQ(b.status().status, SyncStatus::synced) << b.status().message.value_or(QString()).toStdString();
    EXPECT_EQ(b.fileNames(), (QStringList{QStringLiteral("m0.bin"), QStringLiteral("m2.bin")}));
}

// A wait of 61 s asked of a copy is kept by the device: the sync shows it as
// the rate-limited failure, the next sync and the chat check every 20 s ask
// nothing inside it, and a sync started with less than a minute left waits
// it out and then imports the item.
TEST_F(BotRoadSync, AWaitOfOverAMinuteIsKeptByTheWholeDevice) {
    const QString slowDown = QStringLiteral("Telegram asked to slow down. Try again in 61 seconds.");
    BotDevice& a = openPublished(QStringLiteral("a"));
    sendToBot(QStringLiteral("m0.bin"));
    server.fail(QStringLiteral("copyMessage"), Fault::error(429, QStringLiteral("Too Many Requests: retry after 61"), 61));
    server.clearCalls();
    runSync(a.repo->sync());
    EXPECT_EQ(a.status(), (kelpbox::SyncState{SyncStatus::error, false, slowDown}));
    ASSERT_FALSE(server.calls().isEmpty());
    EXPECT_EQ(server.calls().last().method, QStringLiteral("copyMessage")) << "the run went on past the refused copy";

    server.clearCalls();
    runSync(a.repo->sync());
    EXPECT_EQ(a.status(), (kelpbox::SyncState{SyncStatus::error, false, slowDown}));
    EXPECT_TRUE(server.calls().isEmpty()) << "the next sync called at once";

    clock.advance(20s); // the chat check's first tick, too
    auto syncing = SharedFuture<>::fromTask(a.repo->sync());
    clock.advance(40s);  // and its second and third
    clock.advance(900ms);
    EXPECT_FALSE(waitUntil([&] { return !server.calls().isEmpty(); }, 300ms)) << "a call went out inside the wait";
    clock.advance(100ms);
    runSyncAwait(syncing);
    EXPECT_EQ(a.status().status, SyncStatus::synced) << a.status().message.value_or(QString()).toStdString();
    EXPECT_EQ(a.fileNames(), QStringList{QStringLiteral("m0.bin")});
}

// The owner takes the bot's rights in the storage chat, or removes the bot,
// while items sent to it wait: every sync says so for as long as it lasts,
// none of the items is given up, and once the rights are back every item
// comes in.
TEST_F(BotRoadSync, RightsTakenFromTheBotGiveNoItemUp) {
    const struct {
        const char* name;
        BotApiServer::Access access;
        QString refusal;
    } cases[] = {
        {"rights", BotApiServer::Access::noRights,
         QStringLiteral("Bad Request: need administrator rights in the channel chat")},
        {"removed", BotApiServer::Access::kicked, QStringLiteral("Forbidden: bot was kicked from the channel chat")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        BotDevice& a = openPublished(name);
        const QStringList sent{name + QStringLiteral("-m0.bin"), name + QStringLiteral("-m1.bin")};
        for (const QString& item : sent)
            sendToBot(item);
        server.setBotAccess(kDrive, c.access);
        for (int sync = 1; sync <= 5; ++sync) {
            SCOPED_TRACE(sync);
            runSync(a.repo->sync());
            EXPECT_EQ(a.status().status, SyncStatus::error);
            EXPECT_TRUE(a.status().message.value_or(QString()).contains(c.refusal))
                << a.status().message.value_or(QString()).toStdString();
            EXPECT_TRUE(a.fileNames(name).isEmpty());
            EXPECT_TRUE(a.skipped().isEmpty());
            EXPECT_EQ(server.queuedUpdates(), 2);
        }
        server.setBotAccess(kDrive, BotApiServer::Access::full);
        a.settle();
        EXPECT_EQ(a.status().status, SyncStatus::synced) << a.status().message.value_or(QString()).toStdString();
        EXPECT_EQ(a.fileNames(name), sent);
        EXPECT_TRUE(a.skipped().isEmpty());
        EXPECT_EQ(server.queuedUpdates(), 0);
        runSync(a.repo->dispose());
    }
}

// An item the chat refuses to copy three scans in a row is given up: the
// drive lists it with its name and why, across restarts; a scan that gives
// it up and then meets the chat's refusal on the next item says so, and that
// item comes in once the refusal has passed.
TEST_F(BotRoadSync, AnItemGivenUpIsListedWithWhyAndAFailureAfterItShows) {
    const QString cannotCopy = QStringLiteral("Bad Request: message can't be copied");
    BotDevice& a = openPublished(QStringLiteral("a"));
    const std::int64_t given = sendToBot(QStringLiteral("m0.bin"));
    sendToBot(QStringLiteral("m1.bin"));
    server.fail(QStringLiteral("copyMessage"), Fault::error(400, cannotCopy), 3);
    for (int sync = 1; sync <= 2; ++sync) {
        runSync(a.repo->sync());
        EXPECT_EQ(a.status().status, SyncStatus::error);
        EXPECT_TRUE(a.status().message.value_or(QString()).contains(cannotCopy));
        EXPECT_TRUE(a.skipped().isEmpty());
    }
    server.setBotAccess(kDrive, BotApiServer::Access::noRights);
    runSync(a.repo->sync());
    EXPECT_EQ(a.status().status, SyncStatus::error) << "the scan that gave m0 up failed on m1";
    EXPECT_TRUE(a.status().message.value_or(QString()).contains(QStringLiteral("need administrator rights")))
        << a.status().message.value_or(QString()).toStdString();
    const SkippedImport listed{QStringLiteral("%1:%2").arg(kOwner).arg(given), QStringLiteral("m0.bin"),
                               QByteArray("m0.bin bytes").size(),
                               a.skipped().value(0).at, cannotCopy};
    EXPECT_EQ(a.skipped(), QList<SkippedImport>{listed});

    server.setBotAccess(kDrive, BotApiServer::Access::full);
    a.settle();
    EXPECT_EQ(a.status().status, SyncStatus::synced) << a.status().message.value_or(QString()).toStdString();
    EXPECT_EQ(a.fileNames(), QStringList{QStringLiteral("m1.bin")});
    restart(a);
    a.settle();
    EXPECT_EQ(a.skipped(), QList<SkippedImport>{listed});
    EXPECT_EQ(server.queuedUpdates(), 0);
}

// A device started again between scans that fail on one item still gives it
// up at the third, and the item behind it comes in.
TEST_F(BotRoadSync, TheCountOfScansThatFailedOnAnItemOutlivesARestart) {
    BotDevice& a = openPublished(QStringLiteral("a"));
    sendToBot(QStringLiteral("m0.bin"));
    sendToBot(QStringLiteral("m1.bin"));
    server.fail(QStringLiteral("copyMessage"), Fault::error(400, QStringLiteral("Bad Request: message can't be copied")),
                3);
    for (int sync = 1; sync <= 3; ++sync) {
        SCOPED_TRACE(sync);
        if (sync > 1)
            restart(a);
        runSync(a.repo->sync());
    }
    EXPECT_EQ(a.status().status, SyncStatus::synced) << a.status().message.value_or(QString()).toStdString();
    EXPECT_EQ(a.fileNames(), QStringList{QStringLiteral("m1.bin")});
    ASSERT_EQ(a.skipped().size(), 1);
    EXPECT_EQ(a.skipped()[0].name, QStringLiteral("m0.bin"));
    EXPECT_EQ(server.queuedUpdates(), 0);
}

// What a scan found is saved and its acknowledgement never reaches the
// service (the connection closes, a wait over a minute is asked of it, or the
// device is started again before it goes): the next scan reads the same
// updates and acknowledges them in silence. Each item comes in once and the
// owner is never told an item sent once is "Already in Kelpbox."
TEST_F(BotRoadSync, ALostAcknowledgementIsMadeGoodInSilence) {
    // The network layer sends a request once more on a connection closed under it.
    const struct {
        const char* name;
        Fault fault;
        int times;
        std::chrono::seconds waitBefore{0};
        bool restart = false;
    } cases[] = {
        {"closed", Fault::closeConnection(), 2},
        {"a wait", Fault::error(429, QStringLiteral("Too Many Requests: retry after 61"), 61), 1, 62s},
        {"restarted", Fault::closeConnection(), 2, 0s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        BotDevice& a = openPublished(name);
        const QStringList sent{name + QStringLiteral("-m0.bin"), name + QStringLiteral("-m1.bin")};
        for (const QString& item : sent)
            sendToBot(item);
        server.fail(QStringLiteral("acknowledge"), c.fault, c.times);
        runSync(a.repo->sync());
        EXPECT_EQ(a.fileNames(name), sent);
        EXPECT_EQ(server.queuedUpdates(), 2) << "the acknowledgement went through";
        clock.advance(c.waitBefore);
        if (c.restart)
            restart(a);
        a.settle();
        EXPECT_EQ(a.status().status, SyncStatus::synced) << a.status().message.value_or(QString()).toStdString();
        EXPECT_EQ(a.fileNames(name), sent);
        EXPECT_FALSE(repliesToOwner().contains(QStringLiteral("Already in Kelpbox."))) << repliesToOwner().join(" | ").toStdString();
        EXPECT_EQ(server.queuedUpdates(), 0);
        runSync(a.repo->dispose());
    }
}

} // namespace

// Over the bot road too, an index another writer pinned that carries the
// index's mark but that this reader refuses (an unknown key nested past the
// depth it reads) is a failed read: neither the device that held the drive
// nor a new one edits, pins or sends anything, and the message stays as it is.
TEST_F(BotRoadSync, APinnedIndexThisReaderRefusesIsNeverWrittenOver) {
    BotDevice& a = openPublished(QStringLiteral("a"));
    const QByteArray refused = R"({"app":"kelpbox","version":2,"revision":40,"junk":)" + QByteArray(70, '[') +
                               QByteArray(70, ']') + R"(,"updatedAt":"2024-01-01T00:00:00Z","folders":[],"files":[]})";
    Json doc = server.documentObject(server.addFile(refused, QStringLiteral("kelpbox-index.json")));
    doc["file_name"] = "kelpbox-index.json";
    const std::int64_t other = server.botMessage(
        kDrive, {{"document", doc}, {"caption", toStd(QString::fromUtf8(kIndexCaption))}});
    server.pinMessage(kDrive, other);
    server.clearCalls();

    runSync(a.repo->createFolder(QStringLiteral("More"), std::nullopt));
    a.settle();
    BotDevice& b = open(QStringLiteral("b"));
    b.settle();
    EXPECT_TRUE(runSync(b.repo->getFolders()).isEmpty());
    runSync(b.repo->createFolder(QStringLiteral("Mine"), std::nullopt));
    b.settle();
    for (const BotDevice* d : {&a, &b}) {
        EXPECT_EQ(d->status().status, SyncStatus::error);
        EXPECT_TRUE(d->status().message.value_or(QString()).startsWith(kUnreadableIndex.arg(QString())))
            << d->status().message.value_or(QString()).toStdString();
    }
    for (const char* method : {"sendDocument", "editMessageMedia", "pinChatMessage", "deleteMessage", "deleteMessages"})
        EXPECT_TRUE(server.callsOf(QString::fromLatin1(method)).isEmpty()) << method;
    EXPECT_EQ(server.pinned(kDrive), other);
    EXPECT_TRUE(server.records(kDrive).at(other).editedBy.isEmpty());
}
