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

    // Another device, `name`, makes a drive and goes; the owner unpins its
    // index. Gives the index message.
    std::int64_t driveOfAnotherDeviceUnpinned(const QString& name) {
        Device& other = open(session_, name);
        runSync(other.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
        other.settle();
        runSync(other.repo->dispose());
        const std::int64_t index = server.pinned(kEndToEndChannel).value_or(0);
        server.unpinAll(kEndToEndChannel);
        return index;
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

    // The chat's drive messages by caption: part messages by upload id, and index messages.
    std::pair<QMap<QString, int>, QList<std::int64_t>> driveMessages() const {
        QMap<QString, int> parts;
        QList<std::int64_t> indexes;
        for (const Json& m : server.messages(kEndToEndChannel)) {
            const QString caption = fromStd(m.value("caption", ""));
            if (caption.startsWith(QLatin1String("kx1;id=")))
                ++parts[caption.mid(7).section(QLatin1Char(';'), 0, 0)];
            else if (caption.startsWith(QLatin1String(kIndexCaptionTag)))
                indexes.append(m["message_id"].get<std::int64_t>());
            EXPECT_FALSE(m.contains("forward_origin")) << "a copy made to read a message is left";
        }
        return {parts, indexes};
    }

    // The chat holds the pinned index and one part for each file the device lists, and no other drive message.
    void expectOnlyTheDrive(Device& d) const {
        QMap<QString, int> listed;
        for (const FileItem& f : d.files())
            listed[f.id] = 1;
        const auto [parts, indexes] = driveMessages();
        EXPECT_EQ(parts, listed);
        EXPECT_EQ(indexes, QList<std::int64_t>{server.pinned(kEndToEndChannel).value_or(0)});
    }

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
// failed) between the answer and the record. Later runs find it by its id and
// delete it: the chat ends with the pinned index and the listed files' parts.
TEST_F(BotEndToEnd, MessagesSentButNeverRecordedAreFoundAndDeleted) {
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
        {"a copy made by a look for the unpinned index whose answer was lost",
         [this](Device& a) {
             driveOfAnotherDeviceUnpinned(QStringLiteral("look-first"));
             server.fail(QStringLiteral("forwardMessage"), BotApiServer::Fault::replyLost());
             runSync(a.repo->sync());
             ASSERT_TRUE(server.pinned(kEndToEndChannel)) << "the look found the index and pinned it again";
         }},
        {"a copy made by a look for the unpinned index that died before it deleted it",
         [this](Device& a) {
             const std::int64_t index = driveOfAnotherDeviceUnpinned(QStringLiteral("killed-look-first"));
             server.clearCalls(); // the forward waited for is the look's
             // What the device has written when its look's forward is on its way is all it keeps.
             server.fail(QStringLiteral("forwardMessage"), BotApiServer::Fault::heldBack());
             auto looking = SharedFuture<>::fromTask(a.repo->sync());
             ASSERT_TRUE(waitUntil([&] { return !server.callsOf(QStringLiteral("forwardMessage")).isEmpty(); }));
             QDir store(a.support + QStringLiteral("/kelpbox"));
             const auto stateFile = [&] { return store.entryList({QStringLiteral("index_*.json")}).value(0); };
             const QString saved = stateFile();
             const std::optional<QByteArray> onDisk =
                 saved.isEmpty() ? std::nullopt : std::optional(readFile(store.filePath(saved)));
             runSync(a.repo->dispose());
             ASSERT_TRUE(waitUntil([&] { return looking.isDone(); }));
             server.releaseHeld();
             // The owner pins the index again before the device starts again.
             server.pinMessage(kEndToEndChannel, index);
             if (onDisk)
                 writeFile(store.filePath(saved), *onDisk);
             else
                 QFile::remove(store.filePath(stateFile()));
             start(a, session_);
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
        Device& a = openForCase(c.name);
        c.run(a);
        server.clearFaults();
        a.settle();
        a.settle();
        EXPECT_EQ(a.status(), SyncStatus::synced);
        expectOnlyTheDrive(a);
        runSync(a.repo->dispose());
    }
}

// What a look for this device's unrecorded part reads on the way is left
// alone: another device's part not yet published, users' posts, even one
// that quotes a part's caption. Only a copy left by an earlier look cut
// short (a forward of a part of this very channel) goes with the stray.
TEST_F(BotEndToEnd, ALookForUnrecordedPartsDeletesNothingElse) {
    session_ = pair();
    Device& a = open(session_, QStringLiteral("a"));
    runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
    const std::int64_t others = server.botMessage(
        kEndToEndChannel, {{"document", server.documentObject(server.addFile("b", QStringLiteral("b.bin")))},
                           {"caption", "kx1;id=another-device;p=1/1;f=b.bin"}});
    const std::int64_t post = server.channelPost(kEndToEndChannel, {{"text", "kx1;id=quoted;p=1/1"}});
    const std::int64_t copy = server.botMessage(
        kEndToEndChannel,
        {{"document", server.message(kEndToEndChannel, others)->at("document")},
         {"caption", "kx1;id=another-device;p=1/1;f=b.bin"},
         {"forward_origin",
          {{"type", "channel"}, {"chat", server.chatJson(kEndToEndChannel)}, {"message_id", others}, {"date", 1}}}});
    server.fail(QStringLiteral("sendDocument"), BotApiServer::Fault::replyLost());
    const FileItem f = upload(a, QStringLiteral("lost.bin"));
    a.settle();
    a.settle();
    EXPECT_EQ(a.status(), SyncStatus::synced);
    EXPECT_TRUE(server.message(kEndToEndChannel, others));
    EXPECT_TRUE(server.message(kEndToEndChannel, post));
    EXPECT_FALSE(server.message(kEndToEndChannel, copy));
    const auto [parts, indexes] = driveMessages();
    EXPECT_EQ(parts, (QMap<QString, int>{{f.id, 1}, {QStringLiteral("another-device"), 1}}));
    EXPECT_EQ(indexes.size(), 1);
}

// A gap of many messages is read a slice at a time: no sync forwards more
// than a slice, and the stray behind the gap is still found a few syncs on.
TEST_F(BotEndToEnd, ALongGapIsReadASliceAtATime) {
    session_ = pair();
    Device& a = open(session_, QStringLiteral("a"));
    runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
    QList<std::int64_t> gone;
    for (int i = 0; i < 4 * BotStorageBackend::kMaxProbes; ++i)
        gone << server.botMessage(kEndToEndChannel, {{"text", "deleted since"}});
    runSync(api->deleteMessages(kEndToEndChannel, gone));
    server.fail(QStringLiteral("sendDocument"), BotApiServer::Fault::replyLost());
    const FileItem f = upload(a, QStringLiteral("lost.bin"));
    runSync(a.repo->sync()); // with the run the upload asked for: one run per sync from here on
    QList<qsizetype> forwards;
    for (int run = 0; run < 6 && driveMessages().first.value(f.id) != 1; ++run) {
        server.clearCalls();
        runSync(a.repo->sync());
        forwards << server.callsOf(QStringLiteral("forwardMessage")).size();
    }
    EXPECT_EQ(driveMessages().first.value(f.id), 1) << "forwards per sync: " << forwards.size();
    EXPECT_GE(forwards.size(), 2);
    // Each run forwards one message to learn the newest id, then reads a slice.
    for (qsizetype n : forwards)
        EXPECT_LE(n, BotStorageBackend::kMaxProbes + 1);
}

// A look for the copy a lost answer left, which the chat refuses (here the
// bot may no longer forward in it) at its first forward or a later one: the
// run that meets the refusal says so; later runs leave the look out for an
// hour, and a look refused again then is not told again. Once the chat lets
// the bot forward, a look after the doubled wait finds the copy.
TEST_F(BotEndToEnd, ARefusedLookIsToldOnceAndTriedAgainAfterAWhile) {
    const QString refusal = QStringLiteral("Forbidden: bot can't forward messages in this chat");
    const auto forwards = [this] { return server.callsOf(QStringLiteral("forwardMessage")).size(); };
    struct Case {
        const char* name;
        int forwardsLetThrough;
    };
    const Case cases[] = {{"the first forward refused", 0}, {"a later forward refused", 1}};
    session_ = pair();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device& a = openForCase(c.name);
        // A drive with an index in the chat: the look here is the one for parts, not for the index.
        runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
        a.settle();
        QStringList told;
        const Subscription watching = a.repo->syncState().listen([&told, &refusal](const SyncState& s) {
            if (s.status == SyncStatus::error && s.message.value_or(QString()).contains(refusal))
                told << *s.message;
        });
        // "Late" by nothing: the forwards let through before the refusals.
        server.fail(QStringLiteral("forwardMessage"), BotApiServer::Fault::late(std::chrono::milliseconds(0)),
                    c.forwardsLetThrough);
        server.fail(QStringLiteral("forwardMessage"), BotApiServer::Fault::error(403, refusal), 1000);
        server.fail(QStringLiteral("sendDocument"), BotApiServer::Fault::replyLost());
        const FileItem lost = upload(a, QStringLiteral("lost.bin"));
        a.settle();
        const auto looked = forwards();
        EXPECT_GT(looked, c.forwardsLetThrough);
        EXPECT_EQ(told.size(), 1);
        for (int run = 0; run < 3; ++run)
            runSync(a.repo->sync());
        EXPECT_EQ(forwards(), looked) << "the refused look was repeated";
        EXPECT_EQ(a.status(), SyncStatus::synced);
        EXPECT_EQ(driveMessages().first.value(lost.id), 2) << "the copy is gone already";

        clock.advance(SyncEngine::kRefusedLookWait);
        runSync(a.repo->sync());
        EXPECT_GT(forwards(), looked);
        EXPECT_EQ(a.status(), SyncStatus::synced);

        server.clearFaults();
        clock.advance(2 * SyncEngine::kRefusedLookWait);
        a.settle();
        EXPECT_EQ(told.size(), 1) << told.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(a.status(), SyncStatus::synced);
        expectOnlyTheDrive(a);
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

} // namespace
