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
    std::shared_ptr<TelegramFileRepository> repo;

    void settle() const {
        runSync(repo->sync());
        runSync(repo->sync());
    }
    kelpbox::SyncState status() const { return repo->syncState().value(); }
    QStringList fileNames() const {
        QStringList names;
        for (const FileItem& f : runSync(repo->getFiles()))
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
        auto api = std::make_shared<TelegramBotApi>(server.token(), server.endpoint(), clock);
        auto backend = std::make_shared<BotStorageBackend>(api, kDrive, clock);
        auto d = std::make_unique<BotDevice>();
        d->repo = TelegramFileRepository::create(
            backend, kDrive,
            deviceEnvironment(dir.filePath(name + QStringLiteral("/support")), dir.filePath(name + QStringLiteral("/cache")),
                              std::make_shared<FakeSecureStore>(), clock));
        devices_.push_back(std::move(d));
        return *devices_.back();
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
    BotDevice& a = open(QStringLiteral("a"));
    runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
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
    BotDevice& a = open(QStringLiteral("a"));
    runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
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

} // namespace

// Over the bot road too, an index another writer pinned that carries the
// index's mark but that this reader refuses (an unknown key nested past the
// depth it reads) is a failed read: neither the device that held the drive
// nor a new one edits, pins or sends anything, and the message stays as it is.
TEST_F(BotRoadSync, APinnedIndexThisReaderRefusesIsNeverWrittenOver) {
    BotDevice& a = open(QStringLiteral("a"));
    runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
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
