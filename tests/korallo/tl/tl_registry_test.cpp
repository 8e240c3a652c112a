// decodeObject over the whole registry, and the decoders' failure rules.
// Bodies are built from the schema files by the tests' own parser, so a
// generator that misreads the schema shows up as a mismatch here.

#include "support/hex.h"
#include "schema_bodies.h"

#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_encoder.h"

#include "base/errors.h"

#include <gtest/gtest.h>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include <cstdlib>
#include <memory>
#include <set>
#include <typeinfo>

namespace {

using kelpbox::testing::FlagFill;
using kelpbox::testing::le32;
using kelpbox::testing::le64;
using kelpbox::testing::SchemaBodies;
using kelpbox::testing::SchemaCtor;
using kelpbox::testing::tlBytes;
using korallo::TlDecoder;
using korallo::TlObjectPtr;
namespace tg = korallo::tg;

// The schema bodies are built on the first call and then shared by all tests in the process, which
// only read them.
const SchemaBodies& schema() {
    static const SchemaBodies bodies;
    return bodies;
}

// Looks a constructor up by its schema name. An unknown name throws instead of returning null, so
// a test that uses a name the schema has lost fails with that name in the message.
const SchemaCtor& ctor(const char* name) {
    const SchemaCtor* c = schema().byName(name);
    if (!c)
        throw std::runtime_error(std::string("not in the registry: ") + name);
    return *c;
}

// The object's dynamic class, as the compiler names it.
std::string dynamicClass(const korallo::TlObject& object) {
#if defined(__GNUC__)
    // Status is 0 only when demangling worked; otherwise the raw type name is used, which then
    // shows up in the failed comparison.
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(object).name(), nullptr, nullptr, &status);
    std::string out = status == 0 ? name : typeid(object).name();
    // The demangled name is allocated with malloc and belongs to the caller. It has been copied
    // into out by now, and freeing null after a failure does nothing.
    std::free(name);
    return out;
#else
    std::string out = typeid(object).name(); // "class korallo::tg::X"
    // Dropping everything through the first space leaves "korallo::tg::X", the same form the
    // demangler gives in the other branch.
    const auto space = out.find(' ');
    return space == std::string::npos ? out : out.substr(space + 1);
#endif
}

using kelpbox::testing::hex;

// Decodes `bytes` as one object and insists that it used every byte.
TlObjectPtr decodeAll(const QByteArray& bytes) {
    // Leftover bytes are recorded as a failure without stopping the caller, which still gets the
    // object. Exceptions from decodeObject pass through, so callers can wrap this in EXPECT_THROW.
    TlDecoder d(bytes);
    TlObjectPtr object = korallo::decodeObject(d);
    EXPECT_EQ(d.remaining(), 0);
    return object;
}

// Turns the outcome into text, so that one comparison checks both the error's type and its
// message. Another exception type comes back as "wrong error: ..." and a successful decode as "no
// error". The Error handler has to come first, because handlers are tried in order and
// std::exception would otherwise catch errors derived from it.
template <typename Error>
QString failure(const QByteArray& bytes) {
    TlDecoder d(bytes);
    try {
        korallo::decodeObject(d);
    } catch (const Error& error) {
        return error.message();
    } catch (const std::exception& other) {
        return QStringLiteral("wrong error: ") + QString::fromUtf8(other.what());
    }
    return QStringLiteral("no error");
}

TEST(TlRegistry, HoldsEveryApiAndServiceConstructor) {
    // The count from the tests' own parser and the generated count are pinned separately, so a
    // constructor lost on either side shows, even if both sides lose the same one.
    ASSERT_EQ(schema().registry().size(), 1667u);
    EXPECT_EQ(tg::kCtorCount, 1667u);
    for (const SchemaCtor& c : schema().registry())
        EXPECT_NE(tg::findSlot(c.id), nullptr) << c.name;
    // Both bool ids, the vector id and the msg_container id are among these. They must have no
    // slot, so that one of them standing where an object is expected ends as an unknown id.
    for (std::uint32_t builtin : {0xbc799737u, 0x997275b5u, 0x3fedd339u, 0x1cb5c415u, 0x56730bccu, 0xc4b9f9bbu,
                                  0x73f1f8dcu, 0x8610baebu})
        EXPECT_EQ(tg::findSlot(builtin), nullptr) << std::hex << builtin;
}

// Every id decodes to its own class and consumes its body exactly: flag words
// zero and empty vectors; every flag bit set; and one element per vector.
TEST(TlRegistry, EveryIdDecodesItsOwnBodies) {
    struct Variant {
        const char* name;
        FlagFill flags;
        int vectorLength;
    };
    // With no flags set the optional fields are absent, with all set they are present, and the
    // last row also makes the decoder run its element readers, which empty vectors never reach.
    const Variant variants[] = {
        {"minimal", FlagFill::None, 0}, {"all flags", FlagFill::All, 0}, {"all flags, one element", FlagFill::All, 1}};
    for (const SchemaCtor& c : schema().registry()) {
        const std::string expected = SchemaBodies::className(c);
        for (const Variant& v : variants) {
            // An object on the wire is its id in four little-endian bytes followed by its fields,
            // with no length anywhere. A misread field therefore shows only as leftover bytes, an
            // error or a wrong object.
            const QByteArray bytes = le32(c.id) + schema().body(c, v.flags, v.vectorLength);
            try {
                TlDecoder d(bytes);
                const TlObjectPtr object = korallo::decodeObject(d);
                // The checks below dereference the object, so a null one has to end the test.
                ASSERT_NE(object, nullptr);
                EXPECT_EQ(d.remaining(), 0) << c.name << " (" << v.name << ")";
                EXPECT_EQ(object->constructorId(), c.id) << c.name;
                EXPECT_EQ(object->className(), expected) << c.name;
                // The id and the name are values the object reports about itself; the dynamic type
                // shows that the object really is an instance of the matching class.
                EXPECT_EQ(dynamicClass(*object), "korallo::tg::" + expected) << c.name;
            } catch (const std::exception& error) {
                // The failure is recorded and the loop goes on, so one broken constructor does not
                // hide the others.
                ADD_FAILURE() << c.name << " (" << v.name << "): " << error.what();
            }
        }
    }
}

// Each condition tests its own bit of its own word: one body per (word, bit)
// that the constructor names, with only that bit set.
TEST(TlRegistry, EveryFlagBitGuardsOnlyItsFields) {
    int checked = 0;
    for (const SchemaCtor& c : schema().registry()) {
        // Maps the index of a "#" field to its place among the flag words. With "#" at fields 0
        // and 2, the entries are 0 and 1, and a field with flagField 2 and bit 3 is noted as (1,
        // 3). The single pass relies on a flag word standing before the fields that refer to it.
        std::vector<std::size_t> wordOrdinal(c.fields.size(), 0);
        std::size_t words = 0;
        // Several fields may hang on the same bit; the set keeps one entry for them, so each bit
        // is tried once.
        std::set<std::pair<std::size_t, int>> bits;
        for (std::size_t i = 0; i < c.fields.size(); ++i) {
            if (c.fields[i].type == "#")
                wordOrdinal[i] = words++;
            else if (c.fields[i].flagField >= 0)
                bits.insert({wordOrdinal[static_cast<std::size_t>(c.fields[i].flagField)], c.fields[i].bit});
        }
        for (const auto& [word, bit] : bits) {
            // For word 1, bit 3 of two words the pattern is {0, 8}. The body then holds only the
            // fields of that bit, so a decoder testing another bit or word would expect different
            // fields.
            std::vector<std::uint32_t> pattern(words, 0);
            pattern[word] = 1u << bit;
            TlDecoder d(le32(c.id) + schema().body(c, pattern, 1));
            try {
                korallo::decodeObject(d);
                EXPECT_EQ(d.remaining(), 0) << c.name << " word " << word << " bit " << bit;
            } catch (const std::exception& error) {
                ADD_FAILURE() << c.name << " word " << word << " bit " << bit << ": " << error.what();
            }
            ++checked;
        }
    }
    // A parser that lost the conditions would leave the loops with nothing to do and the test
    // green; this lower bound prevents that.
    EXPECT_GT(checked, 1500);
}

// Input that ends one byte early fails with a range error, for every id
// whose body is not empty (test strings never end in padding).
TEST(TlRegistry, EveryIdFailsOnABodyCutShort) {
    for (const SchemaCtor& c : schema().registry()) {
        for (FlagFill flags : {FlagFill::None, FlagFill::All}) {
            const QByteArray body = schema().body(c, flags, 1);
            // With an empty body the id alone is a complete object, so there is nothing to cut.
            if (body.isEmpty())
                continue;
            // The lost byte must belong to a value. If it were padding, the read would succeed,
            // because the decoder lets padding run past the end of the input.
            TlDecoder d(le32(c.id) + body.chopped(1));
            EXPECT_THROW(korallo::decodeObject(d), kelpbox::RangeError) << c.name;
        }
    }
}

// Every boxed field and every vector of boxed elements, in every constructor
// (all flags set), rejects an object of another type after reading it whole.
TEST(TlRegistry, EveryBoxedFieldChecksItsType) {
    int checked = 0;
    for (const SchemaCtor& c : schema().registry()) {
        for (std::size_t i = 0; i < c.fields.size(); ++i) {
            // Fields that hold no typed object have no type to reject, so they are passed over and
            // not counted.
            if (!SchemaBodies::holdsTypedObjects(c.fields[i]))
                continue;
            ++checked;
            // The wrong object sits at field i only. Expecting TypeError, and not a format or
            // range error, shows that the fields before it and the object itself were readable.
            TlDecoder d(le32(c.id) + schema().bodyWithWrongType(c, i));
            EXPECT_THROW(korallo::decodeObject(d), kelpbox::TypeError) << c.name << "." << c.fields[i].name;
        }
    }
    // As with the flag bits, this keeps the test from passing because the filter let nothing
    // through.
    EXPECT_GT(checked, 1000);
}

TEST(TlRegistry, UnknownIdsNameTheIdInShortLowerCaseHex) {
    struct Case {
        QByteArray bytes;
        const char* message;
    };
    // The ids of a vector, a bool and a container are known to the protocol but are not objects
    // here, so they fail like any other unknown id. Leading zeros are dropped from the text: CD AB
    // 00 00 prints as 0xabcd.
    const Case cases[] = {
        {hex("15 C4 B5 1C"), "Unknown TL object CRC: 0x1cb5c415"}, // vector
        {hex("B5 75 72 99"), "Unknown TL object CRC: 0x997275b5"}, // boolTrue
        {hex("DC F8 F1 73"), "Unknown TL object CRC: 0x73f1f8dc"}, // msg_container
        {hex("CD AB 00 00"), "Unknown TL object CRC: 0xabcd"},
        // a nested unknown id fails before any type check: updateUserStatus{user_id, status = 1}
        {le32(ctor("updateUserStatus").id) + le64(1) + le32(1), "Unknown TL object CRC: 0x1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure<kelpbox::FormatError>(c.bytes), QString::fromLatin1(c.message));

    // Two more bytes follow the id, so position 4 can be told from the end of the input at 6.
    TlDecoder d(hex("CD AB 00 00 01 02"));
    EXPECT_THROW(korallo::decodeObject(d), kelpbox::FormatError);
    EXPECT_EQ(d.position(), 4) << "the id stays consumed";
}

TEST(TlRegistry, BoolFieldsAcceptOnlyTheTwoBoolIds) {
    // The flag word 1 sets bit 0, which makes the next four bytes a Bool. Neither zero nor the
    // vector id may pass for false.
    const SchemaCtor& settings = ctor("peerNotifySettings"); // flags; bit 0: Bool ...
    EXPECT_EQ(failure<kelpbox::FormatError>(le32(settings.id) + le32(1) + le32(0)),
              QStringLiteral("Not a bool CRC: 0x0"));
    EXPECT_EQ(failure<kelpbox::FormatError>(le32(settings.id) + le32(1) + le32(0x1cb5c415)),
              QStringLiteral("Not a bool CRC: 0x1cb5c415"));
    // The same layout with a valid bool id decodes whole, so the failures above come from the id
    // and not from the bytes around it.
    decodeAll(le32(settings.id) + le32(1) + le32(0x997275b5));
}

TEST(TlRegistry, WrongNestedTypesFailWithTypeError) {
    // Holds the update's id and its user_id, so whatever a case appends is read as the status
    // field.
    const QByteArray userStatus = le32(ctor("updateUserStatus").id) + le64(5);
    // a Peer where a UserStatus belongs
    EXPECT_THROW(decodeAll(userStatus + le32(ctor("peerUser").id) + le64(1)), kelpbox::TypeError);
    // gzip_packed decodes to GzipPacked, which no typed field accepts
    EXPECT_THROW(decodeAll(userStatus + le32(0x3072cfa1) + tlBytes("abc")), kelpbox::TypeError);
    // the right type decodes: userStatusOnline{expires}
    decodeAll(userStatus + le32(ctor("userStatusOnline").id) + le32(100));
    // a wrong element inside a vector of boxed objects: messages.chats{chats: Vector<Chat>}
    const QByteArray chats = le32(ctor("messages.chats").id) + le32(0x1cb5c415) + le32(1);
    // The vector announces one element, and userEmpty with its id is a complete object. Only its
    // type, a User where a Chat belongs, can make this fail.
    EXPECT_THROW(decodeAll(chats + le32(ctor("userEmpty").id) + le64(1)), kelpbox::TypeError);
    decodeAll(chats + le32(ctor("chatEmpty").id) + le64(1));
}

TEST(TlRegistry, ObjectFieldAcceptsAnyObject) {
    // The id is followed by a 64-bit value and then a field that takes any object.
    const QByteArray rpcResult = le32(0xf35c6d01) + le64(77);
    EXPECT_STREQ(decodeAll(rpcResult + le32(ctor("userEmpty").id) + le64(1))->className(), "RpcResultObj");
    // The same packed object that the typed status field refuses is accepted here.
    decodeAll(rpcResult + le32(0x3072cfa1) + tlBytes("abc"));
}

// Hand-made bytes for constructors whose layout has a turn worth pinning.
TEST(TlRegistry, HandMadeLayoutsConsumeExactly) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Its flag word is zero, so the object ends after eight bytes. It serves as the nested object
    // in the wallPaperNoFile row.
    const QByteArray wallPaperSettings = le32(ctor("wallPaperSettings").id) + le32(0);
    // Each row is written out by hand and so does not depend on the schema parser. The flag words
    // decide the length: bit 25 adds one int to updateShortSentMessage, 20 + 4 = 24 bytes, and the
    // value 4 sets bit 2, which makes the wallpaper settings present. In the userStatusRecently
    // row all 32 bits are set and still nothing more is read. The 0xdeadbeef row shows that a
    // vector's id is consumed but not compared.
    const Case cases[] = {
        {"pong: 16 bytes after the id", le32(0x347773c5) + le64(1) + le64(2)},
        {"gzip_packed stops after its padding", le32(0x3072cfa1) + hex("05 01 02 03 04 05 00 00")},
        {"updatesTooLong is its id alone", le32(0xe317af7e)},
        {"userStatusRecently reads one flag word", le32(0x7b197dc8) + le32(0xffffffff)},
        {"updateShortSentMessage, flags 0: 20 bytes", le32(0x9015e101) + le32(0) + le32(1) + le32(2) + le32(3) + le32(4)},
        {"updateShortSentMessage, bit 25: 24 bytes",
         le32(0x9015e101) + le32(1u << 25) + le32(1) + le32(2) + le32(3) + le32(4) + le32(5)},
        {"wallPaperNoFile: id, then flags, then bit 2", le32(0xe0804116) + le64(9) + le32(4) + wallPaperSettings},
        {"phoneCallProtocol: flags, two ints, vector of strings",
         le32(0xfc878fc8) + le32(3) + le32(1) + le32(2) + le32(0x1cb5c415) + le32(1) + tlBytes("x")},
        {"a vector id other than 0x1cb5c415 is accepted",
         le32(ctor("updatePendingJoinRequests").id) + le32(ctor("peerUser").id) + le64(1) + le32(0) +
             le32(0xdeadbeef) + le32(1) + le64(3)},
        {"bytes with a four-byte header", le32(0x3072cfa1) + tlBytes(QByteArray(300, 'p'))},
    };
    for (const Case& c : cases) {
        try {
            decodeAll(c.bytes);
        } catch (const std::exception& error) {
            ADD_FAILURE() << c.name << ": " << error.what();
        }
    }
}

TEST(TlRegistry, ImpossibleVectorCountFailsWithoutReserving) {
    // msgs_ack{msg_ids: Vector<long>} and messages.chats{chats: Vector<Chat>}, count 4,294,967,295, 100 bytes left
    for (std::uint32_t id : {0x62d6b459u, ctor("messages.chats").id}) {
        // That many longs would need 4,294,967,295 * 8 = 34,359,738,360 bytes where 100 remain.
        // The error has to be the decoder's own RangeError; memory reserved for the announced
        // count first could end in an allocation failure instead.
        TlDecoder d(le32(id) + le32(0x1cb5c415) + le32(0xffffffff) + QByteArray(100, '\0'));
        EXPECT_THROW(korallo::decodeObject(d), kelpbox::RangeError) << std::hex << id;
    }
}

// textBold{text: RichText} nested n deep around textEmpty.
QByteArray nestedBold(int depth) {
    // Each level is nothing but the textBold id, as its only field is the next object. Depth 100
    // gives 100 * 4 + 4 = 404 bytes.
    const QByteArray bold = le32(ctor("textBold").id);
    QByteArray out;
    out.reserve(qsizetype(depth) * 4 + 4);
    for (int i = 0; i < depth; ++i)
        out += bold;
    return out + le32(ctor("textEmpty").id);
}

TEST(TlRegistry, DeepNestingFailsCleanly) {
    decodeAll(nestedBold(100));
    // A depth of n means n textBold objects and the textEmpty inside, so kMaxNesting gives one
    // object more than the limit allows. The million levels take only about 4 MB of input, and
    // must be stopped by the limit before recursion uses up the stack.
    for (int depth : {tg::kMaxNesting, 1'000'000}) {
        TlDecoder d(nestedBold(depth));
        EXPECT_THROW(korallo::decodeObject(d), kelpbox::FormatError) << depth;
    }
    // The limit counts per decoder, so a failed decode leaves none behind.
    TlDecoder d(nestedBold(tg::kMaxNesting - 1));
    // With the innermost textEmpty this is exactly kMaxNesting objects, the deepest input that
    // still decodes.
    EXPECT_NO_THROW(korallo::decodeObject(d));
}

// channel: flags, flags2, id, [access_hash], title, [username], photo, date, ...
QByteArray channelBytes(std::uint32_t flags, std::uint32_t flags2, const QByteArray& title,
                        const QByteArray& optional = {}, const QByteArray& tail = {}) {
    // Only bits 13 and 6 of flags make this helper add their fields, access_hash and username. For
    // any other bit that brings data the caller has to pass the bytes: optional goes in before the
    // photo, tail after the date. Bits without data need nothing.
    QByteArray out = le32(0xd49f34c6) + le32(flags) + le32(flags2) + le64(-1001);
    if (flags & (1u << 13))
        out += le64(0x1122334455667788);
    out += tlBytes(title);
    if (flags & (1u << 6))
        out += tlBytes("kelp");
    return out + optional + le32(ctor("chatPhotoEmpty").id) + le32(1700000000) + tail;
}

TEST(TlRegistryChannel, KeepsItsFields) {
    const auto bare = std::dynamic_pointer_cast<const tg::Channel>(decodeAll(channelBytes(0, 0, "Kelpbox Storage")));
    ASSERT_NE(bare, nullptr);
    EXPECT_FALSE(bare->creator);
    EXPECT_FALSE(bare->left);
    EXPECT_FALSE(bare->megagroup);
    EXPECT_EQ(bare->id, -1001);
    // An absent scalar or string is an empty optional, while an absent nested object is a null
    // pointer; callers have to test the two differently.
    EXPECT_FALSE(bare->accessHash.has_value());
    EXPECT_EQ(bare->title, QStringLiteral("Kelpbox Storage"));
    EXPECT_FALSE(bare->username.has_value());
    EXPECT_EQ(bare->adminRights, nullptr);

    // Bits 0, 2 and 8 set the three booleans, and bits 13 and 6 bring the fields that channelBytes
    // writes itself. Bits 14, 15 and 18 each announce a nested object, which the tail below
    // supplies in that order: rights, banned, banned.
    const std::uint32_t flags = 1u | 4u | (1u << 8) | (1u << 13) | (1u << 6) | (1u << 14) | (1u << 15) | (1u << 18);
    const QByteArray rights = le32(ctor("chatAdminRights").id) + le32(0);
    const QByteArray banned = le32(ctor("chatBannedRights").id) + le32(0) + le32(0);
    const auto full = std::dynamic_pointer_cast<const tg::Channel>(
        decodeAll(channelBytes(flags, 0, "t", {}, rights + banned + banned)));
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(full->creator && full->left && full->megagroup);
    EXPECT_EQ(full->accessHash, 0x1122334455667788);
    EXPECT_EQ(full->username, QStringLiteral("kelp"));
    ASSERT_NE(full->adminRights, nullptr);
    EXPECT_STREQ(full->adminRights->className(), "ChatAdminRightsObj");
}

TEST(TlRegistryChannel, TrueFlagsTakeNoBytes) {
    const QByteArray plain = channelBytes(0, 0, "t");
    // The three bits add no bytes to the input. If the decoder read a field for one of them, the
    // fields after it would shift and decodeAll would fail.
    const QByteArray flagged = channelBytes(1u | 4u | (1u << 8), 0, "t");
    EXPECT_EQ(plain.size(), flagged.size());
    decodeAll(flagged);
}

TEST(TlRegistryChannel, InvalidUtf8TitleBecomesReplacementCharacter) {
    // FF cannot occur in UTF-8. The channel must still decode, with the bad byte replaced and the
    // rest of the title kept.
    const auto channel = std::dynamic_pointer_cast<const tg::Channel>(decodeAll(channelBytes(0, 0, "a\xff")));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->title, QStringLiteral("a") + QChar(0xFFFD));
}

TEST(TlRegistryChannel, UsernamesVectorChecksItsElements) {
    // Passing 1 as flags2 makes this vector present; it comes after the date, so it goes in as the
    // tail. It announces a single element.
    const QByteArray usernames = le32(0x1cb5c415) + le32(1);
    const QByteArray username = le32(ctor("username").id) + le32(0) + tlBytes("kb");
    decodeAll(channelBytes(0, 1, "t", {}, usernames + username));
    // chatPhotoEmpty is complete with its id alone, so the input does not run short and the
    // element's type is what fails.
    EXPECT_THROW(decodeAll(channelBytes(0, 1, "t", {}, usernames + le32(ctor("chatPhotoEmpty").id))),
                 kelpbox::TypeError);
}

TEST(TlRegistry, NamedCatalogueClassesAreTheirOwnTypes) {
    // The decoded object must convert both to its own class and, in the next check, to Updates,
    // the type under which a field would hold it.
    EXPECT_NE(std::dynamic_pointer_cast<const tg::UpdatesTooLong>(decodeAll(le32(0xe317af7e))), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<const tg::Updates>(decodeAll(le32(0xe317af7e))), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<const tg::DocumentAttributeAnimated>(decodeAll(le32(0x11b58939))), nullptr);
    EXPECT_EQ(tg::AuthSentCodeSuccess::kId, 0x2390fe44u);
    EXPECT_EQ(tg::AuthAuthorizationSignUpRequired::kId, 0x44747e9au);
    EXPECT_EQ(tg::AuthLoginTokenSuccess::kId, 0x390d5c5eu);
    EXPECT_EQ(tg::GzipPacked::kId, 0x3072cfa1u);
    EXPECT_EQ(tg::Channel::kId, 0xd49f34c6u);
    // These hold at compile time: a class generated under the wrong base stops the build instead
    // of failing a test.
    static_assert(std::is_base_of_v<tg::Chat, tg::Channel>);
    static_assert(std::is_base_of_v<tg::Object, tg::GzipPacked>);
    static_assert(std::is_base_of_v<tg::AuthAuthorization, tg::AuthAuthorizationSignUpRequired>);
}

TEST(TlRegistry, FieldlessWritableClassesEncodeTheirId) {
    // Rows with a literal id pin the number itself, while rows with kId check that encode agrees
    // with the class's own constant.
    const std::pair<std::shared_ptr<korallo::TlObject>, std::uint32_t> cases[] = {
        {std::make_shared<tg::InputPeerEmpty>(), 0x7f3b18ea},
        {std::make_shared<tg::InputPeerSelf>(), 0x7da07ec9},
        {std::make_shared<tg::InputUserEmpty>(), 0xb98886cf},
        {std::make_shared<tg::InputUserSelf>(), 0xf7c1b13f},
        {std::make_shared<tg::InputPhotoEmpty>(), tg::InputPhotoEmpty::kId},
        {std::make_shared<tg::InputDocumentEmpty>(), tg::InputDocumentEmpty::kId},
        {std::make_shared<tg::InputTakeoutFileLocation>(), tg::InputTakeoutFileLocation::kId},
        {std::make_shared<tg::DocumentAttributeAnimated>(), 0x11b58939},
        {std::make_shared<tg::DocumentAttributeHasStickers>(), tg::DocumentAttributeHasStickers::kId},
        {std::make_shared<tg::InputMessagePinned>(), tg::InputMessagePinned::kId},
        {std::make_shared<tg::InputCheckPasswordEmpty>(), 0x9880f658},
        {std::make_shared<tg::ChannelMessagesFilterEmpty>(), 0x94d42ee7},
        {std::make_shared<tg::InputStickerSetEmpty>(), tg::InputStickerSetEmpty::kId},
        {std::make_shared<tg::InputStickerSetAnimatedEmoji>(), tg::InputStickerSetAnimatedEmoji::kId},
        {std::make_shared<tg::InputStickerSetAnimatedEmojiAnimations>(),
         tg::InputStickerSetAnimatedEmojiAnimations::kId},
        {std::make_shared<tg::InputStickerSetPremiumGifts>(), tg::InputStickerSetPremiumGifts::kId},
        {std::make_shared<tg::InputStickerSetEmojiGenericAnimations>(),
         tg::InputStickerSetEmojiGenericAnimations::kId},
        {std::make_shared<tg::InputStickerSetEmojiDefaultStatuses>(), tg::InputStickerSetEmojiDefaultStatuses::kId},
        {std::make_shared<tg::InputStickerSetEmojiDefaultTopicIcons>(),
         tg::InputStickerSetEmojiDefaultTopicIcons::kId},
        {std::make_shared<tg::InputStickerSetEmojiChannelDefaultStatuses>(),
         tg::InputStickerSetEmojiChannelDefaultStatuses::kId},
        {std::make_shared<tg::InputStickerSetTonGifts>(), tg::InputStickerSetTonGifts::kId},
    };
    for (const auto& [object, id] : cases) {
        // A new encoder for each object, so that the output can be compared with the four id bytes
        // alone.
        korallo::TlEncoder e;
        object->encode(e);
        EXPECT_EQ(e.toBytes(), le32(id)) << object->className();
        // Decoding the bytes again shows that the id is also registered for reading and that its
        // class expects no fields.
        EXPECT_EQ(decodeAll(e.toBytes())->constructorId(), id);
    }
    // a received-only class refuses to be written
    korallo::TlEncoder e;
    EXPECT_THROW(tg::UpdatesTooLong().encode(e), kelpbox::UnsupportedError);
}

} // namespace
