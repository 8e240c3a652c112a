// libFuzzer target: the in-memory container reader, over containers the
// harness seals itself so that a run gets past the tags. The input is
//   key (32 bytes) | body length (3 bytes, little-endian) | faults (1 byte) |
//   header (12 bytes: magic and nonce prefix) | bytes that fill the body, repeated
// (what is missing reads as zeros). The body is cut into stored segments as the
// reader cuts it and each is sealed in place with the key, as the writer seals,
// unless a fault bit says otherwise. A container sealed as the writer seals
// opens to exactly what was sealed; every other container is refused with
// DriveCryptoException, and nothing else may be thrown.

#include "data/crypto/drive_crypto_core.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace kelpbox;

namespace {

// Up to three full segments and a fourth that is shorter than a tag or holds a little.
constexpr std::int64_t kLongestBody = 3 * kxe1::kStoredSegmentSize + 2 * kxe1::kTagSize;

enum Fault : std::uint8_t {
    lastSealedAsInner = 1,  // the last segment without its flag
    innerSealedAsLast = 2,  // the first of two or more with the last one's flag
    firstTwoSwapped = 4,    // sealed in order, then stored the other way round
    otherPrefix = 8,        // sealed under a prefix the header does not hold
    otherKey = 16,          // sealed under another key
    byteFlipped = 32,       // one stored byte changed after sealing
    byteCut = 64,           // the last stored byte gone after sealing
};

void fail(const char* what) {
    std::fprintf(stderr, "kxe1_fuzz: %s\n", what);
    __builtin_trap();
}

std::uint8_t* writable(QByteArray& bytes, std::int64_t at) { return reinterpret_cast<std::uint8_t*>(bytes.data()) + at; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kFixed = 32 + 3 + 1 + kxe1::kHeaderSize;
    if (size < kFixed)
        return 0;
    QByteArray key(reinterpret_cast<const char*>(data), 32);
    const std::int64_t bodySize = (std::int64_t(data[32]) | std::int64_t(data[33]) << 8 |
                                   std::int64_t(data[34]) << 16) % (kLongestBody + 1);
    const std::uint8_t faults = data[35];
    const char* header = reinterpret_cast<const char*>(data + 36);
    const std::uint8_t* fill = data + kFixed;
    const std::size_t fillSize = size - kFixed;

    QByteArray container(kxe1::kHeaderSize + bodySize, '\0');
    std::memcpy(container.data(), header, kxe1::kHeaderSize);
    if (fillSize > 0)
        for (std::int64_t at = 0; at < bodySize; at += std::int64_t(fillSize))
            std::memcpy(writable(container, kxe1::kHeaderSize + at), fill,
                        std::size_t(std::min<std::int64_t>(std::int64_t(fillSize), bodySize - at)));

    // The segments as the body holds them: full stored segments, then the rest.
    const std::int64_t count = std::max<std::int64_t>(1, (bodySize + kxe1::kStoredSegmentSize - 1) /
                                                             kxe1::kStoredSegmentSize);
    const std::int64_t lastStored = bodySize - (count - 1) * kxe1::kStoredSegmentSize;
    const bool hasRoom = lastStored >= kxe1::kTagSize;
    QByteArray plain;
    bool sealedAsWriter = std::memcmp(header, kxe1::kMagic, 4) == 0 && hasRoom;
    if (hasRoom) {
        QByteArray sealingKey = key;
        QByteArray prefix(header + 4, kxe1::kPrefixSize);
        if (faults & otherKey)
            sealingKey[0] = char(sealingKey[0] ^ 1);
        if (faults & otherPrefix)
            prefix[0] = char(prefix[0] ^ 1);
        sealedAsWriter = sealedAsWriter && !(faults & (otherKey | otherPrefix));
        kxe1::Segments segments(sealingKey, prefix.constData());
        for (std::int64_t i = 0; i < count; ++i) {
            const bool last = i == count - 1;
            bool flag = last;
            if (last && (faults & lastSealedAsInner))
                flag = false;
            if (i == 0 && count > 1 && (faults & innerSealedAsLast))
                flag = true;
            sealedAsWriter = sealedAsWriter && flag == last;
            const std::int64_t at = kxe1::kHeaderSize + i * kxe1::kStoredSegmentSize;
            const std::int64_t length = (last ? lastStored : kxe1::kStoredSegmentSize) - kxe1::kTagSize;
            plain.append(container.constData() + at, length);
            std::uint8_t* stored = writable(container, at);
            segments.seal(i, flag, stored, length, stored);
        }
        if (count > 1 && (faults & firstTwoSwapped)) {
            // Both full segments: the first of several always is, and the second is when a third follows.
            const QByteArray first = container.mid(kxe1::kHeaderSize, kxe1::kStoredSegmentSize);
            const QByteArray second = container.mid(kxe1::kHeaderSize + kxe1::kStoredSegmentSize,
                                                    count > 2 ? kxe1::kStoredSegmentSize : lastStored);
            if (second.size() == first.size()) {
                container.replace(kxe1::kHeaderSize, first.size(), second);
                container.replace(kxe1::kHeaderSize + kxe1::kStoredSegmentSize, second.size(), first);
                sealedAsWriter = false;
            }
        }
    }
    if ((faults & byteFlipped) && bodySize > 0) {
        const qsizetype at = qsizetype(kxe1::kHeaderSize + std::int64_t(faults) * 7919 % bodySize);
        container[at] = char(container[at] ^ 0x80);
        sealedAsWriter = false;
    }
    if ((faults & byteCut) && bodySize > 0) {
        container.chop(1);
        sealedAsWriter = false;
    }

    try {
        const QByteArray opened = kxe1::openContainer(key, container);
        if (!sealedAsWriter)
            fail("a container the writer did not seal opened");
        if (opened != plain)
            fail("a container opened to other bytes than were sealed");
    } catch (const DriveCryptoException&) {
        if (sealedAsWriter)
            fail("a container sealed as the writer seals was refused");
    }
    return 0;
}
