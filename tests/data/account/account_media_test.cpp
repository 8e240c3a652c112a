/*
 * Tests how messages in the account's storage channel become files to import, and how stored files
 * are forwarded to other chats. The first tests call the conversion functions directly on
 * hand-built Telegram objects. The AccountScanTest cases run the real storage back end against
 * FakeTelegram, fill the channel through the fixture's `tg`, and compare both the results and the
 * requests the fake recorded. Message ids carry much of the meaning: they give the order, the scan
 * position and the expected counts.
 */
#include "data/account/account_media.h"
#include "data/account/account_storage_backend.h"

#include "base/datetime.h"
#include "models/telegram_exceptions.h"
#include "fake_telegram.h"
#include "support/run_sync.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace kelpbox {
namespace {

using namespace korallo::tg;
using testing::FakeTelegram;
using testing::fileNameAttribute;
using testing::RecordingSleeper;
using testing::runSync;

using testing::kChat;
using testing::kHash;
// Unix time in seconds; the checks multiply it by 1000 because the date helpers work in
// milliseconds.
constexpr int kDate = 1700000000;

using Attributes = QList<std::shared_ptr<const DocumentAttribute>>;

// A nullopt title or performer leaves the field untouched, whereas an empty string is stored. The
// table below uses both forms.
std::shared_ptr<const DocumentAttribute> audio(bool voice, std::optional<QString> title,
                                               std::optional<QString> performer = std::nullopt) {
    auto a = std::make_shared<DocumentAttributeAudio>();
    a->voice = voice;
    if (title)
        a->title = *title;
    if (performer)
        a->performer = *performer;
    return a;
}
std::shared_ptr<const DocumentAttribute> video(bool round = false) {
    auto v = std::make_shared<DocumentAttributeVideo>();
    v->roundMessage = round;
    return v;
}
std::shared_ptr<const DocumentAttribute> animated() {
    return std::make_shared<DocumentAttributeAnimated>();
}
// Sets just the type, width and byte count, the values the expectations below are about; the
// height keeps its default.
std::shared_ptr<const PhotoSize> size(const char* type, int w, int bytes) {
    auto s = std::make_shared<PhotoSizeObj>();
    s->type = QString::fromLatin1(type);
    s->w = w;
    s->size = bytes;
    return s;
}
// A progressive size carries a list of byte counts where a plain one has a single number.
std::shared_ptr<const PhotoSize> progressive(const char* type, int w, QList<int> sizes) {
    auto s = std::make_shared<PhotoSizeProgressive>();
    s->type = QString::fromLatin1(type);
    s->w = w;
    s->sizes = sizes;
    return s;
}

// The ids and the size are fixed, and tests below spell them out: message 17 and document 555 of
// 1234 bytes appear as "d:555" and as a StoredPart of {17, 1234, ...}.
MessageObj documentMessage(Attributes attributes, QString mime, QString caption = {},
                           QList<std::shared_ptr<const PhotoSize>> thumbs = {}) {
    auto document = std::make_shared<DocumentObj>();
    document->id = 555;
    document->size = 1234;
    document->mimeType = mime;
    document->attributes = attributes;
    // Without thumbs the field stays unset, which is not the same as sending an empty list.
    if (!thumbs.isEmpty())
        document->thumbs = korallo::TlList<std::shared_ptr<const PhotoSize>>(thumbs);
    auto media = std::make_shared<MessageMediaDocument>();
    media->document = document;
    MessageObj m;
    m.id = 17;
    m.date = kDate;
    m.message = caption;
    m.media = media;
    return m;
}

// Uses message 18 and photo 777, so that a mix-up with the document's ids would show in a failed
// check.
MessageObj photoMessage(QList<std::shared_ptr<const PhotoSize>> sizes, QString caption = {}) {
    auto photo = std::make_shared<PhotoObj>();
    photo->id = 777;
    photo->sizes = sizes;
    auto media = std::make_shared<MessageMediaPhoto>();
    media->photo = photo;
    MessageObj m;
    m.id = 18;
    m.date = kDate;
    m.message = caption;
    m.media = media;
    return m;
}

// Built with the same formatter as the names under test, so the expected names hold in whatever
// time zone the test runs. The format itself is therefore not checked here.
QString stamp() {
    return forwardedStamp(fromEpochMillis(std::int64_t(kDate) * 1000));
}

TEST(ForwardedMediaTest, DocumentKindsAndNames) {
    struct Case {
        const char* name;
        Attributes attributes;
        QString mime;
        std::optional<QString> expected; // none: not imported
    };
    const QString s = stamp();
    // A file name that is not blank wins, with outer spaces trimmed. Otherwise the name is made
    // from the kind, the stamp and an extension for the MIME type, with .bin for an unknown one.
    // The two GIF rows hold the same attributes in opposite order, to show that the order does not
    // decide the kind.
    const std::vector<Case> cases = {
        {"named file", {fileNameAttribute("report.pdf")}, "application/pdf", "report.pdf"},
        {"name with blanks", {fileNameAttribute("  notes.txt  ")}, "text/plain", "notes.txt"},
        {"blank name", {fileNameAttribute("   ")}, "application/zip", "File " + s + ".zip"},
        {"last name wins", {fileNameAttribute("a.txt"), fileNameAttribute("b.txt")}, "text/plain", "b.txt"},
        {"unknown type", {}, "application/x-weird", "File " + s + ".bin"},
        {"voice with a title stays voice", {audio(true, "Memo")}, "audio/ogg", "Voice " + s + ".ogg"},
        {"music", {audio(false, "Song", "Band")}, "audio/mpeg", "Band - Song.mp3"},
        {"music without performer", {audio(false, "Song")}, "audio/mpeg", "Song.mp3"},
        {"music with empty title", {audio(false, "")}, "audio/mpeg", "Audio " + s + ".mp3"},
        {"video", {video()}, "video/mp4", "Video " + s + ".mp4"},
        {"round video", {video(true)}, "video/mp4", "Video message " + s + ".mp4"},
        {"GIF after video", {video(), animated()}, "video/mp4", "GIF " + s + ".mp4"},
        {"video after GIF stays GIF", {animated(), video()}, "video/mp4", "GIF " + s + ".mp4"},
        {"sticker", {std::make_shared<DocumentAttributeSticker>()}, "image/webp", std::nullopt},
        {"an index document", {fileNameAttribute("kelpbox-index.json")}, "application/json", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = forwardedMediaFrom(documentMessage(c.attributes, c.mime));
        // Fatal, because the lines below dereference both optionals; a mismatch ends the test, and
        // the trace names the row.
        ASSERT_EQ(item.has_value(), c.expected.has_value());
        if (!item)
            continue;
        EXPECT_EQ(item->name, *c.expected);
        EXPECT_EQ(item->messageId, 17);
        EXPECT_EQ(item->source, "d:555");
        // The fourth field is false for documents and true for photos, and the last names a
        // preview size, so it is empty for the file itself.
        EXPECT_EQ(item->part, (StoredPart{17, 1234, std::nullopt, false, std::nullopt}));
        EXPECT_EQ(toEpochMillis(item->date), std::int64_t(kDate) * 1000);
        EXPECT_FALSE(item->thumb.has_value());
    }
}

TEST(ForwardedMediaTest, TheDrivesOwnMessagesAndEmptyMediaGiveNothing) {
    // Each rule is tried alone. These messages would be imported but for the "kx1;" caption, and
    // the JSON document below has no file name, so its caption is what excludes it. The table
    // above covers the reverse, an index file name without a caption.
    EXPECT_FALSE(forwardedMediaFrom(documentMessage({fileNameAttribute("a.txt")}, "text/plain", "kx1;id=x;p=1/1")));
    EXPECT_FALSE(forwardedMediaFrom(photoMessage({size("x", 800, 10)}, "kx1;id=x;thumb")));
    EXPECT_FALSE(forwardedMediaFrom(documentMessage({}, "application/json", "Kelpbox index — keep this")));
    // A stripped size is a tiny preview held inside the message, so it gives nothing to download
    // as the photo.
    EXPECT_FALSE(forwardedMediaFrom(photoMessage({std::make_shared<PhotoStrippedSize>()})));
    MessageObj text;
    text.message = QStringLiteral("hello");
    EXPECT_FALSE(forwardedMediaFrom(text));
    // Here the message does have photo media, but the photo inside is the empty variant.
    MessageObj emptyPhoto;
    auto media = std::make_shared<MessageMediaPhoto>();
    media->photo = std::make_shared<PhotoEmpty>();
    emptyPhoto.media = media;
    EXPECT_FALSE(forwardedMediaFrom(emptyPhoto));
}

// The widths are 90, 320, 1280 and 2560. The widest, "w", becomes the file with its 12000 bytes,
// and "m", exactly 320 wide, becomes the preview with 2000.
TEST(ForwardedMediaTest, PhotosTakeTheLargestSizeAndAPreviewNear320) {
    const auto item = forwardedMediaFrom(photoMessage(
        {size("s", 90, 1000), size("m", 320, 2000), progressive("y", 1280, {10, 20, 9000}), size("w", 2560, 12000)}));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name, "Photo " + stamp() + ".jpg");
    EXPECT_EQ(item->source, "p:777");
    EXPECT_EQ(item->part, (StoredPart{18, 12000, std::nullopt, true, std::nullopt}));
    EXPECT_EQ(item->thumb, (StoredPart{18, 2000, std::nullopt, true, QStringLiteral("m")}));

    struct Case {
        const char* name;
        QList<std::shared_ptr<const PhotoSize>> sizes;
        std::optional<QString> largest;
        std::optional<QString> preview;
    };
    // In the equal distance row 220 and 420 both lie 100 away from 320, so the earlier "a" is the
    // preview, while the wider "b" is still the largest.
    const std::vector<Case> cases = {
        {"equal widths keep the first", {size("a", 800, 1), size("b", 800, 2)}, "a", "a"},
        {"over 800 is never a preview", {size("a", 1280, 1)}, "a", std::nullopt},
        {"equal distance keeps the first", {size("a", 220, 1), size("b", 420, 2)}, "b", "a"},
        {"progressive with no sizes counts 0", {progressive("p", 320, {})}, "p", "p"},
        {"no usable size", {std::make_shared<PhotoCachedSize>()}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto largest = largestSize(c.sizes);
        const auto preview = previewSize(c.sizes);
        // Comparing the type, or nullopt for no result, checks in one step whether a size was
        // found and which one.
        EXPECT_EQ(largest ? std::optional(largest->type) : std::nullopt, c.largest);
        EXPECT_EQ(preview ? std::optional(preview->type) : std::nullopt, c.preview);
    }

    // A document's preview refers to the same message, 17, with the thumb's own 44 bytes and its
    // size type "m".
    const auto withThumb =
        forwardedMediaFrom(documentMessage({fileNameAttribute("clip.mp4"), video()}, "video/mp4", {}, {size("m", 320, 44)}));
    ASSERT_TRUE(withThumb);
    EXPECT_EQ(withThumb->thumb, (StoredPart{17, 44, std::nullopt, false, QStringLiteral("m")}));
}

TEST(ForwardedMediaTest, RepeatedNamesGetNumbers) {
    auto named = [](std::int64_t id, const char* name) {
        ForwardedMedia m;
        m.messageId = id;
        m.name = QString::fromUtf8(name);
        return m;
    };
    // The dots inside the time show that just the last dot starts the extension. The leading dot
    // of ".bashrc" starts none, so its number goes at the end.
    QList<ForwardedMedia> media = {named(1, "Photo 2024-01-02 03.04.05.jpg"), named(2, "Photo 2024-01-02 03.04.05.jpg"),
                                   named(3, "Photo 2024-01-02 03.04.05.jpg"), named(4, ".bashrc"),
                                   named(5, ".bashrc"), named(6, "a.tar.gz"), named(7, "a.tar.gz"),
                                   named(8, "README"), named(9, "README"), named(10, "readme")};
    // Renames in place and keeps the order: the first of a name stays as it is and numbering
    // starts at 2. "readme" stays too, since the comparison is case-sensitive.
    makeNamesUnique(media);
    QStringList names;
    for (const auto& m : media)
        names << m.name;
    EXPECT_EQ(names, (QStringList{"Photo 2024-01-02 03.04.05.jpg", "Photo 2024-01-02 03.04.05 (2).jpg",
                                  "Photo 2024-01-02 03.04.05 (3).jpg", ".bashrc", ".bashrc (2)", "a.tar.gz",
                                  "a.tar (2).gz", "README", "README (2)", "readme"}));
}

TEST(ForwardTargetTest, ChatIdsBecomeInputPeers) {
    EXPECT_TRUE(std::dynamic_pointer_cast<const InputPeerSelf>(inputPeerFor("s")));
    // A user or channel id is a letter, the id and the access hash, with colons between them; a
    // basic group, "c", has no hash. Hashes may be negative.
    auto user = std::dynamic_pointer_cast<const InputPeerUser>(inputPeerFor("u:5:-9"));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->userId, 5);
    EXPECT_EQ(user->accessHash, -9);
    auto chat = std::dynamic_pointer_cast<const InputPeerChat>(inputPeerFor("c:7"));
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->chatId, 7);
    // The lowest 64-bit value has no positive counterpart, so parsing the digits first and
    // negating afterwards would overflow.
    auto channel = std::dynamic_pointer_cast<const InputPeerChannel>(inputPeerFor("h:8:-9223372036854775808"));
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->accessHash, std::numeric_limits<std::int64_t>::min());
    // Malformed in different ways: empty, an unknown letter, a missing hash, an id that is not a
    // number, an empty id, and fields too many.
    for (const char* bad : {"", "x:1", "u:5", "u:a:1", "c:", "h:1", "s:1", "c:1:2"}) {
        SCOPED_TRACE(bad);
        try {
            inputPeerFor(QString::fromLatin1(bad));
            // Reached only if nothing was thrown. An exception of another type is not caught here
            // and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& e) {
            EXPECT_TRUE(e.message().contains("chatId"));
        }
    }
}

TEST(RecentChatsTest, ListsChatsThatCanReceiveFiles) {
    auto user = [](std::int64_t id, std::optional<QString> first, std::optional<QString> last,
                   std::optional<QString> username, bool self = false, bool deleted = false, bool hash = true) {
        auto u = std::make_shared<UserObj>();
        u->id = id;
        u->self = self;
        u->deleted = deleted;
        // Ten times the id, so user 1 is expected as "u:1:10"; with `hash` false the field stays
        // unset.
        if (hash)
            u->accessHash = id * 10;
        if (first)
            u->firstName = *first;
        if (last)
            u->lastName = *last;
        if (username)
            u->username = *username;
        return std::shared_ptr<const User>(u);
    };
    auto group = [](std::int64_t id, QString title, bool left = false, bool deactivated = false) {
        auto c = std::make_shared<ChatObj>();
        c->id = id;
        c->title = title;
        c->left = left;
        c->deactivated = deactivated;
        return std::shared_ptr<const Chat>(c);
    };
    auto channel = [](std::int64_t id, QString title, bool megagroup, bool creator, bool admin, bool left = false) {
        auto c = std::make_shared<korallo::tg::Channel>();
        c->id = id;
        c->title = title;
        // The negated id, so channel 32 is expected as "h:32:-32".
        c->accessHash = -id;
        c->megagroup = megagroup;
        c->creator = creator;
        c->left = left;
        // The rights object is left at its defaults: its presence is what marks an administrator
        // here.
        if (admin)
            c->adminRights = std::make_shared<ChatAdminRightsObj>();
        return std::shared_ptr<const Chat>(c);
    };
    auto dialog = [](std::shared_ptr<const Peer> peer) {
        auto d = std::make_shared<DialogObj>();
        d->peer = peer;
        return std::shared_ptr<const Dialog>(d);
    };
    auto peerUser = [](std::int64_t id) {
        auto p = std::make_shared<PeerUser>();
        p->userId = id;
        return p;
    };
    auto peerChat = [](std::int64_t id) {
        auto p = std::make_shared<PeerChat>();
        p->chatId = id;
        return p;
    };
    auto peerChannel = [](std::int64_t id) {
        auto p = std::make_shared<PeerChannel>();
        p->channelId = id;
        return p;
    };
    // As in a real answer, the dialogs hold just peers, and the names and flags are in the
    // separate lists of users and chats, so the code under test has to join them by id.
    auto answer = std::make_shared<MessagesDialogsSlice>();
    answer->users = QList<std::shared_ptr<const User>>{
        user(1, "Ann", "Lee", "ann"), user(2, std::nullopt, "", "bobby"), user(3, "", std::nullopt, std::nullopt),
        user(4, "Me", std::nullopt, std::nullopt, true), user(5, "Gone", std::nullopt, std::nullopt, false, true),
        user(6, "NoHash", std::nullopt, std::nullopt, false, false, false)};
    answer->chats = QList<std::shared_ptr<const Chat>>{
        group(20, "Family"), group(21, "Old", true), group(22, "Closed", false, true),
        channel(kChat, "Kelpbox Storage", false, true, false), channel(31, "News", false, false, false),
        channel(32, "Mine", false, true, false), channel(33, "Team", true, false, false),
        channel(34, "Moderated", false, false, true), channel(35, "Left", true, false, false, true)};
    // User 99 has a dialog but no entry among the users, so the lookup for it finds nothing.
    answer->dialogs = QList<std::shared_ptr<const Dialog>>{
        dialog(peerChannel(kChat)), dialog(peerUser(1)),     dialog(peerUser(2)),     dialog(peerUser(3)),
        dialog(peerUser(4)),        dialog(peerUser(5)),     dialog(peerUser(6)),     dialog(peerUser(99)),
        dialog(peerChat(20)),       dialog(peerChat(21)),    dialog(peerChat(22)),    dialog(peerChannel(31)),
        dialog(peerChannel(32)),    dialog(peerChannel(33)), dialog(peerChannel(34)), dialog(peerChannel(35))};

    // Missing from the users are the account itself, the deleted one, the one without a hash and
    // the unknown 99. Missing from the chats are those left or closed, the storage channel, and
    // "News", where the account may not post. "Team" needs no admin rights because it is a
    // megagroup. A blank name falls back to the username, then to "Telegram user".
    const QList<ChatTarget> expected = {
        ChatTarget::savedMessages(),
        {"u:1:10", "Ann Lee", ChatKind::person},
        {"u:2:20", "bobby", ChatKind::person},
        {"u:3:30", "Telegram user", ChatKind::person},
        {"c:20", "Family", ChatKind::group},
        {"h:32:-32", "Mine", ChatKind::channel},
        {"h:33:-33", "Team", ChatKind::group},
        {"h:34:-34", "Moderated", ChatKind::channel},
    };
    EXPECT_EQ(recentChatTargets(answer, kChat), expected);
    // This kind of answer carries no lists, so just the saved messages remain.
    EXPECT_EQ(recentChatTargets(std::make_shared<MessagesDialogsNotModified>(), kChat),
              QList<ChatTarget>{ChatTarget::savedMessages()});
}

// --- through the back end

class AccountScanTest : public ::testing::Test {
protected:
    // The channel has to exist under the same id and hash that makeBackend puts into its options.
    void SetUp() override { tg->addChannel(kChat, kHash, QStringLiteral("Kelpbox Storage")); }
    std::unique_ptr<AccountStorageBackend> makeBackend() {
        AccountStorageBackend::Options o;
        o.chatId = kChat;
        o.channelAccessHash = kHash;
        o.clients = tg->factory();
        // A plain pointer to the fixture's member. The tests hold the back end in a local
        // variable, so it is gone before the fixture is.
        o.sleeper = &sleeper;
        return std::make_unique<AccountStorageBackend>(o);
    }
    // In a fresh channel the messages get the ids 1 to `count`, so f0.txt is message 1. The
    // expected watermarks and page starts rely on this.
    void addFiles(int count) {
        for (int i = 0; i < count; ++i)
            tg->addDocumentMessage(kChat, "x", {}, {fileNameAttribute(QStringLiteral("f%1.txt").arg(i))}, "text/plain");
    }
    // The number after the colon is the message id the page starts after, so the list shows how
    // the scan moved on.
    QStringList historyRequests() const { return tg->requests.filter("history:"); }

    std::shared_ptr<FakeTelegram> tg = FakeTelegram::create();
    RecordingSleeper sleeper;
};

TEST_F(AccountScanTest, PagesStopAtAShortPage) {
    auto backend = makeBackend();
    addFiles(150);
    const auto scan = runSync(backend->scanForwarded(0, {}));
    EXPECT_EQ(scan.media.size(), 150);
    EXPECT_EQ(scan.lastMessageId, 150);
    EXPECT_TRUE(scan.skipped.isEmpty());
    // The first page brings messages 1 to 100 and is full, so a second starts after 100. It brings
    // 50, fewer than a full page, and the scan stops there.
    EXPECT_EQ(historyRequests(), (QStringList{"history:0", "history:100"}));
    for (int i = 1; i < scan.media.size(); ++i)
        ASSERT_LT(scan.media[i - 1].messageId, scan.media[i].messageId);
}

TEST_F(AccountScanTest, AFullLastPageAsksOnceMore) {
    auto backend = makeBackend();
    addFiles(100);
    const auto scan = runSync(backend->scanForwarded(0, {}));
    EXPECT_EQ(scan.media.size(), 100);
    // Exactly 100 messages fill the first page, which does not tell whether more follow, so a
    // second, empty page has to settle it.
    EXPECT_EQ(historyRequests(), (QStringList{"history:0", "history:100"}));
}

TEST_F(AccountScanTest, OnlyMessagesAboveTheWatermarkAreExamined) {
    auto backend = makeBackend();
    addFiles(30);
    // The watermark is exclusive: after 20 come 21 to 30, ten files.
    const auto scan = runSync(backend->scanForwarded(20, {}));
    ASSERT_EQ(scan.media.size(), 10);
    EXPECT_EQ(scan.media.first().messageId, 21);
    EXPECT_EQ(scan.lastMessageId, 30);

    const auto none = runSync(backend->scanForwarded(30, {}));
    EXPECT_TRUE(none.media.isEmpty());
    // With nothing new the result is 0, not the old watermark. A caller must not store it as the
    // next position, or the scan would begin again from the start.
    EXPECT_EQ(none.lastMessageId, 0);
}

TEST_F(AccountScanTest, TheDrivesOwnAndServiceMessagesAreExaminedButNotImported) {
    auto backend = makeBackend();
    tg->addDocumentMessage(kChat, "part", "kx1;id=a;p=1/1", {fileNameAttribute("a.txt")});
    // A service message takes up an id as well, which makes mine.txt message 4.
    tg->addServiceMessage(kChat);
    tg->addDocumentMessage(kChat, "{}", "Kelpbox index", {fileNameAttribute("kelpbox-index.json")});
    tg->addDocumentMessage(kChat, "y", "", {fileNameAttribute("mine.txt")});
    const auto scan = runSync(backend->scanForwarded(0, {}));
    ASSERT_EQ(scan.media.size(), 1);
    EXPECT_EQ(scan.media.first().name, "mine.txt");
    EXPECT_EQ(scan.lastMessageId, 4);
}

TEST_F(AccountScanTest, MoreThanFiftyPagesAreImportedExactlyOnceOverSeveralScans) {
    auto backend = makeBackend();
    // One scan reads at most 50 pages of 100 messages, so it ends at 5000 and leaves 250 for the
    // next.
    addFiles(5250);
    std::set<std::int64_t> seen;
    std::int64_t watermark = 0;
    int scans = 0;
    for (;;) {
        const auto scan = runSync(backend->scanForwarded(watermark, {}));
        ++scans;
        for (const auto& m : scan.media) {
            EXPECT_GT(m.messageId, watermark);
            // insert reports false for an id already in the set, which catches a message delivered
            // by two scans.
            EXPECT_TRUE(seen.insert(m.messageId).second) << "imported twice: " << m.messageId;
        }
        // A result of 0 means nothing lay above the watermark, and it is the loop's only regular
        // way out.
        if (scan.lastMessageId == 0)
            break;
        // Everything up to the new watermark has been examined.
        for (std::int64_t id = watermark + 1; id <= scan.lastMessageId; ++id)
            ASSERT_TRUE(seen.count(id)) << "skipped " << id;
        watermark = scan.lastMessageId;
    }
    EXPECT_EQ(seen.size(), 5250u);
    EXPECT_EQ(scans, 3) << "5000, then 250, then nothing new";
    // The first scan asks for 50 pages, the second for 100, 100 and 50 messages, and the third for
    // one empty page: 54 requests.
    EXPECT_EQ(historyRequests().size(), 50 + 3 + 1);
}

TEST_F(AccountScanTest, AFailedPageFailsTheScan) {
    auto backend = makeBackend();
    addFiles(150);
    // The error has code 0 and no text, and it reaches the caller as TelegramOfflineException. The
    // scan gives no partial result.
    tg->failNext("history", {0, {}});
    EXPECT_THROW(runSync(backend->scanForwarded(0, {})), TelegramOfflineException);
}

TEST_F(AccountScanTest, NamesAreMadeUniqueInMessageOrder) {
    auto backend = makeBackend();
    // The three photos share one date and so get the same stamp and the same base name; the
    // message order decides which keeps it without a number.
    for (int i = 0; i < 3; ++i)
        tg->addPhotoMessage(kChat, {size("x", 800, 100)}, {}, kDate);
    const auto scan = runSync(backend->scanForwarded(0, {}));
    ASSERT_EQ(scan.media.size(), 3);
    const QString base = "Photo " + stamp();
    EXPECT_EQ(scan.media[0].name, base + ".jpg");
    EXPECT_EQ(scan.media[1].name, base + " (2).jpg");
    EXPECT_EQ(scan.media[2].name, base + " (3).jpg");
}

TEST_F(AccountScanTest, ForwardingDropsAuthorAndCaptions) {
    auto backend = makeBackend();
    // The ids are out of order on purpose: the request has to keep the order the caller chose.
    runSync(backend->forwardToChat({3, 1, 2}, "s"));
    ASSERT_EQ(tg->forwards.size(), 1);
    const auto& f = tg->forwards.first();
    EXPECT_TRUE(std::dynamic_pointer_cast<const InputPeerSelf>(f.to));
    EXPECT_EQ(f.ids, (QList<std::int32_t>{3, 1, 2}));
    ASSERT_EQ(f.randomIds.size(), 3);
    // Telegram uses the random id to recognise a repeated send, so each message needs one of its
    // own; the set would shrink if two were equal.
    EXPECT_EQ(std::set<std::int64_t>(f.randomIds.begin(), f.randomIds.end()).size(), 3u);
    // In Telegram's schema for this request bit 11 drops the author and bit 12 drops the media
    // captions.
    EXPECT_EQ(MessagesForwardMessagesRequest::flags, (1u << 11) | (1u << 12));

    // The target is parsed before anything is sent, so the count of forwards stays at 1.
    EXPECT_THROW(runSync(backend->forwardToChat({1}, "x:1")), ArgumentError);
    EXPECT_EQ(tg->forwards.size(), 1) << "nothing sent for a malformed target";
}

} // namespace
} // namespace kelpbox
