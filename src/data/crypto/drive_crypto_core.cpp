/*
 * Holds the container format's arithmetic and per-segment sealing, along with the reading and
 * writing of a drive's key settings as JSON. A container is opened by computing its layout from
 * the total length and then opening each segment into its own slot of the output. Segments keeps
 * one keyed cipher and one nonce buffer per container, and rewrites the nonce's last four bytes
 * before each operation.
 */
#include "data/crypto/drive_crypto_core.h"

#include "base/errors.h"

#include <algorithm>
#include <utility>

namespace kelpbox {

// Qt alone would accept missing padding, so "QQ" is refused by its length while "QQ==" gives one
// byte. toLatin1 replaces characters it cannot hold, and comparing the round trip catches that.
// Empty text gives an empty array.
std::optional<QByteArray> decodeBase64Strict(const QString& text) {
    const QByteArray ascii = text.toLatin1();
    if (ascii.size() % 4 != 0 || QString::fromLatin1(ascii) != text)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::Base64Encoding |
                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

QByteArray jsonBase64(const Json& json, const char* key) {
    auto result = decodeBase64Strict(jsonString(json, key));
    if (!result)
        throw FormatError(QStringLiteral("Invalid Base64 text in \"%1\"").arg(QLatin1String(key)));
    return std::move(*result);
}

namespace kxe1 {

std::int64_t segmentCount(std::int64_t plainSize) {
    // Rounds up: 1,048,576 bytes make one segment and 1,048,577 make two. Zero bytes would make
    // none, so the minimum of one applies.
    return std::max<std::int64_t>(1, (plainSize + kSegmentSize - 1) / kSegmentSize);
}

std::int64_t sealedSize(std::int64_t plainSize) { return kHeaderSize + plainSize + kTagSize * segmentCount(plainSize); }

} // namespace kxe1

Json CryptoConfig::toJson() const {
    Json j = Json::object();
    j["kdf"] = "pbkdf2-sha256";
    j["salt"] = salt.toBase64().toStdString();
    j["iterations"] = iterations;
    j["check"] = check.toBase64().toStdString();
    return j;
}

const JsonShape& CryptoConfig::documentShape() {
    // Built once on first use. The keys and types must stay in step with what fromJson reads.
    static const JsonShape shape = JsonShape::record({{"salt", JsonShape::text(), JsonNeed::required},
                                                      {"iterations", JsonShape::integer(), JsonNeed::required},
                                                      {"check", JsonShape::text(), JsonNeed::required}});
    return shape;
}

CryptoConfig CryptoConfig::fromJson(const Json& json) {
    CryptoConfig c;
    c.salt = jsonBase64(json, "salt");
    // The range is not checked here; checkIterations does that before any key is derived.
    c.iterations = jsonInt(json, "iterations");
    c.check = jsonBase64(json, "check");
    return c;
}

} // namespace kelpbox

namespace kelpbox::kxe1 {

Segments::Segments(const QByteArray& key, const char* prefix) : gcm_(key) {
    std::memcpy(nonce_, prefix, kPrefixSize);
}

// `out` needs room for size + 16 bytes. Seal each index only once per container, or two plaintexts
// would share a nonce.
void Segments::seal(std::int64_t index, bool last, const std::uint8_t* plain, std::int64_t size, std::uint8_t* out) {
    setIndex(index, last);
    gcm_.seal(nonce_, plain, size, out, out + size);
}

std::int64_t Segments::open(std::int64_t index, bool last, const std::uint8_t* stored, std::int64_t storedSize,
                            std::uint8_t* out) {
    // Without this check the subtraction below would give a negative size.
    if (storedSize < kTagSize)
        throw DriveCryptoException(truncatedMessage());
    const std::int64_t size = storedSize - kTagSize;
    setIndex(index, last);
    // A wrong key, altered bytes, a moved segment and a wrong last flag all fail alike, since
    // index and flag are part of the nonce.
    if (!gcm_.open(nonce_, stored, size, stored + size, out))
        throw DriveCryptoException(damagedMessage());
    return size;
}

void Segments::setIndex(std::int64_t index, bool last) {
    // Bit 31 carries the last flag, so the index must fit in 31 bits. Index 1 as the last segment
    // gives the bytes 80 00 00 01 in hex.
    if (index < 0 || index > 0x7fffffff)
        throw RangeError(QStringLiteral("Container segment index out of range: %1").arg(index));
    // Nonce = prefix || BE32(index | last << 31).
    const std::uint32_t v = std::uint32_t(index) | (last ? 0x80000000u : 0u);
    nonce_[8] = std::uint8_t(v >> 24);
    nonce_[9] = std::uint8_t(v >> 16);
    nonce_[10] = std::uint8_t(v >> 8);
    nonce_[11] = std::uint8_t(v);
}

Layout containerLayout(const QByteArray& data) {
    if (data.size() == kHeaderSize && hasMagic(data.constData()))
        throw DriveCryptoException(truncatedMessage()); // a header with no segment
    if (data.size() < kHeaderSize + kTagSize || !hasMagic(data.constData()))
        throw DriveCryptoException(notContainerMessage());
    Layout layout;
    const std::int64_t body = data.size() - kHeaderSize;
    // Rounds up to whole stored segments. For 1,048,621 bytes the body is 1,048,609, giving two
    // segments, 17 stored bytes in the last and a plain size of 1,048,577.
    layout.count = (body + kStoredSegmentSize - 1) / kStoredSegmentSize;
    layout.lastStored = body - (layout.count - 1) * kStoredSegmentSize;
    // A last piece shorter than a tag counts as no plain bytes here; Segments::open then rejects
    // it as truncated.
    layout.plainSize = (layout.count - 1) * kSegmentSize + std::max<std::int64_t>(0, layout.lastStored - kTagSize);
    return layout;
}

void openSegment(Segments& segments, const Layout& layout, const QByteArray& data, std::int64_t index,
                 QByteArray& out) {
    const bool last = index == layout.count - 1;
    segments.open(index, last,
                  reinterpret_cast<const std::uint8_t*>(data.constData()) + kHeaderSize + index * kStoredSegmentSize,
                  last ? layout.lastStored : kStoredSegmentSize,
                  reinterpret_cast<std::uint8_t*>(out.data()) + index * kSegmentSize);
}

// If any segment fails, the exception discards `out`, so the caller never receives part of the
// data.
QByteArray openContainer(const QByteArray& key, const QByteArray& data) {
    const Layout layout = containerLayout(data);
    QByteArray out = largeByteArray(layout.plainSize);
    Segments segments(key, data.constData() + 4);
    for (std::int64_t i = 0; i < layout.count; ++i)
        openSegment(segments, layout, data, i, out);
    return out;
}

} // namespace kelpbox::kxe1
