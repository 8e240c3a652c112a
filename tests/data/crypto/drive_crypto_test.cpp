/*
 * Pins down the encrypted container format, the key derivation behind it and the two places that
 * use them: the index envelope and the store for a drive's key. Fixed keys and queued random bytes
 * make some containers comparable byte for byte with outside results; other tests seal with fresh
 * randomness and compare sizes and opened text. The same data goes through the bytes, file,
 * piecewise and range forms, which have to agree on one layout: a 12-byte header, then segments of
 * up to 1 MiB, each followed by a 16-byte tag. Failures are compared by their exact message.
 */
#include "data/crypto/aes_gcm.h"
#include "data/crypto/drive_crypto.h"
#include "data/platform/fake_secure_store.h"
#include "data/index/index_envelope.h"
#include "data/crypto/secure_drive_key_store.h"

#include "data/format_fixtures.h"
#include "support/busy_thread_pool.h"
#include "support/byte_streams.h"
#include "support/run_sync.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kelpbox {
namespace {

using testing::FixedRandom;
using testing::byteRange;
using testing::failureOf;
using testing::fixture;
using testing::readFile;
using testing::writeFile;
using testing::collect;
using testing::runSync;

constexpr std::int64_t MiB = 1 << 20;

// These must match the messages of DriveCryptoException word for word, as the tests compare whole
// strings.
const QString kNotKelpbox = QStringLiteral("Not Kelpbox-encrypted data.");
const QString kTruncated = QStringLiteral("Encrypted data is truncated.");
const QString kDamaged = QStringLiteral("Decryption failed: wrong key or damaged data.");

// (i * 7 + 3) mod 256, the plain text the oracle script seals too.
QByteArray pattern(std::int64_t size) {
    // The buffer may start uninitialized because the loop writes each byte. The first values are
    // 3, 10 and 17.
    QByteArray out(size, Qt::Uninitialized);
    for (std::int64_t i = 0; i < size; ++i)
        out.data()[i] = char((i * 7 + 3) & 0xff);
    return out;
}

QByteArray sha256Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// The oracle's key and prefix (fixtures/kxe1_oracle.py).
struct OracleKey {
    // Declared before crypto, which is built with it and draws its nonce prefixes from it.
    FixedRandom random;
    DriveCrypto crypto = DriveCrypto::fromKeyBytes(byteRange(0x20, 32), random);
    DriveCrypto next() {
        // One seal uses up these eight bytes as its nonce prefix, so next() has to be called again
        // for each container whose bytes are compared.
        random.queue(byteRange(0xa0, 8));
        return crypto;
    }
};

template <typename T>
QString failureText(QCoro::Task<T> task) {
    // Success becomes a marker text instead of an empty string, so a task that wrongly succeeds
    // shows up clearly in a comparison of messages.
    const auto failure = failureOf<DriveCryptoException>(std::move(task));
    return failure ? failure->message() : QStringLiteral("<succeeded>");
}

// NIST GCM test cases 13-15 (AES-256, 96-bit IV, no associated data).
TEST(AesGcmCore, MatchesPublishedVectors) {
    struct Vector {
        const char *key, *iv, *plain, *cipher, *tag;
    };
    const Vector vectors[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    for (const auto& v : vectors) {
        AesGcm256 gcm(QByteArray::fromHex(v.key));
        const QByteArray iv = QByteArray::fromHex(v.iv), plain = QByteArray::fromHex(v.plain);
        auto u = [](const QByteArray& a) { return reinterpret_cast<const std::uint8_t*>(a.constData()); };
        // GCM adds no padding, so the cipher text is as long as the plain text, and the tag goes
        // to a buffer of its own.
        QByteArray cipher(plain.size(), 0), tag(16, 0), back(plain.size(), 0);
        gcm.seal(u(iv), u(plain), plain.size(), reinterpret_cast<std::uint8_t*>(cipher.data()),
                 reinterpret_cast<std::uint8_t*>(tag.data()));
        EXPECT_EQ(cipher.toHex(), QByteArray(v.cipher));
        EXPECT_EQ(tag.toHex(), QByteArray(v.tag));
        EXPECT_TRUE(gcm.open(u(iv), u(cipher), cipher.size(), u(tag), reinterpret_cast<std::uint8_t*>(back.data())));
        EXPECT_EQ(back, plain);
        // One changed bit in the tag must make open() return false; at this level a mismatch is a
        // result and not an exception.
        tag[0] = char(tag[0] ^ 1);
        EXPECT_FALSE(gcm.open(u(iv), u(cipher), cipher.size(), u(tag), reinterpret_cast<std::uint8_t*>(back.data())));
    }
    // AES-256 needs 32 key bytes, and the constructor itself refuses any other length tried here.
    EXPECT_THROW(AesGcm256(QByteArray(31, 'k')), ArgumentError);
}

// Containers built by an independent AES-GCM (fixtures/kxe1_oracle.py):
// header, nonce layout and last-segment flag, byte for byte.
TEST(Kxe1Container, MatchesTheIndependentOracle) {
    OracleKey key;
    EXPECT_EQ(runSync(key.next().encryptBytes("hello")).toHex(),
              "4b584531a0a1a2a3a4a5a6a71542bed6c94207cea512ecf64ce2c9c5aacb46110c");
    EXPECT_EQ(runSync(key.next().encryptBytes({})).toHex(), "4b584531a0a1a2a3a4a5a6a7220a7c5d9866b9e2947d70518356c856");
    // One segment and five bytes more give a container of 1,048,625 bytes, so its hash is compared
    // instead of its text.
    EXPECT_EQ(sha256Hex(runSync(key.next().encryptBytes(pattern(MiB + 5)))),
              "541ec6319db0ec5958bb58e632efa9c4df743fb28eb2f9f2e00581c29902ef91");

    QTemporaryDir dir;
    // Exactly three full segments: the last one must carry the last-segment flag although it is
    // not shorter than the others.
    writeFile(dir.filePath("plain"), pattern(3 * MiB));
    runSync(key.next().encryptFile(dir.filePath("plain"), dir.filePath("sealed")));
    EXPECT_EQ(sha256Hex(readFile(dir.filePath("sealed"))),
              "ace21fb2f9ff2fc8d53f7d36ced2db5502aca9f2359f7815ca3173930483834f");
}

struct SizeRow {
    std::int64_t plain;
    std::int64_t sealed;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SizeRow.
void PrintTo(const SizeRow& row, std::ostream* os) { *os << row.plain << " bytes"; }

class Kxe1Sizes : public ::testing::TestWithParam<SizeRow> {};

TEST_P(Kxe1Sizes, EveryFormSealsToTheSizeAndOpensBack) {
    const auto [plainSize, sealedSize] = GetParam();
    EXPECT_EQ(kxe1::sealedSize(plainSize), sealedSize);
    // No fixed random source here, so two containers of the same text differ. That is why the
    // forms are compared by size and by opened text, not byte for byte.
    const DriveCrypto crypto = DriveCrypto::fromKeyBytes(byteRange(1, 32));
    const QByteArray plain = pattern(plainSize);

    const QByteArray sealed = runSync(crypto.encryptBytes(plain));
    EXPECT_EQ(sealed.size(), sealedSize);
    EXPECT_EQ(runSync(crypto.decryptBytes(sealed)), plain);

    QTemporaryDir dir;
    writeFile(dir.filePath("plain"), plain);
    runSync(crypto.encryptFile(dir.filePath("plain"), dir.filePath("sealed")));
    const QByteArray sealedFile = readFile(dir.filePath("sealed"));
    EXPECT_EQ(sealedFile.size(), sealedSize);
    EXPECT_EQ(runSync(crypto.decryptBytes(sealedFile)), plain) << "the file form writes the same container";
    // The other direction: a container made in memory is opened by the file form.
    writeFile(dir.filePath("from-bytes"), sealed);
    runSync(crypto.decryptFile(dir.filePath("from-bytes"), dir.filePath("opened")));
    EXPECT_EQ(readFile(dir.filePath("opened")), plain);

    // Written piece by piece, in pieces that straddle the segments.
    auto writer = crypto.sealInto(dir.filePath("streamed"), plainSize);
    // Four pieces make 1,200,028 bytes, so the fourth crosses the first boundary at 1,048,576.
    // With no plain bytes the loop doesn't run, and finish() alone must still produce the 28-byte
    // container.
    for (qsizetype pos = 0; pos < plain.size(); pos += 300'007)
        writer->write(plain.constData() + pos, std::min<qsizetype>(300'007, plain.size() - pos));
    writer->finish();
    const QByteArray streamed = readFile(dir.filePath("streamed"));
    EXPECT_EQ(streamed.size(), sealedSize);
    EXPECT_EQ(runSync(crypto.decryptBytes(streamed)), plain) << "the piecewise form writes the same container";
}

// Too many bytes are refused by the write that goes past the announced size, while too few can be
// noticed only in finish().
TEST(Kxe1Writer, RefusesAnyOtherSizeThanAnnounced) {
    const DriveCrypto crypto = DriveCrypto::fromKeyBytes(byteRange(1, 32));
    QTemporaryDir dir;
    auto longer = crypto.sealInto(dir.filePath("a"), 3);
    EXPECT_THROW(longer->write("abcd", 4), ArgumentError);
    auto shorter = crypto.sealInto(dir.filePath("b"), 3);
    shorter->write("ab", 2);
    EXPECT_THROW(shorter->finish(), ArgumentError);
}

// The size is 12 for the header, plus the plain size, plus 16 for each segment, with at least one
// segment. Exactly 1 MiB still fits one: 1,048,576 + 28 = 1,048,604. One byte more needs a second
// tag: 1,048,577 + 12 + 32 = 1,048,621.
INSTANTIATE_TEST_SUITE_P(Table, Kxe1Sizes,
                         ::testing::Values(SizeRow{0, 28}, SizeRow{1, 29}, SizeRow{MiB - 1, 1'048'603},
                                           SizeRow{MiB, 1'048'604}, SizeRow{MiB + 1, 1'048'621},
                                           SizeRow{3 * MiB, 3'145'788}),
                         [](const auto& info) { return "plain" + std::to_string(info.param.plain); });

struct TamperRow {
    const char* name;
    std::function<QByteArray(QByteArray)> change;
    // Kept apart because the two forms word one case differently: for the first 27 bytes of a
    // container, decryptBytes and decryptFile give different messages.
    QString bytesError;
    QString fileError;
    bool otherKey = false;
};

// Table rows print as their name in test listings.
void PrintTo(const TamperRow& row, std::ostream* os) { *os << row.name; }

QByteArray flip(QByteArray data, std::int64_t at) {
    // A negative position counts from the end, so -1 is the last byte. The data comes by value,
    // which leaves the caller's container unchanged.
    if (at < 0)
        at += data.size();
    data.data()[at] ^= 0x01;
    return data;
}

// This is 1,048,604, so kSecond - 1 is the last byte of the first tag. The second segment here
// holds 5 cipher bytes and a 16-byte tag, which puts kSecond + 2 in the cipher text and the end at
// kSecond + 21.
constexpr std::int64_t kSecond = 12 + MiB + 16; // offset of the second stored segment

class Kxe1Tamper : public ::testing::TestWithParam<TamperRow> {};

// A two-segment container (1 MiB + 5 plain bytes), changed one way per row.
TEST_P(Kxe1Tamper, FailsWithTheExactText) {
    const TamperRow& row = GetParam();
    const DriveCrypto crypto = DriveCrypto::fromKeyBytes(byteRange(1, 32));
    const DriveCrypto opener = row.otherKey ? DriveCrypto::fromKeyBytes(byteRange(2, 32)) : crypto;
    // Whole segments can't be dropped unnoticed. Without the second one, the first is read as the
    // last but was sealed without that flag; without the first, the second is opened at a position
    // it was not sealed for. Both end as a failed tag check.
    const QByteArray data = row.change(runSync(crypto.encryptBytes(pattern(MiB + 5))));

    EXPECT_EQ(failureText(opener.decryptBytes(data)), row.bytesError);
    QTemporaryDir dir;
    writeFile(dir.filePath("sealed"), data);
    EXPECT_EQ(failureText(opener.decryptFile(dir.filePath("sealed"), dir.filePath("plain"))), row.fileError);
}

// The message depends on what is left to check. A changed magic, or less than a header, is not a
// container at all; a last segment shorter than its 16-byte tag, such as the 10 bytes kept in one
// row, is truncated. Where a tag can still be compared, the result is the damaged text, which also
// covers the wrong key, since GCM can't tell the two apart.
INSTANTIATE_TEST_SUITE_P(
    Table, Kxe1Tamper,
    ::testing::Values(
        TamperRow{"flipPrefix", [](QByteArray d) { return flip(d, 5); }, kDamaged, kDamaged},
        TamperRow{"flipFirstCiphertext", [](QByteArray d) { return flip(d, 100); }, kDamaged, kDamaged},
        TamperRow{"flipFirstTag", [](QByteArray d) { return flip(d, kSecond - 1); }, kDamaged, kDamaged},
        TamperRow{"flipLastCiphertext", [](QByteArray d) { return flip(d, kSecond + 2); }, kDamaged, kDamaged},
        TamperRow{"flipLastTag", [](QByteArray d) { return flip(d, -1); }, kDamaged, kDamaged},
        TamperRow{"dropLastSegment", [](QByteArray d) { return d.left(kSecond); }, kDamaged, kDamaged},
        TamperRow{"dropFirstSegment", [](QByteArray d) { return d.left(12) + d.mid(kSecond); }, kDamaged, kDamaged},
        TamperRow{"appendByte", [](QByteArray d) { return d + 'x'; }, kDamaged, kDamaged},
        TamperRow{"lastSegmentShorterThanTag", [](QByteArray d) { return d.left(kSecond + 10); }, kTruncated,
                  kTruncated},
        // Ruling 9: a container always has a segment, so a bare header is truncated.
        TamperRow{"headerOnly", [](QByteArray d) { return d.left(12); }, kTruncated, kTruncated},
        TamperRow{"twentySevenBytes", [](QByteArray d) { return d.left(27); }, kNotKelpbox, kTruncated},
        TamperRow{"wrongMagic", [](QByteArray d) { return d.replace(0, 4, "KXE2"); }, kNotKelpbox, kNotKelpbox},
        TamperRow{"shorterThanHeader", [](QByteArray d) { return d.left(5); }, kNotKelpbox, kNotKelpbox},
        TamperRow{"empty", [](QByteArray) { return QByteArray(); }, kNotKelpbox, kNotKelpbox},
        TamperRow{"wrongKey", [](QByteArray d) { return d; }, kDamaged, kDamaged, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The file form reads one segment per event-loop turn; a container that another
// program cuts meanwhile must not pass for a whole one.
TEST(Kxe1Container, AFileCutWhileItIsReadIsTruncated) {
    const DriveCrypto crypto = DriveCrypto::fromKeyBytes(byteRange(1, 32));
    const QByteArray sealed = runSync(crypto.encryptBytes(pattern(3 * MiB)));
    // In the order of the list, the cuts remove segments two and three, remove just the third,
    // leave 100 bytes of the second, and take 3 bytes from the first, which has been read by then.
    // At a boundary the rest consists of whole segments, so reaching the end of the file must not
    // count as the end of the container.
    const std::int64_t stored = MiB + 16;
    // Cuts at a segment boundary and inside a segment, made once the first segment is open.
    for (const std::int64_t cutAt : {12 + stored, 12 + 2 * stored, 12 + stored + 100, 12 + stored - 3}) {
        SCOPED_TRACE(::testing::Message() << "cut at " << cutAt);
        QTemporaryDir dir;
        writeFile(dir.filePath("sealed"), sealed);
        // The task runs up to its first turn of the event loop, after the first segment.
        QCoro::Task<> opening = crypto.decryptFile(dir.filePath("sealed"), dir.filePath("plain"));
        QFile file(dir.filePath("sealed"));
        // Must come after the task was created, because that is when the first segment is read; an
        // earlier cut would test a file that was short from the start.
        ASSERT_TRUE(file.resize(cutAt));
        EXPECT_EQ(failureText(std::move(opening)), kTruncated);
    }
}

TEST(Kxe1Container, TwoSealsOfTheSameBytesDiffer) {
    const DriveCrypto crypto = DriveCrypto::fromKeyBytes(byteRange(1, 32));
    const QByteArray a = runSync(crypto.encryptBytes("same bytes"));
    const QByteArray b = runSync(crypto.encryptBytes("same bytes"));
    // Bytes 4 to 11 are the nonce prefix. Repeating a nonce under the same key would break GCM's
    // secrecy, so equal input must still get a new prefix.
    EXPECT_NE(a.mid(4, 8), b.mid(4, 8)) << "a new nonce prefix for every container";
    EXPECT_NE(a.mid(12), b.mid(12));
    EXPECT_EQ(runSync(crypto.decryptBytes(a)), runSync(crypto.decryptBytes(b)));
}

TEST(Kxe1Container, AKeyOfTheWrongLengthFailsWhenFirstUsed) {
    const DriveCrypto crypto = DriveCrypto::fromKeyBytes(QByteArray(31, 'k'));
    // The key is accepted and given back unchanged at any length; the check comes with the first
    // encryption.
    EXPECT_EQ(crypto.exportKey().size(), 31);
    EXPECT_THROW(runSync(crypto.encryptBytes("x")), ArgumentError);
}

// A stored container with a read function that records every read.
struct RecordedContainer {
    QByteArray data;
    // Start and end offsets in the container, the end not included.
    QList<std::pair<std::int64_t, std::int64_t>> reads;
};

QCoro::Task<QByteArray> readSlice(std::shared_ptr<RecordedContainer> c, std::int64_t start, std::int64_t end) {
    c->reads.append({start, end});
    // mid() stops at the end of the data, so a read beyond it gives fewer bytes and no error. The
    // truncation test relies on this.
    co_return c->data.mid(start, end - start);
}

ContainerReader readerOf(const std::shared_ptr<RecordedContainer>& c) {
    // The reader shares ownership of the container, so a stream that still holds the reader can't
    // outlive the data.
    return [c](std::int64_t start, std::int64_t end) { return readSlice(c, start, end); };
}

class Kxe1Range : public ::testing::Test {
protected:
    void SetUp() override {
        plain = pattern(3 * MiB);
        container->data = runSync(crypto.encryptBytes(plain));
    }

    DriveCrypto crypto = DriveCrypto::fromKeyBytes(byteRange(1, 32));
    QByteArray plain;
    std::shared_ptr<RecordedContainer> container = std::make_shared<RecordedContainer>();
};

TEST_F(Kxe1Range, ReadsOnlyTheHeaderAndTheSegmentsThatOverlap) {
    const QByteArray got =
        runSync(collect(crypto.decryptRange(1'048'570, 1'048'580, plain.size(), readerOf(container))));
    // Bytes 1,048,570 to 1,048,575 come from the first segment and the next four from the second,
    // so the two parts have to be joined without a gap.
    EXPECT_EQ(got, plain.mid(1'048'570, 10));
    using Read = std::pair<std::int64_t, std::int64_t>;
    // Whole segments are fetched for just ten bytes, because a tag can be checked only over its
    // complete segment. The third read ends at 2,097,196.
    EXPECT_EQ(container->reads, (QList<Read>{{0, 12}, {12, kSecond}, {kSecond, kSecond + MiB + 16}}));
}

TEST_F(Kxe1Range, AnEmptyRangeReadsNothing) {
    EXPECT_TRUE(runSync(collect(crypto.decryptRange(500, 500, plain.size(), readerOf(container)))).isEmpty());
    // Not even the header is fetched, so an empty range succeeds without looking at the container.
    EXPECT_TRUE(container->reads.isEmpty());
}

TEST_F(Kxe1Range, RangesInsideAndAcrossSegmentsAreExact) {
    const std::pair<std::int64_t, std::int64_t> ranges[] = {
        {0, 1}, {0, 3 * MiB}, {MiB, 2 * MiB}, {3 * MiB - 1, 3 * MiB}, {5, 2 * MiB + 7}};
    for (auto [start, end] : ranges) {
        container->reads.clear();
        EXPECT_EQ(runSync(collect(crypto.decryptRange(start, end, plain.size(), readerOf(container)))),
                  plain.mid(start, end - start))
            << start << ".." << end;
        // One read for the header and one for each segment touched. The end is exclusive, hence
        // end - 1: for 5 to 2 MiB + 7 the segments are 0 to 2, which makes 4 reads, while 1 MiB to
        // 2 MiB stays within segment 1 and makes 2.
        EXPECT_EQ(container->reads.size(), 1 + (end - 1) / MiB - start / MiB + 1);
    }
}

TEST_F(Kxe1Range, TheLastSegmentNeedsItsFlagAndDamageIsReported) {
    // A one-segment container is its own last segment.
    auto small = std::make_shared<RecordedContainer>();
    small->data = runSync(crypto.encryptBytes(pattern(100)));
    EXPECT_EQ(runSync(collect(crypto.decryptRange(10, 20, 100, readerOf(small)))), pattern(100).mid(10, 10));

    // Claiming a smaller plain size makes segment 1 look like the last one.
    EXPECT_EQ(failureText(collect(crypto.decryptRange(MiB, MiB + 10, 2 * MiB, readerOf(container)))), kDamaged);
    // The changes to the container add up from here on: this one damages the second segment, and
    // the header is changed after it.
    container->data.data()[kSecond + 3] ^= 0x01;
    EXPECT_EQ(failureText(collect(crypto.decryptRange(MiB, MiB + 10, plain.size(), readerOf(container)))), kDamaged);
    EXPECT_EQ(runSync(collect(crypto.decryptRange(0, 10, plain.size(), readerOf(container)))), plain.left(10))
        << "damage in a segment that is not read does not matter";
    // The same range opened just before, so the changed magic is the one thing that can make it
    // fail now.
    container->data.replace(0, 4, "XXXX");
    EXPECT_EQ(failureText(collect(crypto.decryptRange(0, 10, plain.size(), readerOf(container)))), kNotKelpbox);
}

TEST_F(Kxe1Range, AContainerShorterThanItsPlainSizeIsTruncated) {
    // Nothing of the second segment, less than a tag, part of its cipher text, and all but one
    // byte. The plain size tells how long the segment has to be, so a short read is reported as
    // truncated and not as damaged.
    for (const std::int64_t keep : {kSecond, kSecond + 10, kSecond + 100, kSecond + MiB + 15}) {
        // Sealed anew for each length, because the previous round left the stored container cut.
        container->data = runSync(crypto.encryptBytes(plain)).left(keep);
        EXPECT_EQ(failureText(collect(crypto.decryptRange(MiB, MiB + 10, plain.size(), readerOf(container)))),
                  kTruncated)
            << "kept " << keep;
    }
}

QCoro::Task<QByteArray> firstChunkOnly(ByteStream stream) {
    // Takes one chunk and never advances the iterator; the stream ends with this coroutine. It
    // must not be given a stream without chunks, as the iterator is read unchecked.
    auto it = co_await stream.begin();
    co_return *it;
}

TEST_F(Kxe1Range, AListenerThatStopsEarlyStopsTheReads) {
    const QByteArray first = runSync(firstChunkOnly(crypto.decryptRange(0, 3 * MiB, plain.size(), readerOf(container))));
    // A chunk is one whole opened segment, and the next segment is fetched only once the listener
    // asks for more.
    EXPECT_EQ(first, plain.left(MiB));
    EXPECT_EQ(container->reads.size(), 2) << "the header and the first segment only";
}

TEST(DriveCryptoKeys, CreateDerivesTheKeyAndDeriveChecksThePassphrase) {
    FixedRandom random;
    random.queue(byteRange(0, 16)); // the salt
    const auto [crypto, config] = runSync(DriveCrypto::create(QStringLiteral("p\u00e4ssw\u00f6rd"), random));
    // PBKDF2-HMAC-SHA-256 of the UTF-8 passphrase, 210,000 rounds, from Python's hashlib.
    EXPECT_EQ(crypto.exportKey().toHex(), "ba07bf414a5436acd6dc7f9c2584fb2b9af512fcdf2e9834383f8fd6c758b70d");
    EXPECT_EQ(config.salt, byteRange(0, 16));
    EXPECT_EQ(config.iterations, 210'000);
    // The check is a container itself: 12 header bytes, 17 bytes of text and a 16-byte tag make
    // 45.
    EXPECT_EQ(config.check.size(), 45);
    EXPECT_EQ(runSync(crypto.decryptBytes(config.check)).size(), 17);

    const DriveCrypto again = runSync(DriveCrypto::derive(QStringLiteral("p\u00e4ssw\u00f6rd"), config));
    EXPECT_EQ(again.exportKey(), crypto.exportKey());

    // The config does not hold the key, so a wrong passphrase is noticed only because the key
    // derived from it can't open the check.
    EXPECT_EQ(failureText(DriveCrypto::derive(QStringLiteral("passwerd"), config)), "Wrong passphrase.");
    CryptoConfig damaged = config;
    // Byte 20 lies in the cipher text of the check. A damaged check looks just like a wrong key,
    // so it gets the same message.
    damaged.check[20] = char(damaged.check[20] ^ 1);
    EXPECT_EQ(failureText(DriveCrypto::derive(QStringLiteral("p\u00e4ssw\u00f6rd"), damaged)), "Wrong passphrase.");
    CryptoConfig foreign = config;
    // Sealed with the right key and just as long as the real text, 17 bytes, so only a comparison
    // of the opened text can refuse it.
    foreign.check = runSync(crypto.encryptBytes("seventeen bytes!!"));
    EXPECT_EQ(failureText(DriveCrypto::derive(QStringLiteral("p\u00e4ssw\u00f6rd"), foreign)), "Wrong passphrase.")
        << "a check that opens but holds another text";
}

// The round count comes from the chat: a planted one could hold a CPU for
// hours. Counts outside the accepted range are refused before any work.
TEST(DriveCryptoKeys, RoundCountsOutsideTheAcceptedRangeAreRefusedAtOnce) {
    FixedRandom random;
    random.queue(byteRange(0, 16));
    const auto [crypto, config] = runSync(DriveCrypto::create(QStringLiteral("passphrase"), random));
    struct Case {
        std::int64_t iterations;
        bool accepted;
    };
    // Besides the values just outside both limits, 2^31 no longer fits a signed 32-bit integer and
    // would turn negative if it were narrowed before the check.
    const Case cases[] = {{kxe1::kPbkdf2Iterations, true},      {kxe1::kMaxPbkdf2Iterations + 1, false},
                          {std::int64_t(1) << 31, false},       {kxe1::kMinPbkdf2Iterations - 1, false},
                          {0, false},                           {-5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        CryptoConfig planted = config;
        planted.iterations = c.iterations;
        QElapsedTimer took;
        took.start();
        const QString failure = failureText(DriveCrypto::derive(QStringLiteral("passphrase"), planted));
        if (c.accepted) {
            EXPECT_EQ(failure, QStringLiteral("<succeeded>"));
        } else {
            // The message has to name the refused count, so the reason is visible to whoever reads
            // it.
            EXPECT_TRUE(failure.contains(QString::number(c.iterations))) << failure.toStdString();
            EXPECT_TRUE(failure.contains(QStringLiteral("rounds of key derivation"))) << failure.toStdString();
            EXPECT_LT(took.elapsed(), 50) << "refused before deriving anything";
            // The blocking form must apply the same limits, as it can be called without going
            // through derive().
            EXPECT_THROW(DriveCrypto::deriveNow(QStringLiteral("passphrase"), planted), DriveCryptoException);
        }
    }
}

TEST(DriveCryptoKeys, KeyDerivationLeavesTheEventLoopRunning) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The timer can fire only while the event loop turns. If the derivation ran on this thread,
    // the loop would stand still and ticks would stay at zero.
    timer.start(1);
    runSync(DriveCrypto::create(QStringLiteral("passphrase")));
    EXPECT_GT(ticks, 0) << "PBKDF2 must not block the UI thread";
}

TEST(DriveCryptoKeys, KeyDerivationDoesNotWaitForTheSharedPool) {
    // Keeps the global thread pool occupied until the test ends, so work queued there would not
    // get its turn.
    const testing::BusyGlobalPool busy;
    std::optional<std::pair<DriveCrypto, CryptoConfig>> created;
    // The time limit turns a derivation stuck behind the busy pool into a failure of this test
    // instead of a hang.
    EXPECT_NO_THROW(created = runSync(DriveCrypto::create(QStringLiteral("passphrase")), std::chrono::seconds(20)));
    ASSERT_TRUE(created.has_value());
    EXPECT_NO_THROW(runSync(DriveCrypto::derive(QStringLiteral("passphrase"), created->second), std::chrono::seconds(20)));
}

TEST(IndexEnvelopeDocument, SealsTheIndexIntoTheExactEnvelope) {
    OracleKey key;
    const DriveIndex index = DriveIndex::fromJson(jsonParse(fixture("envelope_plain_index.json")));
    // Checks first that the fixture survives reading and writing unchanged, so a mismatch further
    // down points to the sealing and not to the JSON form.
    ASSERT_EQ(index.toDocument(), fixture("envelope_plain_index.json"));

    // next() fixes the nonce prefix; with a random one the envelope could not equal a stored text.
    const IndexEnvelope envelope = runSync(IndexEnvelope::seal(index, key.next()));
    EXPECT_EQ(jsonDump(envelope.toJson()), fixture("envelope.json"));

    const Json stored = jsonParse(fixture("envelope.json"));
    EXPECT_TRUE(IndexEnvelope::isEnvelope(stored));
    EXPECT_FALSE(IndexEnvelope::isEnvelope(index.toJson()));
    const IndexEnvelope read = IndexEnvelope::fromJson(stored);
    EXPECT_EQ(read, envelope);
    EXPECT_EQ(DriveIndex::fromJson(runSync(read.open(key.crypto))), index);
    // Opening with another key raises the container's own message, which the envelope passes on
    // unchanged.
    EXPECT_EQ(failureText(read.open(DriveCrypto::fromKeyBytes(byteRange(1, 32)))), kDamaged);

    EXPECT_THROW(runSync(IndexEnvelope::seal(DriveIndex::empty(), key.crypto)), ArgumentError);
    // Data that isn't base64 is a FormatError, while an envelope without its crypto object is a
    // TypeError, so a caller can tell bad content from a missing part.
    EXPECT_THROW(IndexEnvelope::fromJson(jsonParse(R"({"encrypted":true,"crypto":{"salt":"AAAA","iterations":1,"check":"AAAA"},"data":"%%%%"})")),
                 FormatError);
    EXPECT_THROW(IndexEnvelope::fromJson(jsonParse(R"({"encrypted":true,"data":"AAAA"})")), TypeError);
}

class DriveKeyStoreTest : public ::testing::Test {
protected:
    // The test keeps its own pointer so that it can look at the stored text and switch failures on
    // behind the key store's back.
    std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
    SecureDriveKeyStore keys{-1001234567890, secure};
};

TEST_F(DriveKeyStoreTest, KeepsTheKeyAsBase64UnderTheChatEntry) {
    // A chat without an entry gives no key and no error.
    EXPECT_EQ(runSync(keys.read()), std::nullopt);
    runSync(keys.write(byteRange(0, 32)));
    EXPECT_EQ(secure->value("drive_key_-1001234567890"), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    EXPECT_EQ(runSync(keys.read()), byteRange(0, 32));
    runSync(keys.clear());
    EXPECT_FALSE(secure->contains("drive_key_-1001234567890"));
    EXPECT_EQ(runSync(keys.read()), std::nullopt);
}

TEST_F(DriveKeyStoreTest, ReadGivesNoneForBadTextAndFailuresWritesRaise) {
    // Blanks, a missing padding sign and letters outside the alphabet. Qt's default decoding skips
    // invalid characters and would turn "AAEC AwQF" into six bytes, so the text has to be checked
    // strictly or a wrong key would come back.
    for (const char* bad : {"not base64", "AAECAwQ", "AAEC AwQF", "\u00e9\u00e9\u00e9\u00e9"}) {
        secure->setValue("drive_key_-1001234567890", QString::fromUtf8(bad));
        EXPECT_EQ(runSync(keys.read()), std::nullopt) << bad;
    }
    // A valid key is put back first, so the missing result below comes from the failing read and
    // not from bad text.
    secure->setValue("drive_key_-1001234567890", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    secure->setFailReads(true);
    EXPECT_EQ(runSync(keys.read()), std::nullopt);
    // Unlike a read, a failed write or removal must raise, or the caller would believe that the
    // key was kept or gone.
    secure->setFailWrites(true);
    EXPECT_THROW(runSync(keys.write(byteRange(0, 32))), SecureStoreException);
    secure->setFailRemoves(true);
    EXPECT_THROW(runSync(keys.clear()), SecureStoreException);
}

} // namespace
} // namespace kelpbox
