// The bot road end to end over real HTTP on loopback: a bot paired with the
// Bot API server fixture carries a drive between two devices, each a
// repository with its own state folder, cache and key storage.
#include "bot_test_support.h"

#include "data/bot/bot_storage_backend.h"
#include "data/bot/telegram_connect_controller.h"
#include "data/platform/fake_secure_store.h"
#include "data/repository/telegram_file_repository.h"
#include "support/byte_streams.h"
#include "support/http_range.h"
#include "support/storage/device_environment.h"

#include "data/local/stream/local_stream_server.h"

#include <QTemporaryDir>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

constexpr std::int64_t kEndToEndChannel = -1004000000001;
constexpr std::int64_t kEndToEndOwner = 8080;
constexpr std::int64_t kEndToEndStranger = 9090;
constexpr std::int64_t kEndToEndGroup = -1004000000002;
constexpr std::int64_t kEndToEndMember = 7070;

struct Device {
    std::shared_ptr<BotStorageBackend> backend;
    std::shared_ptr<FakeSecureStore> keys = std::make_shared<FakeSecureStore>();
    std::shared_ptr<TelegramFileRepository> repo;
    QString support;
    QString cache;

    // A second call covers a run queued while the first waited.
    void settle() const {
        runSync(repo->sync());
        runSync(repo->sync());
    }
    SyncStatus status() const { return repo->syncState().value().status; }
    QStringList folderNames() const {
        QStringList names;
        for (const Folder& f : runSync(repo->getFolders()))
            names << f.name;
        names.sort();
        return names;
    }
    QList<FileItem> files() const { return runSync(repo->getFiles()); }
};

class BotEndToEnd : public BotServerTest {
protected:
    void SetUp() override {
        BotServerTest::SetUp();
        server.addChannel(kEndToEndChannel, QStringLiteral("Kelp drive"));
        server.addPrivateChat(kEndToEndOwner, QStringLiteral("Ada"));
        server.addPrivateChat(kEndToEndStranger, QStringLiteral("Eve"));
        server.setAdministrators(kEndToEndChannel, {{kEndToEndOwner, QStringLiteral("Ada"), false, true},
                                            {BotApiServer::kBotId, QStringLiteral("Kelp Test"), true, false}});
    }

    ~BotEndToEnd() override {
        for (auto& d : devices_)
            if (!d->repo->isDisposed())
                runSync(d->repo->dispose());
    }

    // Pairs the bot by posting the shown code in the channel.
    TelegramSession pair() {
        std::optional<TelegramSession> paired;
        TelegramConnectController controller(
            [&paired](TelegramSession s) -> QCoro::Task<> {
                paired = s;
                co_return;
            },
            server.endpoint(), clock);
        runSync(controller.submitToken(server.token()));
        const QString code = controller.state().value().code.value_or(QString());
        server.channelPost(kEndToEndChannel, {{"text", toStd(QStringLiteral("Pair: ") + code)}});
        EXPECT_TRUE(waitUntil([&] { return paired.has_value(); }));
        return paired.value_or(TelegramSession{});
    }

    Device& open(const TelegramSession& session, const QString& name) {
        auto d = std::make_unique<Device>();
        d->support = dir.filePath(name + QStringLiteral("/support"));
        d->cache = dir.filePath(name + QStringLiteral("/cache"));
        start(*d, session);
        devices_.push_back(std::move(d));
        return *devices_.back();
    }

    // The app on this device starts (again) from its folders.
    void start(Device& d, const TelegramSession& session) {
        auto api = std::make_shared<TelegramBotApi>(session.botToken, server.endpoint(), clock);
        d.backend = std::make_shared<BotStorageBackend>(api, session.chatId, clock);
        d.repo = TelegramFileRepository::create(d.backend, session.chatId,
                                                deviceEnvironment(d.support, d.cache, d.keys, clock));
    }

    // A device of its own for one case of a table, on the chat emptied of the cases before.
    Device& openForCase(const char* name) {
        server.clearStorage();
        server.clearCalls();
        return open(session_, QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('-')));
    }

    // One case of a table on a device of its own: `run`, then the device syncs with no fault left.
    Device& runCase(const char* name, const std::function<void(Device&)>& run) {
        SCOPED_TRACE(name);
        Device& a = openForCase(name);
        run(a);
        server.clearFaults();
        a.settle();
        a.settle();
        EXPECT_EQ(a.status(), SyncStatus::synced) << a.repo->syncState().value().message.value_or(QString()).toStdString();
        return a;
    }

    QString write(const QString& name, const QByteArray& bytes) {
        writeFile(dir.filePath(name), bytes);
        return dir.filePath(name);
    }

    // Uploads `name`, moving time on through the waits of its retries.
    FileItem upload(Device& d, const QString& name) {
        const QString path = write(name, "bytes of " + name.toUtf8());
        auto uploading = SharedFuture<FileItem>::fromTask(d.repo->uploadFile(UploadSource::fromFile(path), std::nullopt, {}));
        EXPECT_TRUE(waitUntil([&] {
            clock.advance(std::chrono::seconds(1));
            return uploading.isDone();
        }));
        return runSyncAwait(uploading);
    }

    // Nothing that the chat's owner or a member made was deleted, edited,
    // pinned or unpinned by the bot.
    void expectOthersMessagesUntouched(std::int64_t chat = kEndToEndChannel) const {
        const QString bot = QStringLiteral("bot");
        for (const auto& [id, r] : server.records(chat)) {
            if (r.madeBy == bot)
                continue;
            SCOPED_TRACE(QStringLiteral("message %1 of %2").arg(id).arg(r.madeBy).toStdString());
            EXPECT_NE(r.deletedBy, bot);
            EXPECT_FALSE(r.editedBy.contains(bot));
            EXPECT_FALSE(r.pinnedBy.contains(bot));
            EXPECT_FALSE(r.unpinnedBy.contains(bot));
        }
    }
    // How many files of the device are named `name`.
    static int filesNamed(const Device& d, const QString& name) {
        int n = 0;
        for (const FileItem& f : d.files())
            n += f.name == name;
        return n;
    }
    // A document the owner sends to the bot privately; gives its content.
    Json sendToBot(const QByteArray& bytes, const QString& name) {
        const Json content = documentContent(bytes, name, QStringLiteral("application/octet-stream"));
        server.userMessage(kEndToEndOwner, kEndToEndOwner, content);
        return content;
    }
    int forwards() const { return int(server.callsOf(QStringLiteral("forwardMessage")).size()); }

    QTemporaryDir dir;
    TelegramSession session_;

private:
    std::vector<std::unique_ptr<Device>> devices_;
};

TEST_F(BotEndToEnd, APairedChatCarriesTheDriveBetweenDevices) {
    const TelegramSession session = pair();
    ASSERT_EQ(session.chatId, kEndToEndChannel);
    EXPECT_EQ(session.chatTitle, QStringLiteral("Kelp drive"));

    Device& a = open(session, QStringLiteral("a"));
    const Folder projects = runSync(a.repo->createFolder(QStringLiteral("Projects"), std::nullopt));
    runSync(a.repo->createFolder(QStringLiteral("2026"), projects.id));
    const Folder old = runSync(a.repo->createFolder(QStringLiteral("Old"), std::nullopt));
    runSync(a.repo->deleteFolder(old.id));
    a.settle();
    EXPECT_EQ(a.status(), SyncStatus::synced);

    const auto pinned = server.pinned(kEndToEndChannel);
    ASSERT_TRUE(pinned);
    const Json index = *server.message(kEndToEndChannel, *pinned);
    EXPECT_EQ(index["document"]["file_name"], kIndexDocumentName);
    EXPECT_EQ(index["caption"], kIndexCaption);

    Device& b = open(session, QStringLiteral("b"));
    EXPECT_EQ(b.folderNames(), (QStringList{QStringLiteral("2026"), QStringLiteral("Projects")}));
    EXPECT_EQ(runSync(b.repo->getTrash()).size(), 1);
    b.settle();
    EXPECT_EQ(b.status(), SyncStatus::synced);

    // An edit on the second device reaches the first through the pinned index.
    runSync(b.repo->renameFolder(projects.id, QStringLiteral("Work")));
    b.settle();
    a.settle();
    EXPECT_EQ(a.folderNames(), (QStringList{QStringLiteral("2026"), QStringLiteral("Work")}));

    // The first device starts again from its folders and finds the same drive.
    runSync(a.repo->dispose());
    start(a, session);
    EXPECT_EQ(a.folderNames(), (QStringList{QStringLiteral("2026"), QStringLiteral("Work")}));
    a.settle();
    EXPECT_EQ(a.status(), SyncStatus::synced);
    EXPECT_EQ(server.pinned(kEndToEndChannel), pinned) << "every publish edited the one index message";
}

TEST_F(BotEndToEnd, MediaSentToTheBotAppearsInFromTelegram) {
    const TelegramSession session = pair();
    Device& a = open(session, QStringLiteral("a"));
    a.settle();

    const Json doc = documentContent("meeting notes", QStringLiteral("notes.txt"), QStringLiteral("text/plain"));
    const std::int64_t sent = server.userMessage(kEndToEndOwner, kEndToEndOwner, doc);
    const std::int64_t again = server.userMessage(kEndToEndOwner, kEndToEndOwner, doc);
    server.userMessage(kEndToEndStranger, kEndToEndStranger, documentContent("spam", QStringLiteral("spam.txt"), {}));
    const Json photo = server.photoSizes({90, 320, 1280});
    server.channelPost(kEndToEndChannel, {{"photo", photo}});
    a.settle();

    QList<FileItem> files = a.files();
    ASSERT_EQ(files.size(), 2);
    if (!files[0].name.startsWith(QStringLiteral("notes")))
        std::swap(files[0], files[1]);
    const FileItem& notes = files[0];
    EXPECT_EQ(notes.name, QStringLiteral("notes.txt"));
    EXPECT_EQ(notes.size, 13);
    EXPECT_EQ(notes.folderId, TelegramFileRepository::kFromTelegramId);
    EXPECT_TRUE(files[1].name.startsWith(QStringLiteral("Photo ")));
    EXPECT_EQ(files[1].size, photo.back()["file_size"].get<std::int64_t>()) << "the largest size of the photo";
    EXPECT_TRUE(files[1].hasThumbnail);
    EXPECT_TRUE(a.folderNames().contains(TelegramFileRepository::kFromTelegramName));

    // The owner's item was copied into the storage chat and thumbed up; the
    // copy of the same item was answered; the stranger's was not taken.
    const std::int64_t copy = notes.id.mid(3).toLongLong();
    EXPECT_EQ(notes.id, QStringLiteral("tg-%1").arg(copy));
    EXPECT_EQ((*server.message(kEndToEndChannel, copy))["document"]["file_name"], "notes.txt");
    EXPECT_TRUE(server.message(kEndToEndOwner, sent)->contains("kelp_reaction"));
    bool answered = false;
    for (const Json& m : server.messages(kEndToEndOwner))
        answered |= m.value("kelp_reply_to", Json(0)) == again && m.value("text", "") == "Already in Kelpbox.";
    EXPECT_TRUE(answered);
    for (const Json& m : server.messages(kEndToEndChannel))
        EXPECT_NE(m.value("document", Json::object()).value("file_name", ""), "spam.txt");
    EXPECT_EQ(server.queuedUpdates(), 0);

    // The second device sees the imported files once the index has them.
    Device& b = open(session, QStringLiteral("b"));
    b.settle();
    EXPECT_EQ(b.files().size(), 2);
}

TEST_F(BotEndToEnd, AnEncryptedDriveOpensOnlyWithItsPassphrase) {
    const TelegramSession session = pair();
    Device& a = open(session, QStringLiteral("a"));
    runSync(a.repo->createFolder(QStringLiteral("Private"), std::nullopt));
    runSync(a.repo->enableEncryption(QStringLiteral("kelp forest")));
    a.settle();
    EXPECT_EQ(a.status(), SyncStatus::synced);
    const Json index = *server.message(kEndToEndChannel, *server.pinned(kEndToEndChannel));
    const QByteArray stored = server.fileBytes(fromStd(index["document"]["file_id"]));
    EXPECT_FALSE(stored.contains("Private")) << "the published index is sealed";

    Device& b = open(session, QStringLiteral("b"));
    b.settle();
    EXPECT_EQ(b.status(), SyncStatus::locked);
    EXPECT_EQ(b.repo->encryptionState(), EncryptionState::locked);
    runSync(b.repo->unlock(QStringLiteral("kelp forest")));
    b.settle();
    EXPECT_EQ(b.folderNames(), QStringList{QStringLiteral("Private")});
}

TEST_F(BotEndToEnd, LargeAndSealedFilesTravelBetweenDevices) {
    const TelegramSession session = pair();
    Device& a = open(session, QStringLiteral("a"));
    a.settle();

    const QByteArray large = patterned(45 * 1024 * 1024, 1);
    const QByteArray small = patterned(3 * 1024 * 1024, 2);
    QList<double> progress;
    const FileItem big = runSync(a.repo->uploadFile(UploadSource::fromFile(write(QStringLiteral("big.bin"), large)),
                                                    std::nullopt, [&](double f) { progress.append(f); }),
                                 std::chrono::minutes(2));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    EXPECT_EQ(big.size, large.size());
    runSync(a.repo->enableEncryption(QStringLiteral("kelp forest")));
    const FileItem sealed = runSync(a.repo->uploadFile(UploadSource::fromFile(write(QStringLiteral("sealed.bin"), small)),
                                                       std::nullopt, {}),
                                    std::chrono::minutes(2));
    EXPECT_TRUE(sealed.isEncrypted);
    a.settle();
    EXPECT_EQ(a.status(), SyncStatus::synced);

    int bigParts = 0;
    for (const Json& m : server.messages(kEndToEndChannel))
        bigParts += fromStd(m.value("caption", "")).startsWith(QStringLiteral("kx1;id=") + big.id + QStringLiteral(";p="));
    EXPECT_EQ(bigParts, 3);

    Device& b = open(session, QStringLiteral("b"));
    b.settle();
    EXPECT_EQ(b.status(), SyncStatus::locked);
    runSync(b.repo->unlock(QStringLiteral("kelp forest")));
    b.settle();
    ASSERT_EQ(b.files().size(), 2);
    EXPECT_EQ(readFile(runSync(b.repo->downloadFile(big.id, {}), std::chrono::minutes(2))), large);
    EXPECT_EQ(readFile(runSync(b.repo->downloadFile(sealed.id, {}), std::chrono::minutes(2))), small);

    // A range of the sealed file through the loopback stream server, as a player reads it.
    LocalStreamServer streams(b.repo);
    const QUrl url = runSync(streams.urlFor(sealed.id, sealed.name, sealed.size));
    const RangeReply range = fetchRange(url, "bytes=1048000-1049999");
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.body, small.mid(1048000, 2000));
    runSync(streams.close());
}

// Every device is the same bot, and a bot hears nothing of its own edits:
// an idle device still sees another's change within one check and a sync.
TEST_F(BotEndToEnd, AnIdleDeviceSeesAnotherDevicesChangeWithinOneCheck) {
    const TelegramSession session = pair();
    Device& a = open(session, QStringLiteral("a"));
    const Folder docs = runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
    Device& b = open(session, QStringLiteral("b"));
    b.settle();
    ASSERT_EQ(b.folderNames(), QStringList{QStringLiteral("Docs")});

    runSync(a.repo->renameFolder(docs.id, QStringLiteral("Papers")));
    a.settle();
    // B does nothing but run its check: one period, then the debounce. Time
    // moves a second at a time, with room for the calls in between.
    auto seen = [&] { return b.repo->currentState()->index.folder(docs.id)->name == QStringLiteral("Papers"); };
    std::chrono::seconds waited{0};
    while (!seen() && waited < std::chrono::seconds(60)) {
        clock.advance(std::chrono::seconds(1));
        ++waited;
        waitUntil(seen, std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(seen());
    EXPECT_LE(waited, BotStorageBackend::kCheckPeriod + TelegramFileRepository::kChangeDebounce + std::chrono::seconds(1));
}

// Updates are acknowledged only once what the scan found is saved: a device
// that dies in between (here: whose save fails) finds the media again.
TEST_F(BotEndToEnd, MediaAreNotLostWhenTheirImportIsNotSaved) {
    const TelegramSession session = pair();
    Device& a = open(session, QStringLiteral("a"));
    a.settle();
    server.channelPost(kEndToEndChannel, documentContent("minutes", QStringLiteral("minutes.txt"), QStringLiteral("text/plain")));
    a.repo->indexStore().setBeforeReplaceHook([] { throw FileSystemError(QStringLiteral("Disk full"), QString()); });
    a.settle();
    EXPECT_TRUE(a.files().isEmpty());
    a.repo->indexStore().setBeforeReplaceHook({});
    a.settle();
    ASSERT_EQ(a.files().size(), 1);
    EXPECT_EQ(a.files()[0].name, QStringLiteral("minutes.txt"));
    EXPECT_EQ(server.queuedUpdates(), 0);
}

// A message the device sent but never recorded: the answer to its send was
// lost after the service stored it, or the device died (here: its save
// failed) between the answer and the record. The Bot API cannot read the
// chat to find it, and nothing is read by forwarding: it stays, the only
// message of the chat that nothing refers to, and the drive goes on.
TEST_F(BotEndToEnd, MessagesSentButNeverRecordedStay) {
    struct Case {
        const char* name;
        std::function<void(Device&)> run;
    };
    const Case cases[] = {
        {"a part whose answer was lost",
         [this](Device& a) {
             a.settle();
             server.fail(QStringLiteral("sendDocument"), BotApiServer::Fault::replyLost());
             upload(a, QStringLiteral("lost.bin"));
         }},
        {"an index whose answer was lost",
         [this](Device& a) {
             // The drive's first publish sends its index; the next one sends
             // and pins another, and the first stays unpinned.
             server.fail(QStringLiteral("sendDocument"), BotApiServer::Fault::replyLost());
             runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
             a.settle();
             EXPECT_EQ(server.callsOf(QStringLiteral("sendDocument")).size(), 2);
         }},
        {"a part stored by a device that died before recording it",
         [this](Device& a) {
             a.settle();
             upload(a, QStringLiteral("kept.bin"));
             a.settle();
             // The record that the upload started is written; the one of its part is not.
             int saves = 0;
             a.repo->indexStore().setBeforeReplaceHook([&saves] {
                 if (++saves > 1)
                     throw FileSystemError(QStringLiteral("Killed"), QString());
             });
             auto uploading = SharedFuture<FileItem>::fromTask(
                 a.repo->uploadFile(UploadSource::fromFile(write(QStringLiteral("cut.bin"), "cut")), std::nullopt, {}));
             ASSERT_TRUE(waitUntil([&] { return uploading.isDone(); }));
             a.repo->indexStore().setBeforeReplaceHook({});
             runSync(a.repo->dispose());
             start(a, session_);
         }},
    };
    session_ = pair();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device& a = runCase(c.name, c.run);
        QSet<std::int64_t> referenced{server.pinned(kEndToEndChannel).value_or(0)};
        for (const StoredFile& f : a.repo->currentState()->index.files)
            for (std::int64_t id : f.messageIds())
                referenced.insert(id);
        QList<std::int64_t> unreferenced;
        for (const Json& m : server.messages(kEndToEndChannel))
            if (m.contains("document") && !referenced.contains(m["message_id"].get<std::int64_t>()))
                unreferenced << m["message_id"].get<std::int64_t>();
        EXPECT_EQ(unreferenced.size(), 1);
        EXPECT_TRUE(server.callsOf(QStringLiteral("deleteMessages")).isEmpty());
        EXPECT_EQ(forwards(), 0);
        for (const FileItem& f : a.files())
            EXPECT_FALSE(readFile(runSync(a.repo->downloadFile(f.id, {}))).isEmpty());
        runSync(a.repo->dispose());
    }
}

// Connections dropped on the way, as by a proxy, while the device makes
// edits: the kept-alive ones between calls, and new ones as they open, the
// request possibly sent already. The calls that meet a cut fail offline and
// nothing of theirs outlives them (a late signal of a cut connection once
// wrote into the frame of the call it had ended); once the cuts stop, the
// edits reach the chat.
TEST_F(BotEndToEnd, EditsGoOnWhileConnectionsAreCut) {
    session_ = pair();
    Device& a = open(session_, QStringLiteral("a"));
    const Folder docs = runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
    constexpr int kEdits = 40;
    for (int i = 1; i <= kEdits; ++i) {
        server.cutConnections();
        server.cutNewConnections(i % 4 + 1);
        runSync(a.repo->renameFolder(docs.id, QStringLiteral("Docs %1").arg(i)));
        runSync(a.repo->sync());
        // Room for what the cut connections still have to say.
        waitUntil([] { return false; }, std::chrono::milliseconds(5));
    }
    EXPECT_GT(server.cutCount(), kEdits);
    server.clearFaults();
    a.settle();
    EXPECT_EQ(a.status(), SyncStatus::synced);
    Device& b = open(session_, QStringLiteral("b"));
    b.settle();
    EXPECT_EQ(b.folderNames(), QStringList{QStringLiteral("Docs %1").arg(kEdits)});
}

// A server that answers in a trickle, the head and then a byte now and then:
// every call runs out its deadline. A sync of a device that holds its drive,
// and the first read of one that has never read it, each stop at the first
// call that did (the next would only wait out a deadline of its own) and end
// offline: one deadline, whatever the device holds.
TEST_F(BotEndToEnd, OnATricklingServerASyncAndAFirstReadEndAtOneDeadline) {
    session_ = pair();
    Device& seed = open(session_, QStringLiteral("holds"));
    runSync(seed.repo->createFolder(QStringLiteral("Kept"), std::nullopt));
    seed.settle();
    ASSERT_EQ(seed.status(), SyncStatus::synced);
    runSync(seed.repo->dispose());

    struct Case {
        const char* name;
        const char* folder;
        std::function<QCoro::Task<>(std::shared_ptr<TelegramFileRepository>)> read;
    };
    const Case cases[] = {
        {"a sync of a device that holds its drive", "holds",
         [](std::shared_ptr<TelegramFileRepository> repo) { return repo->sync(); }},
        {"the first listing of a device that never read it", "fresh",
         [](std::shared_ptr<TelegramFileRepository> repo) -> QCoro::Task<> { co_await repo->getFiles(); }},
    };
    constexpr std::chrono::milliseconds kDeadline{700};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto api = std::make_shared<TelegramBotApi>(session_.botToken, server.endpoint(), clock);
        api->setDeadlines({.connect = kDeadline, .head = kDeadline, .storedHead = kDeadline, .progress = kDeadline,
                           .total = kDeadline});
        auto backend = std::make_shared<BotStorageBackend>(api, session_.chatId, clock);
        const QString folder = dir.filePath(QString::fromLatin1(c.folder));
        TelegramRepositoryEnvironment env = deviceEnvironment(
            folder + QStringLiteral("/support"), folder + QStringLiteral("/cache"), std::make_shared<FakeSecureStore>(), clock);
        // The run's deadline is kept in the time the calls keep theirs.
        env.clock = &SystemClock::instance();
        auto repo = TelegramFileRepository::create(backend, session_.chatId, env);
        server.clearCalls();
        server.fail(QStringLiteral("*"), BotApiServer::Fault::trickled(std::chrono::milliseconds(150)), 10000);
        runSync(c.read(repo), std::chrono::seconds(30));
        EXPECT_EQ(repo->syncState().value().status, SyncStatus::offline);
        QStringList methods;
        for (const BotApiServer::Call& call : server.calls())
            methods << call.method;
        EXPECT_EQ(methods.size(), 1) << methods.join(QLatin1Char(' ')).toStdString();
        server.clearFaults();
        runSync(repo->dispose());
    }
}

// A device that has never read its drive uploads while the chat is out of
// reach: the upload is tried again as a part is, then kept, paused, with
// nothing sent, and once the chat is back it resumes and lands byte-exact.
TEST_F(BotEndToEnd, AnUploadBeforeTheFirstReadIsKeptPausedAndLandsOnceTheChatIsBack) {
    session_ = pair();
    Device& owner = open(session_, QStringLiteral("owner"));
    runSync(owner.repo->createFolder(QStringLiteral("Kept"), std::nullopt));
    owner.settle();

    Device& a = open(session_, QStringLiteral("new"));
    server.failAllFor(std::chrono::hours(1));
    runSync(a.repo->getFolders());
    ASSERT_EQ(a.status(), SyncStatus::offline);
    QByteArray bytes(3000, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 + 7);
    const QString path = write(QStringLiteral("early.bin"), bytes);
    const qsizetype sends = server.callsOf(QStringLiteral("sendDocument")).size();
    auto uploading = SharedFuture<FileItem>::fromTask(a.repo->uploadFile(UploadSource::fromFile(path), std::nullopt, {}));
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(std::chrono::seconds(1));
        return uploading.isDone();
    }));
    EXPECT_THROW(runSyncAwait(uploading), TelegramOfflineException);
    EXPECT_EQ(server.callsOf(QStringLiteral("sendDocument")).size(), sends);
    const QList<PausedUpload> paused = runSync(a.repo->getPausedUploads());
    ASSERT_EQ(paused.size(), 1);

    server.clearFaults();
    const std::optional<UploadSource> source = runSync(a.repo->resumableSource(paused.first().id));
    ASSERT_TRUE(source);
    auto resuming = SharedFuture<FileItem>::fromTask(
        a.repo->uploadFile(*source, paused.first().folderId, {}, paused.first().id));
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(std::chrono::seconds(1));
        return resuming.isDone();
    }));
    const FileItem item = runSyncAwait(resuming);
    EXPECT_TRUE(runSync(a.repo->getPausedUploads()).isEmpty());
    a.settle();
    owner.settle();
    EXPECT_EQ(readFile(runSync(owner.repo->downloadFile(item.id, {}))), bytes);
    EXPECT_EQ(owner.folderNames(), QStringList{QStringLiteral("Kept")});
}

// The chat's owner posts in the chat, forwards their own posts within it,
// and sends the bot an item they post in the chat as well. Whatever a
// device's sync meets (an index nobody pinned, a copy whose answer was
// lost, a process that died mid-scan), it deletes, edits, pins or unpins
// none of those messages, forwards nothing to read it, and imports each
// item once.
TEST_F(BotEndToEnd, TheOwnersPostsAndForwardsOutliveEverySync) {
    struct Case {
        const char* name;
        std::function<void(Device&)> run;
        QString item; // the name of the item imported once, if any
    };
    // The owner's note and a forward of it within the chat.
    const auto noteAndForward = [this] {
        const std::int64_t note = server.channelPost(kEndToEndChannel, {{"text", "groceries"}});
        server.forwardWithin(kEndToEndChannel, note);
    };
    // What the device has written once the bot copied the item is all it
    // keeps: it dies before the scan's result is saved, and starts again.
    const auto dieOnceCopied = [this](Device& a) {
        const qsizetype copies = server.callsOf(QStringLiteral("copyMessage")).size();
        a.repo->indexStore().setBeforeReplaceHook([this, copies] {
            if (server.callsOf(QStringLiteral("copyMessage")).size() > copies)
                throw FileSystemError(QStringLiteral("Killed"), QString());
        });
        runSync(a.repo->sync());
        a.repo->indexStore().setBeforeReplaceHook({});
        runSync(a.repo->dispose());
        start(a, session_);
    };
    const Case cases[] = {
        {"the index unpinned, the owner's forwards of their posts above it",
         [&](Device& a) {
             Device& other = open(session_, QStringLiteral("unpinned-first"));
             upload(other, QStringLiteral("kept.bin"));
             other.settle();
             runSync(other.repo->dispose());
             for (int i = 0; i < 5; ++i)
                 noteAndForward();
             server.unpinAll(kEndToEndChannel);
             a.settle();
             upload(a, QStringLiteral("new.bin"));
         },
         {}},
        {"a copy whose answer was lost, the owner's forward of a note above where the scan began",
         [&](Device& a) {
             a.settle();
             upload(a, QStringLiteral("g.bin"));
             a.settle();
             noteAndForward();
             sendToBot("tide", QStringLiteral("tide.bin"));
             server.fail(QStringLiteral("copyMessage"), BotApiServer::Fault::replyLost());
             runSync(a.repo->sync());
             noteAndForward();
         },
         QStringLiteral("tide.bin")},
        {"the owner posts the item they send to the bot, whose copy's answer is lost",
         [&](Device& a) {
             a.settle();
             upload(a, QStringLiteral("g.bin"));
             a.settle();
             Json posted = sendToBot("reef", QStringLiteral("reef.bin"));
             posted["caption"] = "my own reef";
             server.channelPost(kEndToEndChannel, posted);
             server.fail(QStringLiteral("copyMessage"), BotApiServer::Fault::replyLost());
             runSync(a.repo->sync());
         },
         QStringLiteral("reef.bin")},
        {"the owner posts the item they send to the bot, and the process dies mid-scan",
         [&](Device& a) {
             a.settle();
             upload(a, QStringLiteral("g.bin"));
             a.settle();
             noteAndForward();
             const Json posted = sendToBot("kelp", QStringLiteral("kelp.bin"));
             server.olderPost(kEndToEndChannel, posted);
             dieOnceCopied(a);
             noteAndForward();
         },
         QStringLiteral("kelp.bin")},
    };
    session_ = pair();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device& a = runCase(c.name, c.run);
        expectOthersMessagesUntouched();
        EXPECT_EQ(forwards(), 0);
        if (!c.item.isEmpty()) {
            EXPECT_EQ(filesNamed(a, c.item), 1);
        }
        runSync(a.repo->dispose());
    }
}

// The owner posted a photo in the chat before the bot could hear of it, and
// later sends the same photo to the bot: the import keeps the bot's copy,
// so the file stays when the owner deletes their post.
TEST_F(BotEndToEnd, AnImportKeepsTheBotsCopyOverTheOwnersPostOfTheSamePhoto) {
    session_ = pair();
    Device& a = open(session_, QStringLiteral("a"));
    a.settle();
    const Json photo = server.photoSizes({320, 1280});
    const std::int64_t post = server.olderPost(kEndToEndChannel, {{"photo", photo}});
    server.userMessage(kEndToEndOwner, kEndToEndOwner, {{"photo", photo}});
    a.settle();
    ASSERT_EQ(a.files().size(), 1);
    const FileItem imported = a.files().first();
    EXPECT_NE(imported.id, QStringLiteral("tg-%1").arg(post)) << "the owner's post taken for the bot's copy";
    EXPECT_TRUE(server.message(kEndToEndChannel, post));
    const auto stored = a.repo->currentState()->index.file(imported.id);
    ASSERT_TRUE(stored);
    for (std::int64_t id : stored->messageIds())
        EXPECT_NE(id, post) << "the file rests on the owner's post";
    expectOthersMessagesUntouched();
}

// A forward of the index (by the owner in a channel, by a member in a
// group) is never the drive's index: not when it is pinned, and not when
// nothing is pinned. A device that never held the drive starts a new one
// (or, over a pin it cannot read, waits); the device that held it merges
// the two once back, and the forward stays as its sender left it.
TEST_F(BotEndToEnd, AForwardOfTheIndexIsNeverTheIndex) {
    struct Case {
        const char* name;
        bool group;
        bool pinned; // the forward is pinned; else the owner unpins the index
    };
    const Case cases[] = {
        {"the owner's forward in a channel, pinned", false, true},
        {"a member's forward in a group, pinned", true, true},
        {"a member's forward in a group, the index unpinned", true, false},
    };
    const TelegramSession channel = pair();
    server.addGroup(kEndToEndGroup, QStringLiteral("Family"));
    server.addPrivateChat(kEndToEndMember, QStringLiteral("Bob"));
    server.setAdministrators(kEndToEndGroup, {{kEndToEndOwner, QStringLiteral("Ada"), false, true},
                                              {BotApiServer::kBotId, QStringLiteral("Kelp Test"), true, false}});
    TelegramSession group = channel;
    group.chatId = kEndToEndGroup;
    group.chatTitle = QStringLiteral("Family");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_ = c.group ? group : channel;
        const std::int64_t chat = session_.chatId;
        Device& a = openForCase(c.name);
        const FileItem f1 = upload(a, QStringLiteral("f1.bin"));
        a.settle();
        const std::int64_t index = server.pinned(chat).value_or(0);
        server.actAs(c.group ? QStringLiteral("member") : QStringLiteral("owner"));
        const std::int64_t forward = server.forwardWithin(chat, index, c.group ? kEndToEndMember : 0);
        server.actAs(QStringLiteral("owner"));
        const FileItem f2 = upload(a, QStringLiteral("f2.bin"));
        a.settle();
        runSync(a.repo->dispose());
        if (c.pinned)
            server.pinMessage(chat, forward);
        else
            server.unpinAll(chat);

        Device& b = open(session_, QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral("-b"));
        runSync(b.repo->sync());
        ASSERT_TRUE(b.repo->currentState());
        EXPECT_NE(b.repo->currentState()->indexMessageId, forward);
        EXPECT_TRUE(b.files().isEmpty()) << "the forward's files taken for the drive's";
        if (!c.pinned) {
            upload(b, QStringLiteral("f3.bin"));
            b.settle();
            EXPECT_EQ(b.status(), SyncStatus::synced);
        }
        start(a, session_);
        a.settle();
        b.settle();
        a.settle();
        for (Device* d : {&a, &b}) {
            QStringList names;
            for (const FileItem& f : d->files())
                names << f.name;
            names.sort();
            EXPECT_EQ(names, c.pinned ? (QStringList{f1.name, f2.name})
                                      : (QStringList{f1.name, f2.name, QStringLiteral("f3.bin")}));
        }
        EXPECT_TRUE(server.message(chat, forward));
        expectOthersMessagesUntouched(chat);
        EXPECT_EQ(forwards(), 0);
        runSync(a.repo->dispose());
        runSync(b.repo->dispose());
    }
}

// A new drive in a chat that already holds many messages (the owner's posts
// and their forwards within the chat, ids past 32 bits), or on a server
// that refuses or trickles forwards: its first upload goes at once and is
// in the index its first sync publishes. Nothing is forwarded to read it,
// and nothing of the owner's is touched.
TEST_F(BotEndToEnd, ANewDriveInAChatOfOlderMessagesTakesItsFirstUploadAtOnce) {
    struct Case {
        const char* name;
        int older;
        std::int64_t firstId;
        std::function<void()> fault;
    };
    const Case cases[] = {
        {"300 older posts, every third a forward", 300, 0, {}},
        {"3,000 older messages with 64-bit ids", 3000, std::int64_t(1) << 40, {}},
        {"a server that refuses forwards", 60, 0,
         [this] { server.fail(QStringLiteral("forwardMessage"), BotApiServer::Fault::error(404, QStringLiteral("Not Found")), 10000); }},
        {"a server that trickles forwards", 60, 0,
         [this] { server.fail(QStringLiteral("forwardMessage"), BotApiServer::Fault::trickled(std::chrono::milliseconds(200)), 10000); }},
    };
    session_ = pair();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device& a = openForCase(c.name);
        server.fill(kEndToEndChannel, c.older, c.firstId, 3);
        if (c.fault)
            c.fault();
        a.backend->api().setDeadlines({.connect = std::chrono::seconds(2), .head = std::chrono::seconds(2),
                                       .storedHead = std::chrono::seconds(2), .progress = std::chrono::seconds(2),
                                       .total = std::chrono::seconds(3)});
        runSync(a.repo->getFolders());
        const FileItem f = upload(a, QStringLiteral("first.bin"));
        runSync(a.repo->sync());
        EXPECT_EQ(a.status(), SyncStatus::synced) << a.repo->syncState().value().message.value_or(QString()).toStdString();
        const auto pinned = server.pinned(kEndToEndChannel);
        ASSERT_TRUE(pinned);
        if (c.firstId) {
            EXPECT_GT(*pinned, c.firstId);
        }
        Device& b = open(session_, QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral("-b"));
        runSync(b.repo->sync());
        ASSERT_EQ(b.files().size(), 1);
        EXPECT_EQ(b.files().first().id, f.id);
        EXPECT_EQ(forwards(), 0);
        expectOthersMessagesUntouched();
        server.clearFaults();
        runSync(a.repo->dispose());
        runSync(b.repo->dispose());
    }
}

} // namespace
