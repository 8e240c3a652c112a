/*
 * Pins the wire form of typed TL input objects to hex written by hand. A table pairs builders with
 * the bytes they must produce; the first test encodes a built object, compares it with those
 * bytes, then decodes the bytes and encodes the result again. Because both directions are held to
 * the written hex and not just to each other, a mistake shared by encoder and decoder cannot
 * cancel out. The other two tests look at decoded members directly and at objects that must be
 * refused when written. The tests share only constants and helpers, so their order does not
 * matter.
 */
#include "korallo/tg/tl_inputs.h"

#include "base/errors.h"
#include "tl_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace korallo;
using namespace korallo::tg;
using kelpbox::testing::encoded;
using kelpbox::testing::hex;
using kelpbox::testing::tlBytes;

namespace {

// A 64-bit access hash with the sign bit set, so that a value cut to 32 bits
// or read as unsigned would show.
constexpr std::int64_t kHash = std::int64_t(0x8877665544332211ULL);
// The bytes of kHash as they go on the wire, least significant first: 0x8877665544332211 starts
// with 11 and ends with 88. The two constants must be changed together.
const char* const kHashHex = "1122334455667788";

// Joins the hex before the hash, the hash itself and the hex after it. With "4CA5E8DD
// 0700000000000000" the result is 4 + 8 + 8 = 20 bytes. The second argument is for constructors
// that have fields after the hash, such as a file reference.
QByteArray withHash(const char* before, const char* after = "") {
    return hex(before) + hex(kHashHex) + hex(after);
}

// Returns a pointer to a non-const T, so that a builder can still set optional fields; the
// conversion to the pointer type the caller wants happens on return or when it is passed on.
template <typename T, typename... Args>
std::shared_ptr<T> make(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
}

// One row of the table. Several rows may carry the same class name, to cover the same constructor
// with different optional fields.
struct InputCase {
    // Compared with the name reported by both the built and the decoded object, and also used as
    // the key when the classes are counted.
    const char* className;
    // Deferred so that the object is created inside the test loop, after the trace naming its
    // class is in place.
    std::function<TlObjectPtr()> build;
    // The whole boxed form, starting with the four-byte constructor id. Nested boxed objects bring
    // their own id, which is why InputPeerSelf's C97EA07D turns up inside other rows.
    QByteArray bytes;
};

// A new constructor needs a row here and a higher class count in the test that walks the table; a
// further row for a class already listed leaves the count alone.
std::vector<InputCase> inputCases() {
    // Shared by the masked sticker row and the MaskCoordsObj row, which build the same values.
    // After the id come the int 1 and three little-endian doubles: 0.5 ends in E03F, -1.0 in F0BF
    // and 2.0 in 0040.
    const QByteArray maskCoords = hex("B2DBD6AE 01000000 000000000000E03F 000000000000F0BF 0000000000000040");
    // Integers are little-endian. Short strings and byte arrays take one length byte, their
    // content, then zeros up to a multiple of four: "a.bin" is 05, five characters and two zeros,
    // eight bytes in all.
    return {
        // Peers.
        {"InputPeerEmpty", [] { return make<InputPeerEmpty>(); }, hex("EA183B7F")},
        {"InputPeerSelf", [] { return make<InputPeerSelf>(); }, hex("C97EA07D")},
        {"InputPeerChat", [] { return make<InputPeerChat>(5); }, hex("B95CA935 0500000000000000")},
        {"InputPeerUser", [] { return make<InputPeerUser>(7, kHash); }, withHash("4CA5E8DD 0700000000000000")},
        {"InputPeerChannel", [] { return make<InputPeerChannel>(1, 2); },
         hex("FCBBBC27 0100000000000000 0200000000000000")},
        {"InputPeerUserFromMessage", [] { return make<InputPeerUserFromMessage>(make<InputPeerSelf>(), 9, 7); },
         hex("1C0A7BA8 C97EA07D 09000000 0700000000000000")},
        {"InputPeerChannelFromMessage",
         [] { return make<InputPeerChannelFromMessage>(make<InputPeerChannel>(1, 2), 9, 3); },
         hex("40082ABD FCBBBC27 0100000000000000 0200000000000000 09000000 0300000000000000")},
        // Users.
        {"InputUserEmpty", [] { return make<InputUserEmpty>(); }, hex("CF8688B9")},
        {"InputUserSelf", [] { return make<InputUserSelf>(); }, hex("3FB1C1F7")},
        {"InputUserObj", [] { return make<InputUserObj>(7, kHash); }, withHash("C65811F2 0700000000000000")},
        {"InputUserFromMessage", [] { return make<InputUserFromMessage>(make<InputPeerSelf>(), 9, 7); },
         hex("E248A41D C97EA07D 09000000 0700000000000000")},
        // Files.
        {"InputFileObj",
         [] { return make<InputFileObj>(7, 2, QStringLiteral("a.bin"), QStringLiteral("d41d")); },
         hex("7FF22FF5 0700000000000000 02000000 05612E62 696E0000 04643431 64000000")},
        {"InputFileBig", [] { return make<InputFileBig>(7, 3, QStringLiteral("a.bin")); },
         hex("B50B4FFA 0700000000000000 03000000 05612E62 696E0000")},
        {"InputFileStoryDocument", [] { return make<InputFileStoryDocument>(make<InputDocumentEmpty>()); },
         hex("488BDC62 AEEAF072")},
        // The uploaded document as a stored part, and with every optional field.
        {"InputMediaUploadedDocument",
         [] { return storedPartMedia(make<InputFileBig>(7, 3, QStringLiteral("a.bin")), QStringLiteral("a.bin")); },
         hex("30937C03 10000000 B50B4FFA 0700000000000000 03000000 05612E62 696E0000") +
             tlBytes("application/octet-stream") + hex("15C4B51C 01000000 68005915 05612E62 696E0000")},
        {"InputMediaUploadedDocument",
         [] {
             // The seven members set below account for the seven bits in EF. Bit 4, the one the
             // storedPartMedia row has on (10000000), stays off here, so the two rows together
             // cover bits 0 to 7. The empty attribute list is a required field and is still
             // written, as a vector with count zero.
             auto m = make<InputMediaUploadedDocument>(make<InputFileBig>(7, 3, QStringLiteral("a.bin")),
                                                       QStringLiteral("a/b"),
                                                       QList<std::shared_ptr<const DocumentAttribute>>{});
             // This flag and spoiler exist only as bits in the flags word; neither adds bytes to
             // the body.
             m->nosoundVideo = true;
             m->spoiler = true;
             // The wire order is fixed by the constructor and not by the order of these
             // assignments: the thumb goes straight after the file, ahead of the MIME type. Its id
             // 8 and name "t" tell it apart from the file, so swapping the two would show.
             m->thumb = make<InputFileBig>(8, 1, QStringLiteral("t"));
             m->stickers = QList<std::shared_ptr<const InputDocument>>{make<InputDocumentEmpty>()};
             m->videoCover = make<InputPhotoEmpty>();
             m->videoTimestamp = 5;
             m->ttlSeconds = 6;
             return m;
         },
         hex("30937C03 EF000000")                                               // bits 0-3, 5-7
             + hex("B50B4FFA 0700000000000000 03000000 05612E62 696E0000")       // file
             + hex("B50B4FFA 0800000000000000 01000000 01740000")                // thumb
             + hex("03612F62 15C4B51C 00000000")                                 // mime type, attributes
             + hex("15C4B51C 01000000 AEEAF072 0DBFD71C 05000000 06000000")},    // stickers .. ttl
        // Photos and file locations.
        {"InputPhotoEmpty", [] { return make<InputPhotoEmpty>(); }, hex("0DBFD71C")},
        {"InputPhotoObj", [] { return make<InputPhotoObj>(7, kHash, QByteArray("\xAA\xBB")); },
         withHash("4AB9B33B 0700000000000000", "02AABB00")},
        {"InputFileLocationObj", [] { return make<InputFileLocationObj>(7, 3, kHash, QByteArray("\xAA")); },
         withHash("E1ABDADF 0700000000000000 03000000", "01AA0000")},
        {"InputEncryptedFileLocation", [] { return make<InputEncryptedFileLocation>(7, kHash); },
         withHash("555D23F5 0700000000000000")},
        {"InputDocumentFileLocation",
         [] { return make<InputDocumentFileLocation>(7, kHash, QByteArray("\xAA"), QStringLiteral("y")); },
         withHash("8475D0BA 0700000000000000", "01AA0000 01790000")},
        {"InputSecureFileLocation", [] { return make<InputSecureFileLocation>(7, kHash); },
         withHash("28EEC7CB 0700000000000000")},
        {"InputTakeoutFileLocation", [] { return make<InputTakeoutFileLocation>(); }, hex("9958BE29")},
        {"InputPhotoFileLocation",
         [] { return make<InputPhotoFileLocation>(7, kHash, QByteArray("\xAA"), QStringLiteral("m")); },
         withHash("FE1F1840 0700000000000000", "01AA0000 016D0000")},
        {"InputPhotoLegacyFileLocation",
         [] { return make<InputPhotoLegacyFileLocation>(7, kHash, QByteArray("\xAA"), 9, 3, 4); },
         withHash("F36634D8 0700000000000000", "01AA0000 0900000000000000 03000000 0400000000000000")},
        {"InputPeerPhotoFileLocation", [] { return make<InputPeerPhotoFileLocation>(make<InputPeerSelf>(), 7); },
         hex("997E2537 00000000 C97EA07D 0700000000000000")},
        {"InputPeerPhotoFileLocation",
         [] {
             // Differs from the row before only in big, which turns the flags word from 0 to 1 and
             // adds nothing else. The word is written even when no flag is set.
             auto l = make<InputPeerPhotoFileLocation>(make<InputPeerSelf>(), 7);
             l->big = true;
             return l;
         },
         hex("997E2537 01000000 C97EA07D 0700000000000000")},
        {"InputStickerSetThumb", [] { return make<InputStickerSetThumb>(make<InputStickerSetEmpty>(), 3); },
         hex("DBF3849D 952BB6FF 03000000")},
        {"InputGroupCallStream", [] { return make<InputGroupCallStream>(make<InputGroupCallObj>(7, kHash), 1000, 1); },
         withHash("2AA99805 00000000 0F84AAD8 0700000000000000", "E803000000000000 01000000")},
        // video_channel and video_quality share bit 0; both follow scale, channel first.
        {"InputGroupCallStream",
         [] {
             // Both optional members have to be set, since the encoder refuses one without the
             // other. They raise a single bit but add two ints, 02000000 and 03000000, after the
             // time 1000 (E803000000000000) and the scale 1.
             auto s = make<InputGroupCallStream>(make<InputGroupCallObj>(7, kHash), 1000, 1);
             s->videoChannel = 2;
             s->videoQuality = 3;
             return s;
         },
         withHash("2AA99805 01000000 0F84AAD8 0700000000000000", "E803000000000000 01000000 02000000 03000000")},
        // Documents and their attributes.
        {"InputDocumentEmpty", [] { return make<InputDocumentEmpty>(); }, hex("AEEAF072")},
        {"InputDocumentObj", [] { return make<InputDocumentObj>(7, kHash, QByteArray("\xAA")); },
         withHash("75B5BF1A 0700000000000000", "01AA0000")},
        {"DocumentAttributeImageSize", [] { return make<DocumentAttributeImageSize>(640, 480); },
         hex("5CC1376C 80020000 E0010000")},
        {"DocumentAttributeAnimated", [] { return make<DocumentAttributeAnimated>(); }, hex("3989B511")},
        {"DocumentAttributeSticker",
         [] { return make<DocumentAttributeSticker>(QStringLiteral("x"), make<InputStickerSetEmpty>()); },
         hex("12D61963 00000000 01780000 952BB6FF")},
        {"DocumentAttributeSticker",
         [] {
             // Flags 03 cover two members of different kinds: mask is a bit alone, while
             // maskCoords is a bit plus an object at the end. The hash closes the sticker set, so
             // the coordinates can simply be appended to what withHash returns.
             auto s = make<DocumentAttributeSticker>(QStringLiteral("x"), make<InputStickerSetID>(7, kHash));
             s->mask = true;
             s->maskCoords = make<MaskCoordsObj>(1, 0.5, -1.0, 2.0);
             return s;
         },
         withHash("12D61963 03000000 01780000 69A2E79D 0700000000000000") + maskCoords},
        {"DocumentAttributeVideo", [] { return make<DocumentAttributeVideo>(0.0, 0, 0); },
         hex("487CC543 00000000 0000000000000000 00000000 00000000")},
        {"DocumentAttributeVideo",
         [] {
             // Six optional members fill the six low bits, 3F. The three booleans add no bytes;
             // the others follow the required duration, width and height in the order prefix size
             // (1024 is 00040000), start time, codec. "h264" needs 1 + 4 bytes and is padded to
             // eight.
             auto v = make<DocumentAttributeVideo>(1.5, 640, 480);
             v->roundMessage = true;
             v->supportsStreaming = true;
             v->nosound = true;
             v->preloadPrefixSize = 1024;
             v->videoStartTs = 0.5;
             v->videoCodec = QStringLiteral("h264");
             return v;
         },
         hex("487CC543 3F000000 000000000000F83F 80020000 E0010000 00040000 000000000000E03F 04683236 34000000")},
        {"DocumentAttributeAudio",
         [] {
             // The voice flag is bit 10, so the flags value 0x400 appears as 00040000. It lies
             // outside the lowest byte, which checks that the whole word is written.
             auto a = make<DocumentAttributeAudio>(30);
             a->voice = true;
             return a;
         },
         hex("C6F95298 00040000 1E000000")},
        {"DocumentAttributeAudio",
         [] {
             // Title, performer and waveform add bits 0 to 2 to the voice bit, giving 0x407, and
             // their contents follow the duration in that order.
             auto a = make<DocumentAttributeAudio>(30);
             a->voice = true;
             a->title = QStringLiteral("t");
             a->performer = QStringLiteral("p");
             // Built from a C string, the array ends at the first zero byte. A sample containing
             // zeros would need its length passed explicitly.
             a->waveform = QByteArray("\x01\x02");
             return a;
         },
         hex("C6F95298 07040000 1E000000 01740000 01700000 02010200")},
        {"DocumentAttributeFilename", [] { return make<DocumentAttributeFilename>(QStringLiteral("a.bin")); },
         hex("68005915 05612E62 696E0000")},
        {"DocumentAttributeHasStickers", [] { return make<DocumentAttributeHasStickers>(); }, hex("F7D20198")},
        {"DocumentAttributeCustomEmoji",
         [] {
             // Both booleans live in the flags word alone (03000000), so the body holds just the
             // text "x" and the sticker set with its short name.
             auto c = make<DocumentAttributeCustomEmoji>(QStringLiteral("x"),
                                                         make<InputStickerSetShortName>(QStringLiteral("ab")));
             c->free = true;
             c->textColor = true;
             return c;
         },
         hex("999814FD 03000000 01780000 A0C81C86 02616200")},
        // Sticker sets.
        {"InputStickerSetEmpty", [] { return make<InputStickerSetEmpty>(); }, hex("952BB6FF")},
        {"InputStickerSetID", [] { return make<InputStickerSetID>(7, kHash); }, withHash("69A2E79D 0700000000000000")},
        {"InputStickerSetShortName", [] { return make<InputStickerSetShortName>(QStringLiteral("ab")); },
         hex("A0C81C86 02616200")},
        {"InputStickerSetAnimatedEmoji", [] { return make<InputStickerSetAnimatedEmoji>(); }, hex("C8038702")},
        {"InputStickerSetDice", [] { return make<InputStickerSetDice>(QString::fromUtf8("\xF0\x9F\x8E\xB2")); },
         hex("0E527FE6 04F09F8E B2000000")},
        {"InputStickerSetAnimatedEmojiAnimations", [] { return make<InputStickerSetAnimatedEmojiAnimations>(); },
         hex("3937DE0C")},
        {"InputStickerSetPremiumGifts", [] { return make<InputStickerSetPremiumGifts>(); }, hex("023B8BC8")},
        {"InputStickerSetEmojiGenericAnimations", [] { return make<InputStickerSetEmojiGenericAnimations>(); },
         hex("CED4C404")},
        {"InputStickerSetEmojiDefaultStatuses", [] { return make<InputStickerSetEmojiDefaultStatuses>(); },
         hex("EEF5D029")},
        {"InputStickerSetEmojiDefaultTopicIcons", [] { return make<InputStickerSetEmojiDefaultTopicIcons>(); },
         hex("E9F8C144")},
        {"InputStickerSetEmojiChannelDefaultStatuses",
         [] { return make<InputStickerSetEmojiChannelDefaultStatuses>(); }, hex("53857449")},
        {"InputStickerSetTonGifts", [] { return make<InputStickerSetTonGifts>(); }, hex("A071F61C")},
        // Channel, filter, mask, messages.
        {"InputChannelObj", [] { return make<InputChannelObj>(1, kHash); }, withHash("28EC5AF3 0100000000000000")},
        {"ChannelMessagesFilterEmpty", [] { return make<ChannelMessagesFilterEmpty>(); }, hex("E72ED494")},
        {"MaskCoordsObj", [] { return make<MaskCoordsObj>(1, 0.5, -1.0, 2.0); }, maskCoords},
        {"InputMessageID", [] { return make<InputMessageID>(10); }, hex("22A376A6 0A000000")},
        {"InputMessageReplyTo", [] { return make<InputMessageReplyTo>(10); }, hex("9583D8BA 0A000000")},
        {"InputMessagePinned", [] { return make<InputMessagePinned>(); }, hex("38258786")},
        {"InputMessageCallbackQuery", [] { return make<InputMessageCallbackQuery>(10, kHash); },
         withHash("7E1AFAAC 0A000000")},
        // Two-step password.
        {"InputCheckPasswordEmpty", [] { return make<InputCheckPasswordEmpty>(); }, hex("58F68098")},
        {"InputCheckPasswordSRPObj",
         [] { return make<InputCheckPasswordSRPObj>(kHash, QByteArray("\x01\x02\x03"), QByteArray("\x04")); },
         withHash("82F07FD2", "03010203 01040000")},
        // Code settings: everything off, logout tokens only, every option.
        {"CodeSettingsObj", [] { return make<CodeSettingsObj>(); }, hex("783D25AD 00000000")},
        {"CodeSettingsObj",
         [] {
             // Raises bit 6 alone (0x40). The vector gives its count, 2, and each token is padded
             // separately: AA becomes 01AA0000 and BB CC becomes 02BBCC00.
             auto s = make<CodeSettingsObj>();
             s->logoutTokens = TlList<TlBytes>{QByteArray("\xAA"), QByteArray("\xBB\xCC")};
             return s;
         },
         hex("783D25AD 40000000 15C4B51C 02000000 01AA0000 02BBCC00")},
        {"CodeSettingsObj",
         [] {
             // Nine members are set but eight bits go up, 0x3F3, because token and appSandbox
             // share bit 8.
             auto s = make<CodeSettingsObj>();
             s->allowFlashcall = s->currentNumber = s->allowAppHash = true;
             s->allowMissedCall = s->allowFirebase = s->unknownNumber = true;
             // A list that is present but empty is not the same as an absent one: bit 6 is still
             // raised and a vector with count zero is written.
             s->logoutTokens = TlList<TlBytes>{};
             s->token = QStringLiteral("t");
             // Unlike the flags above, this one has a value in the body, the word B5757299 for
             // true, so it can be present and false.
             s->appSandbox = true;
             return s;
         },
         hex("783D25AD F3030000 15C4B51C 00000000 01740000 B5757299")},
        // Group calls.
        {"InputGroupCallObj", [] { return make<InputGroupCallObj>(7, kHash); }, withHash("0F84AAD8 0700000000000000")},
        {"InputGroupCallSlug", [] { return make<InputGroupCallSlug>(QStringLiteral("ab")); },
         hex("3F8206FE 02616200")},
        {"InputGroupCallInviteMessage", [] { return make<InputGroupCallInviteMessage>(9); },
         hex("3F60108C 09000000")},
    };
}

} // namespace

// Walks the table in both directions: object to bytes, then bytes to object to bytes.
TEST(TlInputsTest, EveryInputConstructorEncodesAndDecodesItsHandWrittenBytes) {
    // A set, so that classes with several rows count once.
    std::set<std::string> classes;
    for (const InputCase& c : inputCases()) {
        // Puts the class name into the message of a failure in this iteration. Rows of the same
        // class give the same trace and are told apart by the hex that is printed.
        SCOPED_TRACE(c.className);
        classes.insert(c.className);
        const TlObjectPtr built = c.build();
        EXPECT_STREQ(built->className(), c.className);
        // Compared as spaced hex so that a failure prints readable bytes; the texts are equal
        // exactly when the bytes are.
        EXPECT_EQ(encoded(*built).toHex(' '), c.bytes.toHex(' '));

        // Read back through the registry: same class, every byte consumed,
        // and writing it again gives the same bytes (every field was kept).
        TlDecoder decoder(c.bytes);
        // Decodes the written bytes and not the encoder's output, so this half still tests the
        // decoder by itself when the comparison above has failed.
        const TlObjectPtr decoded = decodeObject(decoder);
        EXPECT_STREQ(decoded->className(), c.className);
        EXPECT_EQ(decoder.remaining(), 0);
        EXPECT_EQ(encoded(*decoded).toHex(' '), c.bytes.toHex(' '));
    }
    // Guards against a row being dropped unnoticed. It counts distinct class names, not rows, and
    // must be raised when a new class is added.
    EXPECT_EQ(classes.size(), 62u);
}

// Checks decoded values member by member, including optional fields that are absent, where the
// table test sees only classes and bytes.
TEST(TlInputsTest, DecodedMembersReadBackExactly) {
    TlDecoder user(withHash("4CA5E8DD 0700000000000000"));
    const auto peer = std::dynamic_pointer_cast<const InputPeerUser>(decodeObject(user));
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->userId, 7);
    // Uses the full 64 bits, sign included; the small user id before it would survive being cut to
    // 32 bits.
    EXPECT_EQ(peer->accessHash, kHash);

    // Flags 0x401 are voice (bit 10) and title (bit 0). The title has length 3 and the bytes C3 A9
    // 6E, two characters in UTF-8, so the length counts bytes; with its length byte it fills four
    // bytes and needs no padding.
    TlDecoder audio(hex("C6F95298 01040000 1E000000 03C3A96E"));
    const auto attribute = std::dynamic_pointer_cast<const DocumentAttributeAudio>(decodeObject(audio));
    ASSERT_TRUE(attribute);
    EXPECT_TRUE(attribute->voice);
    EXPECT_EQ(attribute->duration, 30);
    EXPECT_EQ(attribute->title, QString::fromUtf8("\xC3\xA9n"));
    // Bits 1 and 2 are clear, so these must come back as unset and not as empty values.
    EXPECT_FALSE(attribute->performer.has_value());
    EXPECT_FALSE(attribute->waveform.has_value());

    // token and app_sandbox share bit 8: both are read when it is set.
    TlDecoder settings(hex("783D25AD 00010000 01740000 379779BC"));
    const auto code = std::dynamic_pointer_cast<const CodeSettingsObj>(decodeObject(settings));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->token, QStringLiteral("t"));
    // This false is read from the word 379779BC after the token; it does not stand for a missing
    // field.
    EXPECT_EQ(code->appSandbox, false);
    // Shows that the boolean word was consumed too and not left behind after the token.
    EXPECT_EQ(settings.remaining(), 0);
}

// Refusing to write matters because the bytes would mislead a reader: with the shared bit set it
// would take the next bytes for the missing field, and with the bit clear the given field would be
// lost.
TEST(TlInputsTest, WritingRejectsValuesThatWouldNotReadBack) {
    // Fields that share a bit are given together or not at all.
    auto settings = make<CodeSettingsObj>();
    // Leaves appSandbox unset, although it shares bit 8 with the token.
    settings->token = QStringLiteral("t");
    EXPECT_THROW(encoded(*settings), kelpbox::ArgumentError);

    auto stream = make<InputGroupCallStream>(make<InputGroupCallObj>(7, kHash), 1000, 1);
    // Here it is the second field of the pair that is given, with videoChannel missing, so a check
    // that looked only at the first would not be enough.
    stream->videoQuality = 3;
    EXPECT_THROW(encoded(*stream), kelpbox::ArgumentError);

    // A required object that is missing fails cleanly instead of crashing.
    EXPECT_THROW(encoded(InputPeerUserFromMessage(nullptr, 9, 7)), kelpbox::ArgumentError);
    // The missing file is a required member of the media object. The expectation spans both
    // building the media and encoding it, so it does not fix which of the two steps throws.
    EXPECT_THROW(encoded(*storedPartMedia(nullptr, QStringLiteral("a"))), kelpbox::ArgumentError);
}
