// The TL writer and reader on their own: wire forms, exact failure texts and
// where the read position stands after a failure.

#include "support/hex.h"
#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_encoder.h"

#include "base/errors.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using korallo::TlDecoder;
using korallo::TlEncoder;

using kelpbox::testing::hex;

// Each call gets a fresh encoder, so the returned bytes hold what write produced and nothing from
// an earlier row.
QByteArray encoded(const std::function<void(TlEncoder&)>& write) {
    TlEncoder e;
    write(e);
    return e.toBytes();
}

TEST(TlEncoder, WritesPrimitivesInWireForm) {
    struct Case {
        const char* name;
        std::function<void(TlEncoder&)> write;
        QByteArray expected;
    };
    // Integers go out lowest byte first, so 0x997275b5 becomes B5 75 72 99. Byte strings take a
    // length byte, the data and zeros up to a multiple of four, with the header counted: one byte
    // gives 1 + 1 + 2 = 4, "abc" gives 1 + 3 = 4 and needs none. A string's length counts UTF-8
    // bytes, so the single character U+00E9 has length 2.
    const Case cases[] = {
        {"uint32 bool id", [](TlEncoder& e) { e.writeUint32(0x997275b5); }, hex("B5 75 72 99")},
        {"int32 -1", [](TlEncoder& e) { e.writeInt32(-1); }, hex("FF FF FF FF")},
        {"int64", [](TlEncoder& e) { e.writeInt64(0x0102030405060708); }, hex("08 07 06 05 04 03 02 01")},
        {"double 1.0", [](TlEncoder& e) { e.writeDouble(1.0); }, hex("00 00 00 00 00 00 F0 3F")},
        {"bool true", [](TlEncoder& e) { e.writeBool(true); }, hex("B5 75 72 99")},
        {"bool false", [](TlEncoder& e) { e.writeBool(false); }, hex("37 97 79 BC")},
        {"empty bytes", [](TlEncoder& e) { e.writeBytes(QByteArray()); }, hex("00 00 00 00")},
        {"empty string", [](TlEncoder& e) { e.writeString(QString()); }, hex("00 00 00 00")},
        {"one byte", [](TlEncoder& e) { e.writeBytes(hex("AB")); }, hex("01 AB 00 00")},
        {"three bytes, no padding", [](TlEncoder& e) { e.writeBytes("abc"); }, hex("03 61 62 63")},
        {"e acute", [](TlEncoder& e) { e.writeString(QString(QChar(0xE9))); }, hex("02 C3 A9 00")},
        {"raw, no header", [](TlEncoder& e) { e.writeRaw(hex("01 02 03")); }, hex("01 02 03")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encoded(c.write).toHex(' '), c.expected.toHex(' ')) << c.name;
}

TEST(TlEncoder, BytesHeaderAndPaddingAtLengthBoundaries) {
    struct Case {
        qsizetype length;
        QByteArray header;
        qsizetype total;
    };
    // Up to 253 the length fits the one-byte header: 1 + 253 + 2 padding = 256. From 254 on the
    // header is FE and a three-byte little-endian length: 4 + 254 + 2 = 260, and 4 + 255 + 1 =
    // 260. The last row is the largest length three bytes can hold.
    const Case cases[] = {
        {253, hex("FD"), 256},
        {254, hex("FE FE 00 00"), 260},
        {255, hex("FE FF 00 00"), 260},
        {16'777'215, hex("FE FF FF FF"), 4 + 16'777'215 + 1},
    };
    for (const Case& c : cases) {
        const QByteArray payload(c.length, 'x');
        const QByteArray out = encoded([&](TlEncoder& e) { e.writeBytes(payload); });
        // A wrong size ends the test here, as the slices below would only compare shifted bytes.
        ASSERT_EQ(out.size(), c.total) << c.length;
        EXPECT_EQ(out.left(c.header.size()), c.header) << c.length;
        EXPECT_EQ(out.mid(c.header.size(), c.length), payload) << c.length;
        // What is left after header and data must be zeros; for length 253 that is 256 - 1 - 253 =
        // 2 bytes.
        EXPECT_EQ(out.mid(c.header.size() + c.length), QByteArray(c.total - c.header.size() - c.length, '\0'));
    }
}

TEST(TlEncoder, TooLongBytesFailAndKeepWhatWasWritten) {
    TlEncoder e;
    e.writeInt32(5);
    try {
        // This is 2^24, one more than the three length bytes can express.
        e.writeBytes(QByteArray(16'777'216, 'x'));
        FAIL() << "no error";
    } catch (const kelpbox::ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("TL bytes payload too large: 16777216 > 16777215"));
    }
    // The failed call must not leave even a header byte behind the int written before it.
    EXPECT_EQ(e.toBytes(), hex("05 00 00 00"));
}

TEST(TlEncoder, ToBytesKeepsContentsAndLaterWritesAppend) {
    TlEncoder e;
    const QByteArray big(1000, 'b'); // large enough to be kept by reference
    e.writeInt32(1);
    e.writeRaw(big);
    e.writeInt32(2);
    const QByteArray first = e.toBytes();
    // Taking the bytes does not drain the encoder: a second call returns the same contents.
    EXPECT_EQ(first, e.toBytes());
    EXPECT_EQ(first, hex("01000000") + big + hex("02000000"));
    e.writeInt32(3);
    EXPECT_EQ(e.toBytes(), first + hex("03000000"));
}

TEST(TlDecoder, ReadsWhatTheEncoderWrote) {
    TlEncoder e;
    e.writeInt32(-7);
    e.writeUint32(0xfffffffe);
    e.writeInt64(-5'000'000'000);
    e.writeDouble(-2.5);
    e.writeBool(true);
    e.writeBool(false);
    // The dash takes three bytes in UTF-8, so these 15 characters are sent with length 17; a
    // length counted in characters would cut the text and misplace the next field.
    e.writeString(QStringLiteral("Kelpbox — drive"));
    // 300 is above 253, so this field travels with the four-byte header.
    e.writeBytes(QByteArray(300, 'z'));
    TlDecoder d(e.toBytes());
    EXPECT_EQ(d.readInt32(), -7);
    EXPECT_EQ(d.readCrc(), 0xfffffffeu);
    EXPECT_EQ(d.readInt64(), -5'000'000'000);
    EXPECT_EQ(d.readDouble(), -2.5);
    EXPECT_TRUE(d.readBool());
    EXPECT_FALSE(d.readBool());
    EXPECT_EQ(d.readString(), QStringLiteral("Kelpbox — drive"));
    EXPECT_EQ(d.readBytes(), QByteArray(300, 'z'));
    // Nothing left over shows that the reads consumed exactly what the writes produced, padding
    // included.
    EXPECT_EQ(d.remaining(), 0);
}

TEST(TlDecoder, MinusOneReadsAsSignedAndUnsigned) {
    const QByteArray ff = hex("FF FF FF FF");
    TlDecoder a(ff), b(ff), c(ff);
    EXPECT_EQ(a.readInt32(), -1);
    EXPECT_EQ(b.readUint32(), 4'294'967'295u);
    EXPECT_EQ(c.readCrc(), 4'294'967'295u);
}

TEST(TlDecoder, BytesConsumeHeaderDataAndPadding) {
    struct Case {
        QByteArray input;
        qsizetype length;
        qsizetype consumed;
    };
    // Consumed is header, data and padding together: 5 bytes take 1 + 5 + 2 = 8. In the 253 and
    // 254 rows the last two 'a' bytes are padding, so padding that is not zero has to be skipped
    // without complaint.
    const Case cases[] = {
        {hex("00 00 00 00"), 0, 4},
        {hex("FD") + QByteArray(255, 'a'), 253, 256},
        {hex("FE FE 00 00") + QByteArray(256, 'a'), 254, 260},
        {hex("FF") + QByteArray(255, 'a'), 255, 256}, // 255 is a plain length
        {hex("05 01 02 03 04 05 00 00"), 5, 8},
    };
    for (const Case& c : cases) {
        TlDecoder d(c.input + hex("2A000000"));
        EXPECT_EQ(d.readBytes().size(), c.length);
        EXPECT_EQ(d.position(), c.consumed);
        EXPECT_EQ(d.readInt32(), 42) << "next field starts after the padding";
    }
}

TEST(TlDecoder, MalformedUtf8BecomesReplacementCharacters) {
    TlDecoder one(hex("01 FF 00 00"));
    EXPECT_EQ(one.readString(), QString(QChar(0xFFFD)));
    EXPECT_EQ(one.remaining(), 0);
    // C3 opens a two-byte sequence that 28 cannot continue. Only C3 is replaced, and 28 stays the
    // character it is on its own.
    TlDecoder two(hex("02 C3 28 00"));
    const QString text = two.readString();
    ASSERT_EQ(text.size(), 2);
    EXPECT_EQ(text.at(0), QChar(0xFFFD));
    EXPECT_EQ(text.at(1), QChar(u'('));
}

TEST(TlDecoder, ReadBoolNamesTheIdInShortLowerCaseHex) {
    struct Case {
        QByteArray input;
        const char* message;
    };
    // Leading zeros are dropped: DC D9 49 09 is 0x0949d9dc and prints as 0x949d9dc, while zero
    // still prints one digit.
    const Case cases[] = {
        {hex("15 C4 B5 1C"), "Not a bool CRC: 0x1cb5c415"},
        {hex("01 00 00 00"), "Not a bool CRC: 0x1"},
        {hex("00 00 00 00"), "Not a bool CRC: 0x0"},
        {hex("DC D9 49 09"), "Not a bool CRC: 0x949d9dc"},
    };
    for (const Case& c : cases) {
        TlDecoder d(c.input);
        try {
            d.readBool();
            ADD_FAILURE() << c.message;
        } catch (const kelpbox::FormatError& error) {
            EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
        }
    }
}

TEST(TlDecoder, ShortFixedReadsFailWithoutMoving) {
    struct Case {
        const char* name;
        qsizetype available;
        std::function<void(TlDecoder&)> read;
    };
    // Each row offers fewer bytes than its read needs, such as 7 of 8 for int64 or 9 of 10 for
    // raw.
    const Case cases[] = {
        {"int32", 3, [](TlDecoder& d) { d.readInt32(); }},
        {"uint32", 3, [](TlDecoder& d) { d.readUint32(); }},
        {"crc", 0, [](TlDecoder& d) { d.readCrc(); }},
        {"int64", 7, [](TlDecoder& d) { d.readInt64(); }},
        {"double", 7, [](TlDecoder& d) { d.readDouble(); }},
        {"bool", 2, [](TlDecoder& d) { d.readBool(); }},
        {"raw", 9, [](TlDecoder& d) { d.readRawBytes(10); }},
    };
    for (const Case& c : cases) {
        // Four readable bytes come first, so that a position left alone (4) differs from one reset
        // to the start (0).
        const QByteArray input = hex("AA BB CC DD") + QByteArray(c.available, '\x01');
        TlDecoder d(input);
        d.readInt32();
        EXPECT_THROW(c.read(d), kelpbox::RangeError) << c.name;
        EXPECT_EQ(d.position(), 4) << c.name;
    }
}

TEST(TlDecoder, BytesCutInsideTheDataFailAfterTheHeader) {
    TlDecoder d(hex("05 01 02"));
    EXPECT_THROW(d.readBytes(), kelpbox::RangeError);
    // The length byte is consumed and the five announced bytes are not, so the position stands at
    // 1.
    EXPECT_EQ(d.position(), 1);
    TlDecoder s(hex("FE 10 00")); // a long header cut short
    EXPECT_THROW(s.readString(), kelpbox::RangeError);
    EXPECT_EQ(s.position(), 1);
}

TEST(TlDecoder, PaddingPastTheEndLeavesRemainingNegative) {
    // The data byte is there but its two padding bytes are not. The read still succeeds and steps
    // over the padding to position 4 of 2, which makes remaining -2.
    TlDecoder d(hex("01 AB"));
    EXPECT_EQ(d.readBytes(), hex("AB"));
    EXPECT_EQ(d.remaining(), -2);
    EXPECT_THROW(d.readInt32(), kelpbox::RangeError);
}

TEST(TlDecoder, SubRangeViewReadsOnlyItsOwnBytes) {
    const QByteArray whole = hex("01000000 02000000 03000000");
    // The view covers bytes 4 to 7 of whole and does not own them, so whole has to outlive the
    // decoder.
    TlDecoder d(QByteArrayView(whole).sliced(4, 4));
    EXPECT_EQ(d.remaining(), 4);
    EXPECT_EQ(d.readInt32(), 2);
    EXPECT_EQ(d.remaining(), 0);
    EXPECT_THROW(d.readInt32(), kelpbox::RangeError);
}

TEST(TlDecoder, RestOfMessageAndCopiesDoNotAlias) {
    QByteArray input = hex("01000000 AABBCCDD");
    // Braces are needed here: with parentheses around input this would declare a function named d.
    TlDecoder d(QByteArrayView{input});
    d.readInt32();
    const QByteArray rest = d.readRestOfMessage();
    // Overwrites the AA in place. Had rest still referred to input's memory, it would now begin
    // with 00.
    input[4] = '\0';
    EXPECT_EQ(rest, hex("AABBCCDD"));
    EXPECT_EQ(d.remaining(), 0);
    EXPECT_TRUE(d.readRestOfMessage().isEmpty());
}

} // namespace
