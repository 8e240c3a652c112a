/*
 * Checks how messages sent to a Telegram bot turn into media that Kelpbox imports, at two levels.
 * The BotMediaReader tests give hand-written JSON to botForwardedMedia; the BotImport tests queue
 * messages on a test server, scan them through BotStorageBackend, then compare the returned
 * ForwardedScan with the chats, calls and queue the server holds. A scan leaves its updates queued
 * until acknowledgeScan is run with the value it returned, so whether a test acknowledges decides
 * what the next scan reads. What has to last from one scan to the next is passed in by the caller,
 * as known stamps and a ScanMemory.
 */
#include "bot_test_support.h"

#include "data/bot/bot_storage_backend.h"
#include "models/telegram_exceptions.h"
#include "support/qt_printers.h"

using namespace kelpbox;
using namespace kelpbox::testing;
using Fault = BotApiServer::Fault;

namespace {

// Telegram gives channels negative ids that start with -100, while a private chat has the positive
// id of its user. That is why the owner's id is passed below both as the chat and as the sender.
constexpr std::int64_t kImportChannel = -1001234567890;
constexpr std::int64_t kImportOwner = 4242;
constexpr std::int64_t kImportStranger = 7777;
constexpr std::int64_t kDate = 1'709'622'489; // 2024-03-05 07:08:09 UTC

// Builds a photo message whose sizes stand in the order given, with every value derived from the
// width, so a test can work out what to expect from the width alone: 320 gives file id p320,
// unique id u320 and 3200 bytes.
Json photo(const QList<int>& widths) {
    Json sizes = Json::array();
    for (int w : widths)
        sizes.push_back({{"file_id", toStd(QStringLiteral("p%1").arg(w))},
                         {"file_unique_id", toStd(QStringLiteral("u%1").arg(w))},
                         {"file_size", w * 10}, {"width", w}, {"height", w}});
    return {{"message_id", 9}, {"date", kDate}, {"chat", {{"id", 1}, {"type", "private"}}}, {"photo", sizes}};
}

// The widest size becomes the part wherever it stands in the list, as 1280 does in the middle of
// 800, 1280, 400. The thumbnail is a smaller size, but not a tiny one: 320 is taken over 90 and
// 800, and 90 beside 160 gives none. A photo with one size has no thumbnail, rather than the part
// repeated.
TEST(BotMediaReader, PhotoSizes) {
    struct Case {
        QList<int> widths;
        int part;
        std::optional<int> thumb;
    } cases[] = {
        {{90, 320, 800, 1280}, 1280, 320},
        {{90, 160}, 160, std::nullopt},
        {{1280}, 1280, std::nullopt},
        {{320}, 320, std::nullopt},
        {{800, 1280, 400}, 1280, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>(c.widths.begin(), c.widths.end())));
        const auto media = botForwardedMedia(photo(c.widths), 9);
        // An ASSERT leaves the test when it fails, so the lines below don't read an empty
        // optional.
        ASSERT_TRUE(media);
        EXPECT_EQ(media->part.fileId, QStringLiteral("p%1").arg(c.part));
        EXPECT_EQ(media->part.size, c.part * 10);
        EXPECT_TRUE(media->part.isPhoto);
        // The source is "u:" and the file_unique_id of the chosen size. Telegram keeps that id the
        // same for one file across messages, which a file_id does not promise, so it can serve to
        // recognise a file sent twice.
        EXPECT_EQ(media->source, QStringLiteral("u:u%1").arg(c.part));
        EXPECT_EQ(media->thumb.has_value(), c.thumb.has_value());
        if (c.thumb) {
            EXPECT_EQ(media->thumb->fileId, QStringLiteral("p%1").arg(*c.thumb));
            EXPECT_TRUE(media->thumb->isPhoto);
        }
        // Telegram sends photos without a file name, so the name is made from the date of the
        // message.
        EXPECT_EQ(media->name, QStringLiteral("Photo ") + forwardedStamp(media->date) + QStringLiteral(".jpg"));
    }
}

// A file_name is used as it is. Without one, audio is named by performer and title, or by the
// title alone, and the other kinds by a word for the kind and the date; the extension follows the
// MIME type, whatever its letter case. A video message ends in .mp4 even when its type says webm.
// An animation comes with a document of the same file, and has to be read as the GIF.
TEST(BotMediaReader, NamesAndKinds) {
    const QString stamp = forwardedStamp(DateTime{std::chrono::seconds{kDate}});
    struct Case {
        const char* message;
        // Empty means that the message must give no media at all, not media without a name. This
        // covers text and stickers, and also Kelpbox's own files: an index by its file name, even
        // with spaces around it, or by its caption, and a caption that begins with "kx1;". The
        // same mark later in a caption, as in "my notes kx1;", does not exclude the file.
        std::optional<QString> name;
    } cases[] = {
        {R"({"document":{"file_id":"d","file_name":"report.pdf","mime_type":"application/pdf"}})", "report.pdf"},
        {R"({"document":{"file_id":"d","file_name":"  kelpbox-index.json "}})", std::nullopt},
        {R"({"document":{"file_id":"d","mime_type":"application/zip"}})", "File " + stamp + ".zip"},
        {R"({"audio":{"file_id":"a","title":"Song","performer":"Band","mime_type":"audio/mpeg"}})", "Band - Song.mp3"},
        {R"({"audio":{"file_id":"a","title":"Song","mime_type":"audio/mpeg"}})", "Song.mp3"},
        {R"({"audio":{"file_id":"a","mime_type":"audio/ogg"}})", "Audio " + stamp + ".ogg"},
        {R"({"video_note":{"file_id":"v","mime_type":"video/webm"}})", "Video message " + stamp + ".mp4"},
        {R"({"voice":{"file_id":"v","mime_type":"audio/ogg"}})", "Voice " + stamp + ".ogg"},
        {R"({"animation":{"file_id":"g","mime_type":"video/mp4"},"document":{"file_id":"g","mime_type":"video/mp4"}})",
         "GIF " + stamp + ".mp4"},
        {R"({"video":{"file_id":"v","mime_type":"VIDEO/QUICKTIME"}})", "Video " + stamp + ".mov"},
        {R"({"text":"hello"})", std::nullopt},
        {R"({"sticker":{"file_id":"s"}})", std::nullopt},
        {R"({"caption":"kx1;id=a;p=1/2","document":{"file_id":"d","file_name":"a.bin"}})", std::nullopt},
        {R"({"caption":"Kelpbox index — keep this","document":{"file_id":"d","file_name":"x.json"}})", std::nullopt},
        {R"({"caption":"my notes kx1;","document":{"file_id":"d","file_name":"n.txt"}})", "n.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Json message = jsonParse(c.message);
        // The date that stamp was made from, without which the names built from a date could not
        // match.
        message["date"] = kDate;
        const auto media = botForwardedMedia(message, 12);
        ASSERT_EQ(media.has_value(), c.name.has_value());
        if (media) {
            EXPECT_EQ(media->name, *c.name);
        }
    }
}

TEST(BotMediaReader, PartsOfFileObjects) {
    // The thumbnail lies inside the same message as the video, so both parts carry the id passed
    // in, 33, and differ in file id and size. The thumbnail counts as a photo although the part
    // doesn't.
    const auto media = botForwardedMedia(
        jsonParse(R"({"date":1,"video":{"file_id":"v","file_unique_id":"uv","file_size":2048,
                     "thumbnail":{"file_id":"t","file_size":99}}})"),
        33);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->part, (StoredPart{33, 2048, QStringLiteral("v"), false, std::nullopt}));
    EXPECT_EQ(media->thumb, (StoredPart{33, 99, QStringLiteral("t"), true, std::nullopt}));
    EXPECT_EQ(media->source, QStringLiteral("u:uv"));
    // Size, unique id and date may all be missing. The size then reads as 0, and the source stays
    // empty, so such an item has no stamp to be recognised by.
    const auto sizeless = botForwardedMedia(jsonParse(R"({"document":{"file_id":"d"}})"), 1);
    EXPECT_EQ(sizeless->part.size, 0);
    EXPECT_FALSE(sizeless->source);
    // A negative date is refused with an exception, unlike a missing one, which the line above
    // accepts.
    EXPECT_THROW(botForwardedMedia(jsonParse(R"({"date":-5,"document":{"file_id":"d"}})"), 1), RangeError);
}

// Gives each test a storage channel with the owner and the bot as its administrators, a private
// chat for the owner and one for a stranger, and a fresh back end. The helpers run a scan and its
// acknowledgement together; a test that needs the updates to stay queued calls scanForwarded
// itself.
class BotImport : public BotServerTest {
protected:
    void SetUp() override {
        // Has to come first: the server, api and clock used below belong to the base fixture.
        BotServerTest::SetUp();
        server.addChannel(kImportChannel, QStringLiteral("Kelp drive"));
        // The administrators decide whose private messages are imported. The stranger is left out
        // on purpose, so that his are refused.
        server.setAdministrators(kImportChannel, {{kImportOwner, QStringLiteral("Owner"), false, true},
                                            {BotApiServer::kBotId, QStringLiteral("Kelp Test"), true, false}});
        server.addPrivateChat(kImportOwner, QStringLiteral("Owner"));
        server.addPrivateChat(kImportStranger, QStringLiteral("Someone"));
        backend = std::make_unique<BotStorageBackend>(api, kImportChannel, clock);
    }

    // A scan, then its acknowledgement, as a sync run makes them once what
    // the scan found is saved; what the scan stopped on is raised after that.
    ForwardedScan scan(std::int64_t after = 0, QSet<QString> stamps = {}) {
        const ForwardedScan found = scanKeeping(after, std::move(stamps), memory);
        // Stored before the rethrow, so that a failed scan still adds to the count of its item.
        // Were it stored after, that count would never grow and the item would not be given up. An
        // empty value matters too: it ends the count.
        memory.failing = found.failing;
        if (found.failure)
            std::rethrow_exception(found.failure);
        return found;
    }
    // The same, giving what the scan found whether it stopped on a failure or not.
    ForwardedScan scanKeeping(std::int64_t after, QSet<QString> stamps, ScanMemory given,
                              BotStorageBackend* on = nullptr) {
        // Without a back end of its own, a test uses the one of the fixture.
        BotStorageBackend& b = on ? *on : *backend;
        const ForwardedScan found = runSync(b.scanForwarded(after, stamps, given));
        // Done even when the scan carries a failure: what it handled before that leaves the queue,
        // while the update it stopped on and those behind it stay.
        if (found.acknowledge)
            runSync(b.acknowledgeScan(*found.acknowledge));
        return found;
    }

    // The bot's text replies in a chat, with the message each answers (0: none).
    QList<std::pair<QString, std::int64_t>> replies(std::int64_t chat) {
        // In the order the server lists the messages. Tests compare the whole list, so an answer
        // too many fails them as surely as a missing one.
        QList<std::pair<QString, std::int64_t>> found;
        // The channel copies are the bot's as well, but media has no text and is left out. The
        // field kelp_reply_to is the test server's own record of the message answered.
        for (const Json& m : server.messages(chat))
            if (m["from"]["id"] == BotApiServer::kBotId && m.contains("text"))
                found.append({fromStd(m["text"]), m.value("kelp_reply_to", Json(0)).get<std::int64_t>()});
        return found;
    }

    // In the server's order, so a list taken earlier can be used to tell new messages by position:
    // whatever stands past its length has been added since.
    QList<std::int64_t> channelIds() {
        QList<std::int64_t> ids;
        for (const Json& m : server.messages(kImportChannel))
            ids.append(m["message_id"].get<std::int64_t>());
        return ids;
    }

    std::unique_ptr<BotStorageBackend> backend;
    ScanMemory memory; // what the drive keeps between the scans of `scan`
};

// Compared whole with the bot's answer, so the wording here and in the bot must change together.
const QString kTooBig = QStringLiteral(
    "This file is over 20 MB, the most a bot can store. Upload it from the Kelpbox app instead, or sign in with "
    "your Telegram account (no size limit).");

TEST_F(BotImport, OwnersPrivateMediaIsCopiedUpToTwentyMegabytes) {
    // The limit is 20 * 1024 * 1024 = 20,971,520 bytes. This file has exactly that size and is
    // still copied; the next one is a single byte larger and is not.
    const std::int64_t fits =
        server.userMessage(kImportOwner, kImportOwner, {{"video", server.bigFileObject(20'971'520, QStringLiteral("fits.mp4"))}});
    const std::int64_t over =
        server.userMessage(kImportOwner, kImportOwner, {{"video", server.bigFileObject(20'971'521, QStringLiteral("over.mp4"))}});
    const ForwardedScan result = scan(3);

    ASSERT_EQ(result.media.size(), 1);
    const ForwardedMedia& media = result.media[0];
    EXPECT_EQ(media.name, QStringLiteral("fits.mp4"));
    EXPECT_EQ(media.part.size, 20'971'520);
    // The part must point at the copy in the channel, not at the owner's message, because the
    // channel is where the item is stored.
    const Json copy = *server.message(kImportChannel, media.messageId);
    EXPECT_EQ(copy["video"]["file_name"], "fits.mp4");
    EXPECT_EQ(media.part.messageId, media.messageId);
    // Every device that copies the item names it alike.
    EXPECT_EQ(media.origin, QStringLiteral("%1:%2").arg(kImportOwner).arg(fits));
    // This follows ids in the storage chat and never falls below the 3 passed in: a copy with id 1
    // would leave it at 3, one with id 5 would raise it to 5.
    EXPECT_EQ(result.lastMessageId, std::max<std::int64_t>(3, media.messageId));
    // A copied item is marked with a reaction on the owner's message. It gets no text, as the list
    // of replies below holds just the one for the file that is too large.
    EXPECT_TRUE(server.message(kImportOwner, fits)->contains("kelp_reaction"));

    ASSERT_EQ(result.skipped.size(), 1);
    // An item left out has the same "chat:message" id that the origin of a copied one has.
    EXPECT_EQ(result.skipped[0].id, QStringLiteral("%1:%2").arg(kImportOwner).arg(over));
    EXPECT_EQ(result.skipped[0].size, 20'971'521);
    EXPECT_EQ(result.skipped[0].name, QStringLiteral("over.mp4"));
    EXPECT_EQ(replies(kImportOwner), (QList<std::pair<QString, std::int64_t>>{{kTooBig, over}}));
    EXPECT_EQ(server.queuedUpdates(), 0) << "everything handled is acknowledged";
}

TEST_F(BotImport, StrangersAreRefusedAndNothingIsCopied) {
    const std::int64_t id = server.userMessage(kImportStranger, kImportStranger, {{"photo", server.photoSizes({90, 800})}});
    const ForwardedScan result = scan();
    EXPECT_TRUE(result.media.isEmpty());
    // Stays at the 0 passed in, since nothing reached the storage chat.
    EXPECT_EQ(result.lastMessageId, 0);
    EXPECT_EQ(replies(kImportStranger),
              (QList<std::pair<QString, std::int64_t>>{
                  {QStringLiteral("This bot keeps someone's private Kelpbox files. It doesn't accept files from you."),
                   id}}));
    // The calls are checked as well as the chat, so a copy that was made and then deleted would
    // fail the test too.
    EXPECT_TRUE(server.callsOf(QStringLiteral("copyMessage")).isEmpty());
    EXPECT_TRUE(server.messages(kImportChannel).isEmpty());
}

TEST_F(BotImport, KnownItemsAreAnsweredNotCopied) {
    const Json sizes = server.photoSizes({320, 1280});
    server.userMessage(kImportOwner, kImportOwner, {{"photo", sizes}});
    // Both messages are in the same batch, so the second has to be recognised by the stamp that
    // the first one added during this scan.
    const std::int64_t again = server.userMessage(kImportOwner, kImportOwner, {{"photo", sizes}});
    // Taken from the second size, 1280, because the source comes from the widest one.
    const QString stamp = QStringLiteral("u:") + fromStd(sizes[1]["file_unique_id"]);
    QSet<QString> known;
    // Called without an acknowledgement, so both messages remain queued for the scan further down.
    const ForwardedScan result = runSync(backend->scanForwarded(0, known));
    ASSERT_EQ(result.media.size(), 1);
    EXPECT_EQ(result.media[0].source, stamp);
    // The 320 size serves as thumbnail and lies in the same copied message, so a single copy
    // stores both.
    EXPECT_EQ(result.media[0].thumb->messageId, result.media[0].messageId);
    EXPECT_TRUE(known.isEmpty()) << "the caller's set is not changed";
    EXPECT_EQ(replies(kImportOwner), (QList<std::pair<QString, std::int64_t>>{{QStringLiteral("Already in Kelpbox."), again}}));
    EXPECT_EQ(server.callsOf(QStringLiteral("copyMessage")).size(), 1);

    // A stamp the drive already knows is answered the same way.
    server.userMessage(kImportOwner, kImportOwner, {{"photo", sizes}});
    // Reads all three messages, as the first two were never acknowledged. With the stamp known
    // from the start, not even the first is copied, and the number of copies stays at 1.
    EXPECT_TRUE(scan(0, {stamp}).media.isEmpty());
    EXPECT_EQ(server.callsOf(QStringLiteral("copyMessage")).size(), 1);
}

TEST_F(BotImport, OwnersTextGetsHelp) {
    const QString help = QStringLiteral(
        "Send or forward photos, videos, music or files here and they appear in Kelpbox, in the \"From Telegram\" "
        "folder.");
    server.userMessage(kImportOwner, kImportOwner, {{"text", "/start"}});
    const std::int64_t hello = server.userMessage(kImportOwner, kImportOwner, {{"text", "hello"}});
    // A sticker is no media the reader takes, so it is answered with the same help as text.
    const std::int64_t sticker = server.userMessage(kImportOwner, kImportOwner, {{"sticker", {{"file_id", "s"}}}});
    EXPECT_TRUE(scan().media.isEmpty());
    // The greeting after /start is a plain message, hence the 0, while the other two answer the
    // message that caused them.
    EXPECT_EQ(replies(kImportOwner), (QList<std::pair<QString, std::int64_t>>{{help, 0}, {help, hello}, {help, sticker}}));
}

// A post in the storage chat is already where it belongs, so it is listed under its own id,
// without a copy, an answer or a reaction.
TEST_F(BotImport, StorageChatPostsStayWhereTheyAre) {
    const std::int64_t post = server.channelPost(kImportChannel, documentContent("abc", QStringLiteral("notes.txt"),
                                                                          QStringLiteral("text/plain")));
    server.channelPost(kImportChannel, {{"text", "just words"}});
    server.addGroup(-100777, QStringLiteral("Elsewhere"));
    // A group that isn't the storage chat is ignored, even when the sender is the owner.
    server.userMessage(-100777, kImportOwner, {{"photo", server.photoSizes({800})}});
    const ForwardedScan result = scan(1);
    ASSERT_EQ(result.media.size(), 1);
    EXPECT_EQ(result.media[0].messageId, post);
    EXPECT_EQ(result.media[0].name, QStringLiteral("notes.txt"));
    EXPECT_FALSE(result.media[0].origin) << "not a copy";
    // The words posted after the file have a later id, but the value follows the media taken, not
    // every post seen.
    EXPECT_EQ(result.lastMessageId, post);
    EXPECT_TRUE(server.callsOf(QStringLiteral("copyMessage")).isEmpty());
    EXPECT_TRUE(server.callsOf(QStringLiteral("sendMessage")).isEmpty());
    EXPECT_TRUE(server.callsOf(QStringLiteral("setMessageReaction")).isEmpty());
}

// When the owner's private chat is itself the storage chat, its messages are treated like channel
// posts: media stays in place without an origin, and "hello" gets no help text.
TEST_F(BotImport, PrivateStorageChatTakesMediaInPlace) {
    BotStorageBackend own(api, kImportOwner, clock);
    server.userMessage(kImportOwner, kImportOwner, {{"text", "hello"}});
    const std::int64_t id = server.userMessage(kImportOwner, kImportOwner, {{"photo", server.photoSizes({800})}});
    const ForwardedScan result = runSync(own.scanForwarded(0, {}));
    ASSERT_EQ(result.media.size(), 1);
    EXPECT_EQ(result.media[0].messageId, id);
    EXPECT_FALSE(result.media[0].origin);
    EXPECT_TRUE(server.callsOf(QStringLiteral("copyMessage")).isEmpty());
    EXPECT_TRUE(server.callsOf(QStringLiteral("sendMessage")).isEmpty());
}

// In a group, other members can post too, so being in the storage chat isn't enough: the sender
// must also be among the administrators. The stranger's file is passed over without a word.
TEST_F(BotImport, GroupStorageChatTakesOnlyAdministratorsMedia) {
    constexpr std::int64_t kGroup = -1005550001;
    server.addGroup(kGroup, QStringLiteral("Family"));
    server.setAdministrators(kGroup, {{kImportOwner, QStringLiteral("Owner"), false, true}});
    BotStorageBackend group(api, kGroup, clock);
    server.userMessage(kGroup, kImportStranger, documentContent("x", QStringLiteral("planted.bin"), {}));
    const std::int64_t mine = server.userMessage(kGroup, kImportOwner, documentContent("y", QStringLiteral("mine.bin"), {}));
    const ForwardedScan result = runSync(group.scanForwarded(0, {}));
    ASSERT_EQ(result.media.size(), 1);
    EXPECT_EQ(result.media[0].messageId, mine);
    EXPECT_TRUE(server.callsOf(QStringLiteral("sendMessage")).isEmpty()) << "no replies inside the group";
}

TEST_F(BotImport, UnreadableAdministratorsEndTheScanQuietly) {
    server.channelPost(kImportChannel, documentContent("abc", QStringLiteral("first.txt"), {}));
    server.userMessage(kImportOwner, kImportOwner, {{"photo", server.photoSizes({800})}});
    server.fail(QStringLiteral("getChatAdministrators"), Fault::error(400, QStringLiteral("Bad Request: member list is inaccessible")));
    // The helper rethrows a failure, so getting past this line shows that the scan ended without
    // reporting one.
    ForwardedScan result = scan();
    ASSERT_EQ(result.media.size(), 1);
    EXPECT_EQ(result.media[0].name, QStringLiteral("first.txt"));
    EXPECT_EQ(server.queuedUpdates(), 1) << "the private photo waits for the next scan";

    result = scan();
    ASSERT_EQ(result.media.size(), 1);
    EXPECT_TRUE(result.media[0].part.isPhoto);
    // One call failed and one succeeded. The failed read isn't remembered as an answer, so the
    // next scan asks again and then accepts the photo.
    EXPECT_EQ(server.callsOf(QStringLiteral("getChatAdministrators")).size(), 2);
    EXPECT_EQ(server.queuedUpdates(), 0);
}

TEST_F(BotImport, OfflineKeepsWhatWasFound) {
    server.channelPost(kImportChannel, documentContent("abc", QStringLiteral("a.txt"), {}));
    server.userMessage(kImportOwner, kImportOwner, {{"photo", server.photoSizes({800})}});
    // Three calls fail, which leaves room for the read to be tried again within the one scan.
    server.fail(QStringLiteral("getChatAdministrators"), Fault::closeConnection(), 3);
    // Does not throw, although the connection was lost: the post found before that is returned and
    // acknowledged, and the photo is left in the queue.
    const ForwardedScan result = scan();
    EXPECT_EQ(result.media.size(), 1);
    EXPECT_EQ(server.queuedUpdates(), 1);

    server.close();
    EXPECT_THROW(scan(), TelegramOfflineException) << "nothing found: the scan fails offline";
}

// The copy of an item sent to the bot lands but its answer is lost, or the
// process that made it dies before it saves what the scan found: the copy
// stays in the chat, as nothing shows it to be Kelpbox's, and the next scan
// copies the item again and keeps that copy, by its answer. Nothing is read
// by forwarding. A refused copy made nothing.
TEST_F(BotImport, TheNextCopyIsTheOneItsAnswerNamed) {
    struct Case {
        const char* name;
        std::function<void()> firstScan;
        int copiesLeft;
    };
    const Case cases[] = {
        {"answer lost",
         [&] {
             // The server carries out the copy and drops its answer, so the scan can't know the id
             // of the message it made.
             server.fail(QStringLiteral("copyMessage"), Fault::replyLost());
             EXPECT_ANY_THROW(scan());
         },
         1},
        {"refused",
         [&] {
             server.fail(QStringLiteral("copyMessage"), Fault::error(400, QStringLiteral("Bad Request: try again")));
             EXPECT_ANY_THROW(scan());
         },
         0},
        {"the process died before saving",
         [&] {
             BotStorageBackend dying(api, kImportChannel, clock);
             EXPECT_EQ(runSync(dying.scanForwarded(0, {})).media.size(), 1); // neither saved nor acknowledged
         },
         1},
    };
    scan(); // the fixture's back end has scanned before
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<std::int64_t> before = channelIds();
        const std::int64_t sent = server.userMessage(kImportOwner, kImportOwner,
                                                     documentContent(c.name, QStringLiteral("sea.bin"), {}));
        c.firstScan();
        // What the first scan added to the channel, found by position: everything after the
        // messages that were there before.
        const QList<std::int64_t> left = channelIds().mid(before.size());
        ASSERT_EQ(left.size(), c.copiesLeft);
        const ForwardedScan result = scan();
        ASSERT_EQ(result.media.size(), 1);
        EXPECT_EQ(result.media[0].origin, QStringLiteral("%1:%2").arg(kImportOwner).arg(sent));
        EXPECT_FALSE(left.contains(result.media[0].messageId));
        EXPECT_EQ(result.media[0].messageId, channelIds().last()) << "the copy its answer named";
        EXPECT_EQ(result.media[0].part.messageId, result.media[0].messageId);
        // With n messages before, a lost answer must end at n + 2, the stray copy and the new one,
        // and a refusal at n + 1.
        EXPECT_EQ(channelIds().size(), before.size() + c.copiesLeft + 1) << "a copy was deleted";
        EXPECT_TRUE(server.callsOf(QStringLiteral("forwardMessage")).isEmpty());
        EXPECT_EQ(server.queuedUpdates(), 0);
    }
}

// The owner sends three items to the bot and deletes the second for both
// sides before a scan, or while a scan copies the first: there is nothing
// left to import of it. It is given up and acknowledged, the items behind it
// come in, and the same file sent again is taken as new.
TEST_F(BotImport, AnItemWhoseSourceIsGoneIsSkippedAndAcknowledged) {
    enum class When { beforeTheScan, duringTheScan };
    for (const When when : {When::beforeTheScan, When::duringTheScan}) {
        SCOPED_TRACE(when == When::beforeTheScan ? "deleted before the scan" : "deleted during the scan");
        // Put into the contents so that the files of the second round differ from those of the
        // first.
        const QByteArray tag = when == When::beforeTheScan ? "before" : "during";
        QList<std::int64_t> sent;
        QList<Json> contents;
        for (const char* name : {"m0.bin", "m1.bin", "m2.bin"}) {
            contents << documentContent(tag + ' ' + name, QString::fromLatin1(name), {});
            sent << server.userMessage(kImportOwner, kImportOwner, contents.last());
        }
        // The same contents as the message that gets deleted. It must be copied, since a file that
        // was given up must not leave its stamp behind as known.
        sent << server.userMessage(kImportOwner, kImportOwner, contents[1]); // m1 once more
        // Counted first, because the second round begins with the copies of the first already on
        // record.
        const qsizetype copiesBefore = server.callsOf(QStringLiteral("copyMessage")).size();
        if (when == When::beforeTheScan)
            server.deleteMessage(kImportOwner, sent[1]);
        else
            server.fail(QStringLiteral("copyMessage"), Fault::heldBack());
        // Runs the scan while the test goes on, which the second round needs in order to delete a
        // message in the middle of it.
        auto scanning = SharedFuture<ForwardedScan>::fromTask(backend->scanForwarded(0, {}));
        if (when == When::duringTheScan) {
            // Once the held call has arrived, the scan has read its batch and is busy with the
            // first item. Deleting sooner could turn this round into the other one.
            ASSERT_TRUE(waitUntil(
                [&] { return server.callsOf(QStringLiteral("copyMessage")).size() == copiesBefore + 1; }));
            server.deleteMessage(kImportOwner, sent[1]);
            server.releaseHeld();
        }
        const ForwardedScan found = runSyncAwait(scanning);
        QStringList origins;
        for (const ForwardedMedia& m : found.media)
            origins << m.origin.value_or(QString());
        auto originOf = [&](std::int64_t id) { return QStringLiteral("%1:%2").arg(kImportOwner).arg(id); };
        // The first, the third and the one sent again, in the order they were sent, with the
        // deleted one missing.
        EXPECT_EQ(origins, QStringList({originOf(sent[0]), originOf(sent[2]), originOf(sent[3])}));
        // Given up, and shown with its name and why.
        ASSERT_EQ(found.skipped.size(), 1);
        EXPECT_EQ(found.skipped[0].id, originOf(sent[1]));
        // The message is gone, but its queued update still holds the content, and with it the
        // name.
        EXPECT_EQ(found.skipped[0].name, QStringLiteral("m1.bin"));
        EXPECT_EQ(found.skipped[0].reason, QStringLiteral("It was deleted before it could be copied."));
        // A deleted source is no reason to end early: the scan went through the rest of its batch.
        EXPECT_FALSE(found.cutShort);
        ASSERT_TRUE(found.acknowledge);
        runSync(backend->acknowledgeScan(*found.acknowledge));
        EXPECT_EQ(server.queuedUpdates(), 0) << "the update of the deleted item still holds back the queue";
        EXPECT_TRUE(replies(kImportOwner).isEmpty()) << "the file sent again was answered as known";
        EXPECT_TRUE(server.message(kImportOwner, sent[3])->contains("kelp_reaction"));
    }
}

// A failure that may pass keeps the item's update for the next scan: out of
// reach, asked to wait, a fault of the service, or a refusal of the chat or
// the bot (its rights taken, the bot removed), for as long as that lasts;
// a refusal of the item itself, for a few scans. No single item holds back
// the ones behind it for ever, and one given up is reported with its name
// and why, to the drive and to the owner.
TEST_F(BotImport, NoItemHoldsBackTheOnesBehindItForEver) {
    struct Case {
        const char* name;
        Fault fault;
        int scansKept; // scans that end on the item before it is given up, or comes in
        bool comesIn;
    };
    const QString cannotCopy = QStringLiteral("Bad Request: message can't be copied");
    const Case cases[] = {
        {"refused", Fault::error(400, cannotCopy), 3, false},
        {"rights taken", Fault::error(400, QStringLiteral("Bad Request: need administrator rights in the channel chat")),
         6, true},
        {"not enough rights",
         Fault::error(400, QStringLiteral("Bad Request: not enough rights to send documents to the chat")), 6, true},
        {"the bot removed", Fault::error(403, QStringLiteral("Forbidden: bot was kicked from the channel chat")), 6, true},
        {"a server fault", Fault::error(500, QStringLiteral("Internal Server Error")), 5, true},
        {"out of reach", Fault::closeConnection(), 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t held = server.userMessage(
            kImportOwner, kImportOwner, documentContent(QByteArray(c.name) + " held", QStringLiteral("held.bin"), {}));
        const std::int64_t behind = server.userMessage(
            kImportOwner, kImportOwner, documentContent(QByteArray(c.name) + " behind", QStringLiteral("behind.bin"), {}));
        // One failing call for each scan that ends on the item. Scans stop there, so the file
        // behind doesn't use up any of them.
        server.fail(QStringLiteral("copyMessage"), c.fault, c.scansKept);
        const qsizetype repliesBefore = replies(kImportOwner).size();
        // An item that comes in has all its failures thrown here, 6 for "rights taken", and
        // succeeds in the scan after the loop. For "refused" the loop runs 3 - 1 = 2 times,
        // because the third failure is the one that gives the item up, and that scan goes on
        // without throwing.
        for (int i = 0; i < c.scansKept - (c.comesIn ? 0 : 1); ++i) {
            EXPECT_ANY_THROW(scan()) << "scan " << i + 1;
            // Both updates stay: a scan that stops on an item doesn't go on to the one behind it,
            // which keeps them in order.
            EXPECT_EQ(server.queuedUpdates(), 2) << "scan " << i + 1;
        }
        const ForwardedScan found = scan();
        QStringList origins;
        for (const ForwardedMedia& m : found.media)
            origins << m.origin.value_or(QString());
        const QString heldOrigin = QStringLiteral("%1:%2").arg(kImportOwner).arg(held);
        const QString behindOrigin = QStringLiteral("%1:%2").arg(kImportOwner).arg(behind);
        EXPECT_EQ(origins, c.comesIn ? QStringList({heldOrigin, behindOrigin}) : QStringList({behindOrigin}));
        EXPECT_EQ(server.queuedUpdates(), 0);
        EXPECT_FALSE(found.failing) << "the count ends with the item";
        // Just the answers of this case, as the chat still holds those of the cases before.
        const QList<std::pair<QString, std::int64_t>> told = replies(kImportOwner).mid(repliesBefore);
        if (c.comesIn) {
            EXPECT_TRUE(found.skipped.isEmpty());
            EXPECT_TRUE(told.isEmpty());
        } else {
            ASSERT_EQ(found.skipped.size(), 1);
            EXPECT_EQ(found.skipped[0].id, heldOrigin);
            EXPECT_EQ(found.skipped[0].name, QStringLiteral("held.bin"));
            EXPECT_EQ(found.skipped[0].reason, cannotCopy);
            ASSERT_EQ(told.size(), 1);
            EXPECT_EQ(told[0].first, QStringLiteral("This couldn't be added to Kelpbox: ") + cannotCopy);
            EXPECT_EQ(told[0].second, held);
        }
        server.clearFaults();
    }
}

// The count of scans that failed on an item is the drive's, not the back
// end's: a device started again between them (a new back end each scan,
// given what the last scan left) still gives the item up at the third, and
// the item behind it comes in.
TEST_F(BotImport, TheCountOfAnItemsFailedScansOutlivesTheBackEnd) {
    const std::int64_t held =
        server.userMessage(kImportOwner, kImportOwner, documentContent("held", QStringLiteral("held.bin"), {}));
    server.userMessage(kImportOwner, kImportOwner, documentContent("behind", QStringLiteral("behind.bin"), {}));
    server.fail(QStringLiteral("copyMessage"), Fault::error(400, QStringLiteral("Bad Request: message can't be copied")),
                3);
    // The one thing handed from scan to scan, since each back end below is new and knows nothing
    // of the others.
    ScanMemory kept;
    for (int scanNo = 1; scanNo <= 3; ++scanNo) {
        SCOPED_TRACE(scanNo);
        BotStorageBackend started(api, kImportChannel, clock);
        // Used instead of scan() because the failure is to be looked at here, not thrown.
        const ForwardedScan found = scanKeeping(0, {}, kept, &started);
        kept.failing = found.failing;
        if (scanNo < 3) {
            EXPECT_TRUE(found.failure);
            EXPECT_TRUE(found.media.isEmpty());
            // The test doesn't know the id of the update, so it takes the one reported and really
            // checks the count, 1 and then 2. An empty value still fails, as it equals no
            // FailingImport; the 0 just avoids reading it.
            EXPECT_EQ(found.failing, (FailingImport{found.failing ? found.failing->update : 0, scanNo}));
            EXPECT_EQ(server.queuedUpdates(), 2);
        } else {
            EXPECT_FALSE(found.failure);
            ASSERT_EQ(found.media.size(), 1);
            EXPECT_EQ(found.media[0].name, QStringLiteral("behind.bin"));
            ASSERT_EQ(found.skipped.size(), 1);
            EXPECT_EQ(found.skipped[0].id, QStringLiteral("%1:%2").arg(kImportOwner).arg(held));
            EXPECT_FALSE(found.failing);
            EXPECT_EQ(server.queuedUpdates(), 0);
        }
    }
}

// A scan that gives an item up and then fails on the next one reports the
// failure with what it found, so that the drive shows it; the update it
// failed on stays queued.
TEST_F(BotImport, AScanThatGaveAnItemUpAndThenFailedSaysSo) {
    const std::int64_t given =
        server.userMessage(kImportOwner, kImportOwner, documentContent("given", QStringLiteral("given.bin"), {}));
    server.userMessage(kImportOwner, kImportOwner, documentContent("kept", QStringLiteral("kept.bin"), {}));
    server.fail(QStringLiteral("copyMessage"), Fault::error(400, QStringLiteral("Bad Request: message can't be copied")),
                3);
    // Two of the three refusals are used up here. The third falls in the scan below, where it
    // gives up the first item.
    EXPECT_ANY_THROW(scan());
    EXPECT_ANY_THROW(scan());
    // Meets the second item: once the last refusal is spent on the first, the copy of the next
    // fails for want of rights.
    server.setBotAccess(kImportChannel, BotApiServer::Access::noRights);
    // With scan() the failure would be thrown and the list of skipped items lost with it. The new
    // count isn't stored in memory here, and the last scan below doesn't depend on it.
    const ForwardedScan found = scanKeeping(0, {}, memory);
    ASSERT_TRUE(found.failure);
    // A refusal of the chat, not of the item, which is why the second file is kept instead of
    // being counted towards giving up.
    EXPECT_EQ(failureKind(found.failure), FailureKind::noAccess);
    EXPECT_EQ(failureText(found.failure), QStringLiteral("Bad Request: need administrator rights in the channel chat"));
    ASSERT_EQ(found.skipped.size(), 1);
    EXPECT_EQ(found.skipped[0].id, QStringLiteral("%1:%2").arg(kImportOwner).arg(given));
    EXPECT_TRUE(found.media.isEmpty());
    EXPECT_EQ(server.queuedUpdates(), 1) << "the item the chat's refusal stopped on is kept";

    server.setBotAccess(kImportChannel, BotApiServer::Access::full);
    const ForwardedScan after = scan();
    ASSERT_EQ(after.media.size(), 1);
    EXPECT_EQ(after.media[0].name, QStringLiteral("kept.bin"));
}

// An update whose acknowledgement was lost comes again: an item this device
// imported from that very message is acknowledged in silence, while the same
// file sent again in another message is still answered as known.
TEST_F(BotImport, AnItemImportedFromThatVeryMessageIsAcknowledgedInSilence) {
    const Json sizes = server.photoSizes({320, 1280});
    const std::int64_t sent = server.userMessage(kImportOwner, kImportOwner, {{"photo", sizes}});
    const ForwardedScan first = runSync(backend->scanForwarded(0, {})); // saved, its acknowledgement lost
    ASSERT_EQ(first.media.size(), 1);
    const std::int64_t again = server.userMessage(kImportOwner, kImportOwner, {{"photo", sizes}});
    const qsizetype copies = server.callsOf(QStringLiteral("copyMessage")).size();

    ScanMemory known;
    // The origin names the exact message an item came from, while the source names just the file.
    // Both are needed to tell a message that comes again from a file sent a second time.
    known.origins = {*first.media[0].origin};
    // Reads both messages. The first matches by origin and passes in silence; the second matches
    // only by its stamp and gets the answer.
    const ForwardedScan next = scanKeeping(first.media[0].messageId, {*first.media[0].source}, known);
    EXPECT_TRUE(next.media.isEmpty());
    EXPECT_EQ(server.callsOf(QStringLiteral("copyMessage")).size(), copies);
    EXPECT_EQ(replies(kImportOwner),
              (QList<std::pair<QString, std::int64_t>>{{QStringLiteral("Already in Kelpbox."), again}}))
        << "message " << sent << " was answered as a duplicate of itself";
    EXPECT_EQ(server.queuedUpdates(), 0);
}

// The owner sends a photo to the bot and posts the same one in the chat:
// the look for an earlier copy never takes the post for the bot's copy.
TEST_F(BotImport, TheOwnersOwnPostIsNoCopyOfAnItemSentToTheBot) {
    const Json photo = server.photoSizes({320, 1280});
    server.userMessage(kImportOwner, kImportOwner, {{"photo", photo}});
    const std::int64_t post = server.channelPost(kImportChannel, {{"photo", photo}});
    const ForwardedScan result = scan();
    // Both come in although they share a stamp. The check for known files, which would answer the
    // second of two private messages, doesn't drop a post made in the storage chat.
    ASSERT_EQ(result.media.size(), 2);
    EXPECT_NE(result.media[0].messageId, post);
    EXPECT_EQ(result.media[1].messageId, post);
    EXPECT_EQ(result.media[0].source, result.media[1].source);
}

TEST_F(BotImport, NothingQueued) {
    const ForwardedScan result = scan(41);
    EXPECT_TRUE(result.media.isEmpty());
    EXPECT_EQ(result.lastMessageId, 41);
    // An acknowledgement is a getUpdates call too, so a count of one shows that an empty scan
    // neither reads again nor acknowledges.
    EXPECT_EQ(server.callsOf(QStringLiteral("getUpdates")).size(), 1);
}

// Updates are forgotten only once what the scan found is saved: a process
// that dies before that reads them again.
TEST_F(BotImport, AScanReadsOneBatchThatStaysUntilAcknowledged) {
    server.channelPost(kImportChannel, documentContent("abc", QStringLiteral("a.txt"), {}));
    const ForwardedScan unsaved = runSync(backend->scanForwarded(0, {}));
    ASSERT_EQ(unsaved.media.size(), 1);
    ASSERT_TRUE(unsaved.acknowledge);
    EXPECT_FALSE(unsaved.more);
    EXPECT_EQ(server.queuedUpdates(), 1);
    // The same back end finds the same post again: it doesn't skip updates on the strength of
    // having read them once.
    const ForwardedScan again = runSync(backend->scanForwarded(0, {}));
    ASSERT_EQ(again.media.size(), 1);
    EXPECT_EQ(again.media[0].messageId, unsaved.media[0].messageId);
    runSync(backend->acknowledgeScan(*again.acknowledge));
    EXPECT_EQ(server.queuedUpdates(), 0);

    // More than the 100 updates that one getUpdates call can return. The first scan takes 100 and
    // reports more, its acknowledgement leaves 50, and the second scan takes those and reports no
    // more.
    for (int i = 0; i < 150; ++i)
        server.channelPost(kImportChannel, {{"text", "x"}});
    const ForwardedScan first = scan();
    EXPECT_TRUE(first.more);
    EXPECT_EQ(server.queuedUpdates(), 50);
    const auto reads = server.callsOf(QStringLiteral("getUpdates"));
    // The last call is the acknowledgement, so the read of the scan is the one before it. Telegram
    // forgets updates when it is given an offset beyond them, which is why the read must not send
    // one.
    EXPECT_EQ(reads[reads.size() - 2].params["limit"], 100);
    EXPECT_FALSE(reads[reads.size() - 2].params.contains("offset")) << "a scan acknowledges nothing by itself";
    EXPECT_EQ(reads.last().params["limit"], 1);
    EXPECT_FALSE(scan().more);
    EXPECT_EQ(server.queuedUpdates(), 0);
}

} // namespace
