// The classes that keep fields: each decodes a body built from the schema,
// with its optional fields absent and present, and the kept values read back
// exactly while every other field is consumed.

#include "korallo/tg/events.h"
#include "korallo/tg/tl_types.h"

#include "base/errors.h"
#include "support/schema_writer.h"
#include "tl_fixtures.h"

#include <gtest/gtest.h>

using namespace korallo;
using namespace korallo::tg;
using namespace kelpbox::testing;

namespace {

// The eight bytes all differ and the top bit is set, so the value is negative as a signed 64-bit
// number. A field that is cut to 32 bits, read in the wrong byte order or mixed up with a
// neighbour therefore can't compare equal. Tests add or subtract 1 when two such values sit side
// by side.
constexpr std::int64_t kKeptHash = std::int64_t(0x8877665544332211ULL);
// This id and the next lie above 2^32 (4,294,967,296), so an id read as 32 bits is caught:
// 5,000,000,001 would come back as 705,032,705.
constexpr std::int64_t kChannelId = 1'234'567'890'123LL;
constexpr std::int64_t kUserId = 5'000'000'001LL;
// The mode governs only the optional fields a body doesn't name. A field given a value is written
// in both modes, and a field in the writer's last argument is left out in both, even if a value is
// given for it.
constexpr Optional kModes[] = {Optional::Absent, Optional::Present};

// The writer is built on first use and then shared by the whole test program. Being a
// function-local static, it can't be touched before its construction, whatever the order in which
// test files are initialised.
const SchemaWriter& W() {
    static const SchemaWriter writer;
    return writer;
}

// The text goes into the failure trace, since both passes of a loop run the same assertions on the
// same lines.
const char* modeName(Optional mode) { return mode == Optional::Present ? "optional present" : "optional absent"; }

// Decodes through the registry, expecting every byte consumed and class T.
template <typename T>
std::shared_ptr<const T> decodeAs(const QByteArray& boxed) {
    // TL objects carry no overall length, so a field that is skipped or misread shifts everything
    // after it. The zero-remainder check below turns that into a failure even when the kept fields
    // happen to look right.
    TlDecoder decoder(boxed);
    const TlObjectPtr object = decodeObject(decoder);
    EXPECT_EQ(decoder.remaining(), 0) << "consumed " << decoder.position() << " of " << boxed.size();
    // The checks here are EXPECT, not ASSERT, because a gtest ASSERT returns without a value and
    // so needs a void function. On a class mismatch the result is therefore null, and the caller
    // has to check it before reading fields.
    auto typed = std::dynamic_pointer_cast<const T>(object);
    EXPECT_TRUE(typed) << "decoded " << object->className();
    return typed;
}

// Narrows a field held by its base type to one concrete class. T is named by the caller and P is
// deduced; a null pointer or an object of another class gives null, which lets tests use it both
// to require a class and to rule one out.
template <typename T, typename P>
std::shared_ptr<const T> as(const std::shared_ptr<P>& object) {
    return std::dynamic_pointer_cast<const T>(object);
}

// The two peer bodies have a single field each and serve as nested values wherever a peer is
// needed. Using a channel in one place and a user in another shows that the peer's class is
// decided by its own constructor.
QByteArray peerChannel() { return W().boxed("peerChannel", {{"channel_id", i64(kChannelId)}}); }
QByteArray peerUser() { return W().boxed("peerUser", {{"user_id", i64(kUserId)}}); }

// Unlike message(), this defaults to optional fields present, so the many unnamed ones have to be
// consumed too. access_hash and username are named, which keeps them in the body in both modes.
// The accented letter makes the first name depend on real text decoding.
QByteArray user(Optional mode = Optional::Present) {
    return W().boxed("user",
                     {{"id", i64(kUserId)},
                      {"access_hash", i64(kKeptHash)},
                      {"first_name", str(QStringLiteral("Zo\u00eb"))},
                      {"username", str(QStringLiteral("neo"))}},
                     mode);
}

// The creator flag is named and so is set in both modes. expectPeers checks the id, hash and title
// written here, so a change to these values has to be made in both places.
QByteArray channel(Optional mode = Optional::Present) {
    return W().boxed("channel",
                     {{"creator", set()},
                      {"id", i64(kChannelId)},
                      {"access_hash", i64(kKeptHash)},
                      {"title", str(QStringLiteral("Kelpbox Storage"))},
                      {"username", str(QStringLiteral("store"))}},
                     mode);
}

// Media is left out in both modes, which keeps the body small for use inside containers. The out
// flag is not named and follows the mode. expectMessage relies on the id and text given here.
QByteArray message(Optional mode = Optional::Absent) {
    return W().boxed("message",
                     {{"id", i32(77)},
                      {"peer_id", peerChannel()},
                      {"date", i32(1'700'000'000)},
                      {"message", str(QStringLiteral("h\u00e9llo \u2014 ok"))}},
                     mode, {"media"});
}

// The reply lists every container shares: one channel, one user.
void expectPeers(const TlList<std::shared_ptr<const Chat>>& chats, const TlList<std::shared_ptr<const User>>& users) {
    // An ASSERT in this helper leaves only the helper, not the test that called it. Sizes are
    // asserted first because the elements are then indexed, and each cast is asserted before it is
    // dereferenced.
    ASSERT_EQ(chats.size(), 1);
    const auto ch = as<Channel>(chats[0]);
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->id, kChannelId);
    EXPECT_EQ(ch->accessHash, kKeptHash);
    EXPECT_EQ(ch->title, QStringLiteral("Kelpbox Storage"));
    ASSERT_EQ(users.size(), 1);
    const auto u = as<UserObj>(users[0]);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->id, kUserId);
    EXPECT_EQ(u->accessHash, kKeptHash);
}

// Takes the base type because containers hold messages by it. Only id and text are compared: text
// comes late in the body, so a misread earlier field would disturb it.
void expectMessage(const std::shared_ptr<const Message>& m) {
    const auto msg = as<MessageObj>(m);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->id, 77);
    EXPECT_EQ(msg->message, QStringLiteral("h\u00e9llo \u2014 ok"));
}

} // namespace

// Follows a chain of nested objects, message to media to photo to sizes, where each link is held
// by a base type and narrowed with as(). An error at an inner level would also shift the outer
// fields that come after it.
TEST(TlKeptTest, MessagesAndPhotos) {
    for (Optional mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        // The id and hash differ by one, ending in 2210 and 2211, so reading them in the wrong
        // order fails. The sizes list mixes kinds on purpose: elements have different lengths, and
        // one misread element would spoil the next.
        const QByteArray photo = W().boxed(
            "photo",
            {{"id", i64(kKeptHash - 1)},
             {"access_hash", i64(kKeptHash)},
             {"file_reference", bytes("\x01\x02\x03\x04\x05")},
             {"sizes", vec({W().boxed("photoSize", {{"type", str(QStringLiteral("m"))}, {"w", i32(320)},
                                                    {"h", i32(240)}, {"size", i32(1000)}}),
                            W().boxed("photoSizeProgressive", {{"type", str(QStringLiteral("y"))}, {"w", i32(1280)},
                                                               {"sizes", vec({i32(100), i32(200), i32(300)})}}),
                            W().boxed("photoSizeProgressive", {{"type", str(QStringLiteral("x"))}, {"w", i32(800)}}),
                            W().minimal("PhotoSize")})},
             {"dc_id", i32(4)}},
            mode);
        // Naming media puts it in the body even when the mode is absent, so the photo is checked
        // in both passes. The mode is handed to all three levels, and their unnamed optional
        // fields come and go together.
        const QByteArray full = W().boxed("message",
                                          {{"out", set()},
                                           {"id", i32(77)},
                                           {"peer_id", peerChannel()},
                                           {"date", i32(1'700'000'000)},
                                           {"message", str(QStringLiteral("h\u00e9llo \u2014 ok"))},
                                           {"media", W().boxed("messageMediaPhoto", {{"photo", photo}}, mode)}},
                                          mode);
        // Only the outermost object is decoded here; the nested ones are reached through its
        // fields. Its byte check therefore covers the photo and the sizes as well.
        const auto msg = decodeAs<MessageObj>(full);
        ASSERT_TRUE(msg);
        EXPECT_TRUE(msg->out);
        EXPECT_EQ(msg->id, 77);
        EXPECT_EQ(msg->date, 1'700'000'000);
        EXPECT_EQ(msg->message, QStringLiteral("h\u00e9llo \u2014 ok"));
        const auto peer = as<PeerChannel>(msg->peerId);
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->channelId, kChannelId);

        const auto media = as<MessageMediaPhoto>(msg->media);
        ASSERT_TRUE(media);
        const auto p = as<PhotoObj>(media->photo);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->id, kKeptHash - 1);
        EXPECT_EQ(p->accessHash, kKeptHash);
        // The literal holds no zero byte, which matters because a QByteArray made from a plain
        // literal stops at the first one. Five bytes also need padding on the wire: 1 length byte
        // plus 5 makes 6, rounded up to 8.
        EXPECT_EQ(p->fileReference, QByteArray("\x01\x02\x03\x04\x05"));
        EXPECT_EQ(p->dcId, 4);
        ASSERT_EQ(p->sizes.size(), 4);
        const auto s0 = as<PhotoSizeObj>(p->sizes[0]);
        ASSERT_TRUE(s0);
        EXPECT_EQ(s0->type, QStringLiteral("m"));
        EXPECT_EQ(s0->w, 320);
        EXPECT_EQ(s0->size, 1000);
        const auto s1 = as<PhotoSizeProgressive>(p->sizes[1]);
        ASSERT_TRUE(s1);
        EXPECT_EQ(s1->type, QStringLiteral("y"));
        EXPECT_EQ(s1->w, 1280);
        EXPECT_EQ(s1->sizes, (QList<std::int32_t>{100, 200, 300}));
        const auto s2 = as<PhotoSizeProgressive>(p->sizes[2]);
        ASSERT_TRUE(s2);
        // No sizes were given for this element, and the required list is then written empty. It
        // has to come back as an empty list without disturbing the element after it.
        EXPECT_TRUE(s2->sizes.isEmpty());
        EXPECT_FALSE(as<PhotoSizeObj>(p->sizes[3])); // another kind, passed over by class

        // Bit 9 clear: no media; bit 1 follows the mode.
        const auto bare = decodeAs<MessageObj>(message(mode));
        ASSERT_TRUE(bare);
        EXPECT_EQ(bare->out, mode == Optional::Present);
        EXPECT_FALSE(bare->media);
        EXPECT_EQ(bare->id, 77);

        // A service message is another constructor of the same base type as an ordinary message.
        // It is given a user peer here, while the ordinary ones above use a channel.
        const auto service = decodeAs<MessageService>(W().boxed("messageService", {{"peer_id", peerUser()}}, mode));
        ASSERT_TRUE(service);
        const auto servicePeer = as<PeerUser>(service->peerId);
        ASSERT_TRUE(servicePeer);
        EXPECT_EQ(servicePeer->userId, kUserId);

        // With the mode present the writer would fill the photo in by itself, so it is named as
        // absent. The expected result is a media object whose photo pointer is null, not a failed
        // decode.
        const auto noPhoto = decodeAs<MessageMediaPhoto>(W().boxed("messageMediaPhoto", {}, mode, {"photo"}));
        ASSERT_TRUE(noPhoto);
        EXPECT_FALSE(noPhoto->photo);
    }
}

TEST(TlKeptTest, DocumentsAndAttributes) {
    // One attribute of each kind the test knows, in an order the checks below depend on by index.
    // They are built once, outside the loops, with only the named optional fields present, so
    // their contents are the same in each pass.
    const QList<QByteArray> attributes = {
        W().boxed("documentAttributeFilename", {{"file_name", str(QStringLiteral("part.bin"))}}),
        W().boxed("documentAttributeAudio",
                  {{"voice", set()}, {"duration", i32(30)}, {"performer", str(QStringLiteral("p"))}}),
        W().boxed("documentAttributeVideo", {{"round_message", set()}, {"duration", f64(2.5)}, {"w", i32(320)}}),
        W().boxed("documentAttributeAnimated"),
        W().boxed("documentAttributeSticker", {{"alt", str(QStringLiteral(":)"))}}),
    };
    for (Optional mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        // Thumbs are varied apart from the mode, giving four combinations. That separates a
        // missing thumbs list from the effect of the other optional fields.
        for (bool withThumbs : {false, true}) {
            // The size of 3,000,000,000 is above the signed 32-bit limit of 2,147,483,647 and so
            // needs the 64-bit field. The 300-byte reference takes 4 + 300 = 304 bytes, already a
            // multiple of 4, so no padding follows it.
            FieldValues values = {{"id", i64(kKeptHash + 1)},
                                  {"access_hash", i64(kKeptHash)},
                                  {"file_reference", bytes(QByteArray(300, '\x5A'))}, // a 4-byte length header
                                  {"mime_type", str(QStringLiteral("application/pdf"))},
                                  {"size", i64(3'000'000'000LL)},
                                  {"dc_id", i32(2)},
                                  {"attributes", vec(attributes)}};
            if (withThumbs)
                values["thumbs"] = vec({W().boxed("photoSize", {{"type", str(QStringLiteral("s"))}})});
            // Leaving thumbs out of the values isn't enough, since the present mode fills in
            // unnamed optional fields. When thumbs are not wanted they must also be listed as
            // absent.
            const QByteArray doc = W().boxed("document", values, mode, withThumbs ? std::set<std::string>{}
                                                                                  : std::set<std::string>{"thumbs"});
            const auto media = decodeAs<MessageMediaDocument>(W().boxed("messageMediaDocument", {{"document", doc}}, mode));
            ASSERT_TRUE(media);
            const auto d = as<DocumentObj>(media->document);
            ASSERT_TRUE(d);
            EXPECT_EQ(d->id, kKeptHash + 1);
            EXPECT_EQ(d->accessHash, kKeptHash);
            EXPECT_EQ(d->fileReference, QByteArray(300, '\x5A'));
            EXPECT_EQ(d->mimeType, QStringLiteral("application/pdf"));
            EXPECT_EQ(d->size, 3'000'000'000LL);
            EXPECT_EQ(d->dcId, 2);
            // The list is itself optional, so "no thumbs" and "an empty list" are different
            // results. Asserting presence first also guards the dereference that follows.
            ASSERT_EQ(d->thumbs.has_value(), withThumbs);
            if (withThumbs) {
                ASSERT_EQ(d->thumbs->size(), 1);
                EXPECT_TRUE(as<PhotoSizeObj>(d->thumbs->at(0)));
            }
            ASSERT_EQ(d->attributes.size(), 5);
            const auto name = as<DocumentAttributeFilename>(d->attributes[0]);
            ASSERT_TRUE(name);
            EXPECT_EQ(name->fileName, QStringLiteral("part.bin"));
            const auto audio = as<DocumentAttributeAudio>(d->attributes[1]);
            ASSERT_TRUE(audio);
            EXPECT_TRUE(audio->voice);
            EXPECT_EQ(audio->duration, 30);
            EXPECT_EQ(audio->performer, QStringLiteral("p"));
            // The performer was named and the title wasn't, so exactly one of the two has a value.
            // An absent string has to stay without a value rather than become an empty one.
            EXPECT_FALSE(audio->title.has_value());
            const auto video = as<DocumentAttributeVideo>(d->attributes[2]);
            ASSERT_TRUE(video);
            EXPECT_TRUE(video->roundMessage);
            // The video duration is a double, whereas the audio one above is a 32-bit integer. 2.5
            // has an exact binary form, so comparing for equality is sound.
            EXPECT_EQ(video->duration, 2.5);
            EXPECT_TRUE(as<DocumentAttributeAnimated>(d->attributes[3]));
            EXPECT_TRUE(as<DocumentAttributeSticker>(d->attributes[4]));
        }
        // Same idea as the media without a photo: the document is held back in both modes, and the
        // pointer must then be null.
        const auto none = decodeAs<MessageMediaDocument>(W().boxed("messageMediaDocument", {}, mode, {"document"}));
        ASSERT_TRUE(none);
        EXPECT_FALSE(none->document);
    }
}

TEST(TlKeptTest, PeersUsersAndChats) {
    EXPECT_EQ(decodeAs<PeerUser>(peerUser())->userId, kUserId);
    // The chat id takes the negative 64-bit constant, so a 32-bit or unsigned reading of this
    // field would show.
    EXPECT_EQ(decodeAs<PeerChat>(W().boxed("peerChat", {{"chat_id", i64(kKeptHash)}}))->chatId, kKeptHash);
    EXPECT_EQ(decodeAs<PeerChannel>(peerChannel())->channelId, kChannelId);

    // The named fields are spread among many other optional ones, which the present mode fills in.
    // The names and hash come back right only if the fields between them were consumed at their
    // full length.
    const auto full = decodeAs<UserObj>(W().boxed("user",
                                                  {{"self", set()},
                                                   {"deleted", set()},
                                                   {"id", i64(kUserId)},
                                                   {"access_hash", i64(kKeptHash)},
                                                   {"first_name", str(QStringLiteral("Zo\u00eb"))},
                                                   {"last_name", str(QStringLiteral("Q"))},
                                                   {"username", str(QStringLiteral("neo"))}},
                                                  Optional::Present));
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->self);
    EXPECT_TRUE(full->deleted);
    EXPECT_EQ(full->id, kUserId);
    EXPECT_EQ(full->accessHash, kKeptHash);
    EXPECT_EQ(full->firstName, QStringLiteral("Zo\u00eb"));
    EXPECT_EQ(full->lastName, QStringLiteral("Q"));
    EXPECT_EQ(full->username, QStringLiteral("neo"));

    // Only bits 10 and 13: the Booleans take no bytes, flags2 and id follow.
    const QByteArray onlyBooleans = W().boxed("user", {{"self", set()}, {"deleted", set()}, {"id", i64(kUserId)}});
    // Checks the writer itself, byte by byte, before its output is used. Bits 10 and 13 are 0x400
    // + 0x2000 = 0x2400, stored low byte first as 00 24 00 00. With the constructor number, flags,
    // flags2 and the 8-byte id, the body is 20 bytes long.
    EXPECT_EQ(onlyBooleans, hex("83CCB8B1 00240000 00000000") + i64(kUserId));
    const auto bare = decodeAs<UserObj>(onlyBooleans);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->self);
    EXPECT_TRUE(bare->deleted);
    EXPECT_EQ(bare->id, kUserId);
    // Each operand tests whether the optional has a value, not what the value is. A field wrongly
    // decoded as an empty string would still count as present and fail here.
    EXPECT_FALSE(bare->accessHash || bare->firstName || bare->lastName || bare->username);

    for (Optional mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        // left is named and so is set in both modes, while deactivated must follow the mode.
        // Having one flag fixed and one moving shows that each is read from its own bit.
        const auto chat = decodeAs<ChatObj>(W().boxed(
            "chat", {{"left", set()}, {"id", i64(kKeptHash)}, {"title", str(QStringLiteral("group"))}}, mode,
            mode == Optional::Present ? std::set<std::string>{} : std::set<std::string>{"deactivated"}));
        ASSERT_TRUE(chat);
        EXPECT_TRUE(chat->left);
        EXPECT_EQ(chat->deactivated, mode == Optional::Present);
        EXPECT_EQ(chat->id, kKeptHash);
        EXPECT_EQ(chat->title, QStringLiteral("group"));

        // A Channel nested in a reply's chats, next to a chat of another kind.
        const auto chats = decodeAs<MessagesChatsObj>(
            W().boxed("messages.chats", {{"chats", vec({channel(mode), W().minimal("Chat")})}}));
        ASSERT_TRUE(chats);
        ASSERT_EQ(chats->chats.size(), 2);
        const auto ch = as<Channel>(chats->chats[0]);
        ASSERT_TRUE(ch);
        EXPECT_TRUE(ch->creator);
        EXPECT_EQ(ch->id, kChannelId);
        EXPECT_EQ(ch->accessHash, kKeptHash);
        EXPECT_EQ(ch->title, QStringLiteral("Kelpbox Storage"));
        EXPECT_EQ(ch->username, QStringLiteral("store"));
        EXPECT_FALSE(as<Channel>(chats->chats[1]));

        const auto dialog = decodeAs<DialogObj>(W().boxed("dialog", {{"peer", peerChannel()}, {"pts", i32(55)}}, mode));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->pts, 55);
        EXPECT_TRUE(as<PeerChannel>(dialog->peer));
        // pts has to be listed as absent, or the present mode would fill it in. The result is an
        // empty optional, distinct from a pts of zero.
        const auto noPts = decodeAs<DialogObj>(W().boxed("dialog", {{"peer", peerChannel()}}, mode, {"pts"}));
        ASSERT_TRUE(noPts);
        EXPECT_FALSE(noPts->pts.has_value());

        // These four lists are common to both dialog constructors, so they are built once per mode
        // and copied for each. Only the chat and the user follow the mode here.
        const FieldValues lists = {{"dialogs", vec({W().boxed("dialog", {{"peer", peerChannel()}})})},
                                   {"messages", vec({message()})},
                                   {"chats", vec({channel(mode)})},
                                   {"users", vec({user(mode)})}};
        for (const char* ctor : {"messages.dialogsSlice", "messages.dialogs"}) {
            SCOPED_TRACE(ctor);
            FieldValues values = lists;
            // The slice constructor has a count that the plain one lacks, so it is added to the
            // copy and not to the shared values.
            if (std::string(ctor) == "messages.dialogsSlice")
                values["count"] = i32(900);
            const QByteArray body = W().boxed(ctor, values, mode);
            // The class differs from one pass to the next, so decodeAs, which takes it as a
            // template argument, doesn't fit. The check that the body is fully consumed is
            // therefore repeated here by hand.
            TlDecoder decoder(body);
            const TlObjectPtr decoded = decodeObject(decoder);
            EXPECT_EQ(decoder.remaining(), 0);
            // The decoded class picks the branch, and both branches check the same lists. Anything
            // else ends in the explicit failure below, so a body that decodes to a third class
            // can't pass unnoticed.
            if (const auto slice = as<MessagesDialogsSlice>(decoded)) {
                ASSERT_EQ(slice->dialogs.size(), 1);
                expectPeers(slice->chats, slice->users);
            } else if (const auto all = as<MessagesDialogsObj>(decoded)) {
                ASSERT_EQ(all->dialogs.size(), 1);
                expectPeers(all->chats, all->users);
            } else {
                ADD_FAILURE() << decoded->className();
            }
        }

        // The contacts come before the users, so the users are found only if the contact entries
        // are consumed in full. The second user is there to give the list an element of minimal
        // form after a long one.
        const auto contacts = decodeAs<ContactsContactsObj>(W().boxed(
            "contacts.contacts",
            {{"contacts", vec({W().minimal("Contact")})}, {"users", vec({user(mode), W().minimal("User")})}}));
        ASSERT_TRUE(contacts);
        ASSERT_EQ(contacts->users.size(), 2);
        EXPECT_EQ(as<UserObj>(contacts->users[0])->accessHash, kKeptHash);
    }
}

TEST(TlKeptTest, MessageListsSkipWhatTheyDrop) {
    // Topics lie between messages and chats on the wire; they are consumed, not kept.
    const QByteArray topics = vec({W().minimal("ForumTopic"), W().minimal("ForumTopic")});
    for (Optional mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        // One set of values serves three constructors and is adapted as the test goes. The second
        // message is a minimal one, which makes the list mixed; only the first is compared field
        // by field.
        const FieldValues values = {{"pts", i32(5)},
                                    {"count", i32(2)},
                                    {"messages", vec({message(mode), W().minimal("Message")})},
                                    {"topics", topics},
                                    {"chats", vec({channel(mode)})},
                                    {"users", vec({user(mode)})}};
        const auto ch = decodeAs<MessagesChannelMessages>(W().boxed("messages.channelMessages", values, mode));
        ASSERT_TRUE(ch);
        ASSERT_EQ(ch->messages.size(), 2);
        expectMessage(ch->messages[0]);
        expectPeers(ch->chats, ch->users);

        // messages.messages has neither pts nor count, so both are removed from a copy. The same
        // copy gets its count back below for the slice, which is why the order of these steps
        // matters.
        FieldValues plain = values;
        plain.erase("pts");
        plain.erase("count");
        const auto all = decodeAs<MessagesMessagesObj>(W().boxed("messages.messages", plain, mode));
        ASSERT_TRUE(all);
        ASSERT_EQ(all->messages.size(), 2);
        expectMessage(all->messages[0]);
        expectPeers(all->chats, all->users);

        // next_rate, offset_id_offset and search_flood come before the messages when set.
        plain["count"] = i32(2);
        const auto slice = decodeAs<MessagesMessagesSlice>(W().boxed("messages.messagesSlice", plain, mode));
        ASSERT_TRUE(slice);
        ASSERT_EQ(slice->messages.size(), 2);
        expectMessage(slice->messages[0]);
        expectPeers(slice->chats, slice->users);
    }
}

// Each case is run with the other optional fields absent and present, six runs in all. The
// expected pinned id depends on the case alone and must not change with the mode.
TEST(TlKeptTest, ChannelFullPinnedMessage) {
    // The absent set names the fields to hold back, and pinned is the value the decoder should
    // then report, with no value meaning the field was not sent.
    struct Case {
        const char* name;
        std::set<std::string> absent;
        std::optional<std::int32_t> pinned;
    };
    // Bit 4 stands for two fields at once, so their names always appear together. They come just
    // before the pinned id and take 8 + 4 = 12 bytes. If the third case failed to consume them,
    // the pinned id would be read from the start of the hash, 0x44332211, instead of 42.
    const Case cases[] = {
        {"bit 5 clear", {"pinned_msg_id", "migrated_from_chat_id", "migrated_from_max_id"}, std::nullopt},
        {"bit 5 set, bit 4 clear", {"migrated_from_chat_id", "migrated_from_max_id"}, 42},
        {"bits 4 and 5 set", {}, 42},
    };
    for (Optional mode : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + modeName(mode));
            // Values for the pinned and migrated fields are given in each case, and the absent set
            // overrides them. That keeps one body description for all three cases.
            const QByteArray full = W().boxed("channelFull",
                                              {{"id", i64(kChannelId)},
                                               {"bot_info", vec({W().minimal("BotInfo")})},
                                               {"migrated_from_chat_id", i64(kKeptHash)},
                                               {"migrated_from_max_id", i32(7)},
                                               {"pinned_msg_id", i32(42)}},
                                              mode, c.absent);
            // The full chat comes first in the reply, so an error inside it would also spoil the
            // chats and users that follow. The empty users list checks that a count of zero is
            // accepted.
            const auto reply = decodeAs<MessagesChatFullObj>(W().boxed(
                "messages.chatFull", {{"full_chat", full}, {"chats", vec({channel()})}, {"users", vec({})}}));
            ASSERT_TRUE(reply);
            const auto channelFull = as<ChannelFull>(reply->fullChat);
            ASSERT_TRUE(channelFull);
            // Both sides are optionals, so a pinned id of 0 would not pass for a missing one.
            EXPECT_EQ(channelFull->pinnedMsgId, c.pinned);
        }
    }
}

// Works through the containers that carry updates, reusing the same two updates and the same
// state. Shared fixtures mean that a failure in just one container points at that container's own
// layout.
TEST(TlKeptTest, UpdatesContainersAndDifferences) {
    // The pts of 10 differs from the pts used in the containers further down, such as 12, so a
    // nested value can't be taken for the container's own.
    const QByteArray newChannelMessage =
        W().boxed("updateNewChannelMessage", {{"message", message()}, {"pts", i32(10)}, {"pts_count", i32(1)}});
    const QByteArray messageId = W().boxed("updateMessageID", {{"id", i32(77)}, {"random_id", i64(kKeptHash)}});
    const QByteArray state = W().boxed("updates.state", {{"pts", i32(1)}, {"qts", i32(2)}, {"date", i32(3)},
                                                         {"seq", i32(4)}, {"unread_count", i32(5)}});
    // A lambda rather than a loop body, because seven lists have the same two updates. An ASSERT
    // inside it leaves only the lambda, and the calling test goes on with its next check.
    auto expectUpdates = [](const TlList<std::shared_ptr<const Update>>& updates) {
        ASSERT_EQ(updates.size(), 2);
        const auto ncm = as<UpdateNewChannelMessage>(updates[0]);
        ASSERT_TRUE(ncm);
        EXPECT_EQ(ncm->pts, 10);
        EXPECT_EQ(ncm->ptsCount, 1);
        expectMessage(ncm->message);
        const auto mid = as<UpdateMessageID>(updates[1]);
        ASSERT_TRUE(mid);
        EXPECT_EQ(mid->id, 77);
        EXPECT_EQ(mid->randomId, kKeptHash);
    };
    for (Optional mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        // The mode reaches only the nested user and channel; the containers are written with the
        // default. Values are found by field name, so the order in which they are listed here
        // carries no meaning.
        const FieldValues box = {{"updates", vec({newChannelMessage, messageId})},
                                 {"users", vec({user(mode)})},
                                 {"chats", vec({channel(mode)})},
                                 {"date", i32(1'700'000'000)},
                                 {"seq", i32(9)}};
        const auto updates = decodeAs<UpdatesObj>(W().boxed("updates", box));
        ASSERT_TRUE(updates);
        expectUpdates(updates->updates);
        expectPeers(updates->chats, updates->users);
        EXPECT_EQ(updates->date, 1'700'000'000);
        EXPECT_EQ(updates->seq, 9);

        // updatesCombined has the fields of updates plus a starting sequence number, so a copy
        // with one addition is enough. Start 8 and end 9 differ, which shows up a swap of the two.
        FieldValues combinedValues = box;
        combinedValues["seq_start"] = i32(8);
        const auto combined = decodeAs<UpdatesCombined>(W().boxed("updatesCombined", combinedValues));
        ASSERT_TRUE(combined);
        expectUpdates(combined->updates);
        expectPeers(combined->chats, combined->users);
        EXPECT_EQ(combined->seqStart, 8);
        EXPECT_EQ(combined->seq, 9);

        const auto shortUpdate = decodeAs<UpdateShort>(W().boxed("updateShort", {{"update", messageId}}));
        ASSERT_TRUE(shortUpdate);
        EXPECT_TRUE(as<UpdateMessageID>(shortUpdate->update));

        const auto st = decodeAs<UpdatesStateObj>(state);
        ASSERT_TRUE(st);
        // The four numbers are all different, so two fields read in the wrong order fail the
        // comparison. The unread count that follows them is covered by the byte check in decodeAs.
        EXPECT_EQ(std::make_tuple(st->pts, st->qts, st->date, st->seq), std::make_tuple(1, 2, 3, 4));

        // The encrypted messages lie between the new messages and the other updates. The updates
        // and the peers after them are right only if that list was consumed.
        const FieldValues difference = {{"new_messages", vec({message(mode)})},
                                        {"new_encrypted_messages", vec({W().minimal("EncryptedMessage")})},
                                        {"other_updates", vec({newChannelMessage, messageId})},
                                        {"chats", vec({channel(mode)})},
                                        {"users", vec({user(mode)})}};
        // The two difference constructors name their state field differently, intermediate_state
        // here and state below. Each gets its own copy, so neither name leaks into the other body.
        FieldValues sliceValues = difference;
        sliceValues["intermediate_state"] = state;
        const auto slice = decodeAs<UpdatesDifferenceSlice>(W().boxed("updates.differenceSlice", sliceValues));
        ASSERT_TRUE(slice);
        ASSERT_EQ(slice->newMessages.size(), 1);
        expectMessage(slice->newMessages[0]);
        expectUpdates(slice->otherUpdates);
        expectPeers(slice->chats, slice->users);
        ASSERT_TRUE(as<UpdatesStateObj>(slice->intermediateState));
        EXPECT_EQ(as<UpdatesStateObj>(slice->intermediateState)->seq, 4);

        FieldValues diffValues = difference;
        diffValues["state"] = state;
        const auto diff = decodeAs<UpdatesDifferenceObj>(W().boxed("updates.difference", diffValues));
        ASSERT_TRUE(diff);
        ASSERT_EQ(diff->newMessages.size(), 1);
        expectUpdates(diff->otherUpdates);
        expectPeers(diff->chats, diff->users);
        EXPECT_TRUE(as<UpdatesStateObj>(diff->state));

        EXPECT_EQ(decodeAs<UpdatesDifferenceEmpty>(W().boxed("updates.differenceEmpty", {{"date", i32(6)}}))->date, 6);
        EXPECT_EQ(decodeAs<UpdatesDifferenceTooLong>(W().boxed("updates.differenceTooLong", {{"pts", i32(7)}}))->pts,
                  7);

        const auto empty = decodeAs<UpdatesChannelDifferenceEmpty>(
            W().boxed("updates.channelDifferenceEmpty", {{"pts", i32(8)}}, mode));
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->pts, 8);

        // This reply has no pts of its own in the values; the number to check is the one inside
        // its dialog. It is named there, so it is present although the dialog is written in the
        // default mode.
        const auto tooLong = decodeAs<UpdatesChannelDifferenceTooLong>(
            W().boxed("updates.channelDifferenceTooLong",
                      {{"dialog", W().boxed("dialog", {{"peer", peerChannel()}, {"pts", i32(3)}})},
                       {"messages", vec({message(mode)})},
                       {"chats", vec({channel(mode)})},
                       {"users", vec({user(mode)})}},
                      mode));
        ASSERT_TRUE(tooLong);
        ASSERT_TRUE(as<DialogObj>(tooLong->dialog));
        EXPECT_EQ(as<DialogObj>(tooLong->dialog)->pts, 3);
        ASSERT_EQ(tooLong->messages.size(), 1);
        expectPeers(tooLong->chats, tooLong->users);

        const auto channelDiff = decodeAs<UpdatesChannelDifferenceObj>(
            W().boxed("updates.channelDifference",
                      {{"pts", i32(12)},
                       {"new_messages", vec({message(mode)})},
                       {"other_updates", vec({newChannelMessage, messageId})},
                       {"chats", vec({channel(mode)})},
                       {"users", vec({user(mode)})}},
                      mode));
        ASSERT_TRUE(channelDiff);
        // The final flag isn't named in the values, so it is the mode that sets or clears it.
        EXPECT_EQ(channelDiff->final, mode == Optional::Present);
        EXPECT_EQ(channelDiff->pts, 12);
        ASSERT_EQ(channelDiff->newMessages.size(), 1);
        expectUpdates(channelDiff->otherUpdates);
        expectPeers(channelDiff->chats, channelDiff->users);
    }
}

namespace {

// Checks one update class for its pts pair while the writer fills in the remaining required
// fields. The class and the constructor name are given separately and have to match, or decodeAs
// returns null. The trace names the constructor, since the six calls share these lines.
template <typename T>
void expectPtsUpdate(const char* ctor, Optional mode) {
    SCOPED_TRACE(ctor);
    const auto u = decodeAs<T>(W().boxed(ctor, {{"pts", i32(100)}, {"pts_count", i32(2)}}, mode));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->pts, 100);
    EXPECT_EQ(u->ptsCount, 2);
}

} // namespace

TEST(TlKeptTest, SingleUpdates) {
    for (Optional mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        // Updates followed only for their pts: the rest of each is consumed.
        expectPtsUpdate<UpdateEditMessage>("updateEditMessage", mode);
        expectPtsUpdate<UpdateDeleteMessages>("updateDeleteMessages", mode);
        expectPtsUpdate<UpdatePinnedMessages>("updatePinnedMessages", mode);
        expectPtsUpdate<UpdateReadHistoryInbox>("updateReadHistoryInbox", mode);
        expectPtsUpdate<UpdateReadHistoryOutbox>("updateReadHistoryOutbox", mode);
        expectPtsUpdate<UpdateWebPage>("updateWebPage", mode);

        // This update also keeps its message, so it gets its own check instead of the helper. The
        // mode goes to the message, whose length then changes ahead of pts and ptsCount.
        const auto nm = decodeAs<UpdateNewMessage>(
            W().boxed("updateNewMessage", {{"message", message(mode)}, {"pts", i32(3)}, {"pts_count", i32(1)}}));
        ASSERT_TRUE(nm);
        expectMessage(nm->message);
        EXPECT_EQ(nm->pts, 3);
        EXPECT_EQ(nm->ptsCount, 1);

        // The short form has the sender and text directly in the update instead of a nested
        // message. out is named and so is set in both modes.
        const auto sm = decodeAs<UpdateShortMessage>(W().boxed("updateShortMessage",
                                                               {{"out", set()},
                                                                {"id", i32(5)},
                                                                {"user_id", i64(kUserId)},
                                                                {"message", str(QStringLiteral("hi"))},
                                                                {"date", i32(99)}},
                                                               mode));
        ASSERT_TRUE(sm);
        EXPECT_TRUE(sm->out);
        EXPECT_EQ(std::make_tuple(sm->id, sm->userId, sm->date), std::make_tuple(5, kUserId, 99));
        EXPECT_EQ(sm->message, QStringLiteral("hi"));

        // Here out isn't forced on and follows the mode, so across the two short forms the flag is
        // seen both fixed and changing.
        const auto scm = decodeAs<UpdateShortChatMessage>(
            W().boxed("updateShortChatMessage",
                      {{"id", i32(6)}, {"chat_id", i64(kKeptHash)}, {"message", str(QStringLiteral("yo"))}, {"date", i32(98)}},
                      mode, mode == Optional::Present ? std::set<std::string>{} : std::set<std::string>{"out"}));
        ASSERT_TRUE(scm);
        EXPECT_EQ(scm->out, mode == Optional::Present);
        EXPECT_EQ(std::make_tuple(scm->id, scm->chatId, scm->date), std::make_tuple(6, kKeptHash, 98));
        EXPECT_EQ(scm->message, QStringLiteral("yo"));

        const auto tooLong =
            decodeAs<UpdateChannelTooLong>(W().boxed("updateChannelTooLong", {{"channel_id", i64(kChannelId)}}, mode));
        ASSERT_TRUE(tooLong);
        EXPECT_EQ(tooLong->channelId, kChannelId);
        // Only the presence of pts is checked, because its value is picked by the writer and not
        // by this test.
        EXPECT_EQ(tooLong->pts.has_value(), mode == Optional::Present);

        const auto encrypted = decodeAs<UpdateNewEncryptedMessage>(W().boxed(
            "updateNewEncryptedMessage",
            {{"message", W().boxed("encryptedMessage", {{"bytes", bytes("\x01\x02")}})}, {"qts", i32(11)}}));
        ASSERT_TRUE(encrypted);
        // The nested message is only required to be there. The qts after it proves that it was
        // consumed to its end.
        EXPECT_TRUE(encrypted->message);
        EXPECT_EQ(encrypted->qts, 11);

        const auto inlineQuery = decodeAs<UpdateBotInlineQuery>(
            W().boxed("updateBotInlineQuery", {{"user_id", i64(kUserId)}, {"query", str(QStringLiteral("q"))}}, mode));
        ASSERT_TRUE(inlineQuery);
        EXPECT_EQ(inlineQuery->userId, kUserId);

        EXPECT_TRUE(decodeAs<UpdateEncryption>(W().boxed("updateEncryption", {}, mode)));
    }
    // Bits 0 and 1: data (bytes) and game_short_name (string) are consumed.
    const QByteArray callback = W().boxed("updateBotCallbackQuery",
                                          {{"query_id", i64(kKeptHash)},
                                           {"user_id", i64(kUserId)},
                                           {"peer", peerUser()},
                                           {"data", bytes("\x01\x02\x03\x04\x05")},
                                           {"game_short_name", str(QStringLiteral("game"))}});
    // Skips the 4 bytes of the constructor number and reads the flags. Naming the two optional
    // fields sets bits 0 and 1, 1 + 2 = 3, stored low byte first, although the body is written in
    // the default absent mode.
    EXPECT_EQ(callback.mid(4, 4), hex("03000000"));
    EXPECT_TRUE(decodeAs<UpdateBotCallbackQuery>(callback));
}

// Covers the replies used for signing in. Byte strings get particular care here, since keys, salts
// and tokens have to come back with their exact length as well as their contents.
TEST(TlKeptTest, SignInAndPassword) {
    for (Optional mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        const auto sent = decodeAs<AuthSentCodeObj>(
            W().boxed("auth.sentCode",
                      {{"type", W().boxed("auth.sentCodeTypeSms", {{"length", i32(5)}})},
                       {"phone_code_hash", str(QStringLiteral("a1b2c3"))}},
                      mode));
        ASSERT_TRUE(sent);
        const auto sms = as<AuthSentCodeTypeSms>(sent->type);
        ASSERT_TRUE(sms);
        EXPECT_EQ(sms->length, 5);
        EXPECT_EQ(sent->phoneCodeHash, QStringLiteral("a1b2c3"));
        // The next type is a pointer and the timeout an optional, hence the two ways to ask for
        // presence. Neither is named above, so both follow the mode.
        EXPECT_EQ(bool(sent->nextType), mode == Optional::Present);
        EXPECT_EQ(sent->timeout.has_value(), mode == Optional::Present);

        // Each code type gets a different length, so the numbers can't be confused with one
        // another. Where a string comes first, as with the url and the email pattern, the length
        // is right only if the string and its padding were consumed.
        EXPECT_EQ(decodeAs<AuthSentCodeTypeApp>(W().boxed("auth.sentCodeTypeApp", {{"length", i32(6)}}))->length, 6);
        EXPECT_EQ(decodeAs<AuthSentCodeTypeCall>(W().boxed("auth.sentCodeTypeCall", {{"length", i32(4)}}))->length, 4);
        EXPECT_EQ(decodeAs<AuthSentCodeTypeFragmentSms>(
                      W().boxed("auth.sentCodeTypeFragmentSms",
                                {{"url", str(QStringLiteral("https://x"))}, {"length", i32(7)}}))
                      ->length,
                  7);
        const auto email = decodeAs<AuthSentCodeTypeEmailCode>(W().boxed(
            "auth.sentCodeTypeEmailCode", {{"email_pattern", str(QStringLiteral("a**@b.c"))}, {"length", i32(8)}},
            mode));
        ASSERT_TRUE(email);
        EXPECT_EQ(email->emailPattern, QStringLiteral("a**@b.c"));
        EXPECT_EQ(email->length, 8);

        // The SRP proof reads the algorithm's numbers and B whole: 256-byte values take a 4-byte header.
        const QByteArray p(256, '\xC7');
        const QByteArray b(256, '\x3B');
        const QByteArray algo = W().boxed("passwordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow",
                                          {{"salt1", bytes("\x01\x02\x03\x04\x05\x06\x07\x08")},
                                           {"salt2", bytes(QByteArray(16, '\x22'))},
                                           {"g", i32(3)},
                                           {"p", bytes(p)}});
        // The password flag, the current algorithm, srp_B and srp_id hang on the same bit, so they
        // are supplied together. Naming them sets that bit in the absent mode as well.
        const auto withPassword = decodeAs<AccountPasswordObj>(W().boxed(
            "account.password",
            {{"has_password", set()}, {"current_algo", algo}, {"srp_B", bytes(b)}, {"srp_id", i64(kKeptHash)}}, mode));
        ASSERT_TRUE(withPassword);
        const auto kdf =
            as<PasswordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow>(withPassword->currentAlgo);
        ASSERT_TRUE(kdf);
        EXPECT_EQ(kdf->salt1, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08"));
        EXPECT_EQ(kdf->salt2, QByteArray(16, '\x22'));
        EXPECT_EQ(kdf->g, 3);
        EXPECT_EQ(kdf->p, p);
        EXPECT_EQ(withPassword->srpB, b);
        EXPECT_EQ(withPassword->srpId, kKeptHash);

        // Bit 2 clear: no password, yet new_algo, new_secure_algo and secure_random are consumed.
        const auto without = decodeAs<AccountPasswordObj>(
            W().boxed("account.password", {{"new_algo", algo}, {"secure_random", bytes(QByteArray(8, '\x01'))}}, mode,
                      {"has_password", "current_algo", "srp_B", "srp_id"}));
        ASSERT_TRUE(without);
        // Combines a pointer and two optionals, each tested for presence only. An empty srp_B that
        // was wrongly reported as present would fail.
        EXPECT_FALSE(without->currentAlgo || without->srpB || without->srpId);

        // The short byte strings in this group also exercise padding: 1 + 3 bytes need none, the
        // single byte of the next token needs 2, and the two exported bytes need 1.
        const auto token = decodeAs<AuthLoginTokenObj>(
            W().boxed("auth.loginToken", {{"expires", i32(60)}, {"token", bytes("\xAA\xBB\xCC")}}));
        ASSERT_TRUE(token);
        EXPECT_EQ(token->token, QByteArray("\xAA\xBB\xCC"));
        const auto migrate = decodeAs<AuthLoginTokenMigrateTo>(
            W().boxed("auth.loginTokenMigrateTo", {{"dc_id", i32(4)}, {"token", bytes("\xDD")}}));
        ASSERT_TRUE(migrate);
        EXPECT_EQ(migrate->dcId, 4);
        EXPECT_EQ(migrate->token, QByteArray("\xDD"));
        const auto exported = decodeAs<AuthExportedAuthorizationObj>(
            W().boxed("auth.exportedAuthorization", {{"id", i64(kKeptHash)}, {"bytes", bytes("\x10\x20")}}));
        ASSERT_TRUE(exported);
        EXPECT_EQ(exported->id, kKeptHash);
        EXPECT_EQ(exported->bytes, QByteArray("\x10\x20"));
    }
}

TEST(TlKeptTest, SaltsAndFiles) {
    // future_salts as the client rewrites it: a vector of boxed salts.
    QList<QByteArray> salts;
    // The validity ranges follow one another without overlap: 0 to 99, 100 to 199, 200 to 299.
    // Each salt is one higher than the last, so an element out of order is caught.
    for (int i = 0; i < 3; ++i)
        salts.append(W().boxed("future_salt", {{"valid_since", i32(100 * i)},
                                               {"valid_until", i32(100 * i + 99)},
                                               {"salt", i64(kKeptHash + i)}}));
    const QByteArray futureSalts =
        W().boxed("future_salts", {{"req_msg_id", i64(kKeptHash)}, {"now", i32(5)}, {"salts", vec(salts)}});
    // Pins the constructor number at the front of the body, so the rewritten form is still found
    // under the number of future_salts itself.
    EXPECT_EQ(futureSalts.left(4), hex("950850AE"));
    const auto fs = decodeAs<FutureSaltsObj>(futureSalts);
    ASSERT_TRUE(fs);
    ASSERT_EQ(fs->salts.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto s = as<FutureSaltObj>(fs->salts[i]);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->validSince, 100 * i);
        EXPECT_EQ(s->validUntil, 100 * i + 99);
        EXPECT_EQ(s->salt, kKeptHash + i);
    }

    // 600 bytes need the long length header, 4 + 600 = 604 bytes in total. The type and time come
    // before them and must be consumed first.
    const QByteArray part(600, '\x77');
    const auto file = decodeAs<UploadFileObj>(W().boxed(
        "upload.file", {{"type", W().minimal("storage.FileType")}, {"mtime", i32(1)}, {"bytes", bytes(part)}}));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->bytes, part);

    // The offset is beyond 32 bits, while the limit of 131072 (128 KiB) is a 32-bit field right
    // after it. One body is used twice in the redirect and once more on its own.
    const QByteArray hash = W().boxed(
        "fileHash", {{"offset", i64(5'000'000'000LL)}, {"limit", i32(131072)}, {"hash", bytes(QByteArray(32, '\x01'))}});
    // The token, key and vector differ in both length and fill byte, so none can stand in for
    // another. The two hashes come last, and leaving them unread would fail the check for
    // remaining bytes.
    const auto redirect = decodeAs<UploadFileCdnRedirect>(W().boxed("upload.fileCdnRedirect",
                                                                    {{"dc_id", i32(203)},
                                                                     {"file_token", bytes("\x01")},
                                                                     {"encryption_key", bytes(QByteArray(32, '\x02'))},
                                                                     {"encryption_iv", bytes(QByteArray(16, '\x03'))},
                                                                     {"file_hashes", vec({hash, hash})}}));
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->dcId, 203);
    EXPECT_EQ(redirect->fileToken, QByteArray("\x01"));
    EXPECT_EQ(redirect->encryptionKey, QByteArray(32, '\x02'));
    EXPECT_EQ(redirect->encryptionIv, QByteArray(16, '\x03'));

    const auto fh = decodeAs<FileHashObj>(hash);
    ASSERT_TRUE(fh);
    EXPECT_EQ(fh->offset, 5'000'000'000LL);
    EXPECT_EQ(fh->limit, 131072);
    EXPECT_EQ(fh->hash, QByteArray(32, '\x01'));

    EXPECT_EQ(decodeAs<UploadCdnFileObj>(W().boxed("upload.cdnFile", {{"bytes", bytes(part)}}))->bytes, part);
    EXPECT_EQ(decodeAs<UploadCdnFileReuploadNeeded>(
                  W().boxed("upload.cdnFileReuploadNeeded", {{"request_token", bytes("\x09\x08")}}))
                  ->requestToken,
              QByteArray("\x09\x08"));
}

// A nested object must belong to the type its field asks for. The misplaced peer and channel are
// constructors that decode well elsewhere in these tests, so it is their position that has to be
// refused, not their content.
TEST(TlKeptTest, NestedObjectsOfTheWrongTypeFailTheWholeDecode) {
    // A hand-made gzip_packed: the constructor number and a byte string of three bytes. Those are
    // just the start of a gzip header, not a stream that could be unpacked, and the expected error
    // is the one about the type.
    const QByteArray gzip = hex("A1CF7230") + bytes("\x1f\x8b\x08");
    // The bodies are built before the guarded call, so an exception from the writer would fail the
    // test rather than be taken for the expected one.
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        // Only a whole result or update is ever unpacked.
        {"gzip_packed in media",
         W().boxed("message", {{"id", i32(1)}, {"peer_id", peerUser()}, {"date", i32(1)}, {"message", str({})},
                               {"media", gzip}})},
        {"a Peer where a Message belongs",
         W().boxed("updateNewMessage", {{"message", peerUser()}, {"pts", i32(1)}, {"pts_count", i32(1)}})},
        {"a Chat where a User belongs", W().boxed("contacts.contacts", {{"users", vec({channel()})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlDecoder decoder(c.body);
        // The whole decode has to throw, not return an object with the bad field left null.
        // TypeError is required, so running out of bytes or failing in some other way doesn't
        // count as a pass.
        EXPECT_THROW(decodeObject(decoder), kelpbox::TypeError);
    }
}
