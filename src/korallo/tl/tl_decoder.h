#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtEndian>

#include <bit>
#include <cstdint>
#include <cstring>

namespace korallo {

class TlArena;

// A constructor id as error texts show it: "0x" and lower-case hex.
inline QString crcHex(std::uint32_t id) { return QStringLiteral("0x") + QString::number(id, 16); }

// TL reader over a view of exactly the bytes it was given; nothing is copied
// at construction. Fixed-size reads check the end first and throw RangeError
// without moving. readBytes skips its padding unchecked, so after a padded
// value that runs past the end `remaining()` is negative and the next read fails.
class TlDecoder {
public:
    static constexpr std::uint32_t kBoolTrue = 0x997275b5;
    static constexpr std::uint32_t kBoolFalse = 0xbc799737;

    // Shares the array (a reference count, not a copy), so a temporary is safe.
    explicit TlDecoder(const QByteArray& data);
    // A view the caller keeps alive, e.g. a sub-range of a larger buffer.
    explicit TlDecoder(QByteArrayView data);

    TlDecoder(const TlDecoder&) = delete;
    TlDecoder& operator=(const TlDecoder&) = delete;

    std::int32_t readInt32() { return static_cast<std::int32_t>(readUint32()); }
    std::uint32_t readUint32() {
        need(4);
        std::uint32_t v;
        std::memcpy(&v, data_ + pos_, 4);
        pos_ += 4;
        return fromLe(v);
    }
    std::uint32_t readCrc() { return readUint32(); }
    std::int64_t readInt64() {
        need(8);
        std::uint64_t v;
        std::memcpy(&v, data_ + pos_, 8);
        pos_ += 8;
        return static_cast<std::int64_t>(fromLe(v));
    }
    double readDouble() { return std::bit_cast<double>(static_cast<std::uint64_t>(readInt64())); }
    // Fails with FormatError "Not a bool CRC: 0x<id>".
    bool readBool();
    QByteArray readBytes();
    // The same value as readBytes, as a view of the input: valid while the input is.
    QByteArrayView readBytesView() {
        if (size_ - pos_ >= 1) {
            const auto length = static_cast<std::uint8_t>(data_[pos_]);
            if (length < 254 && size_ - pos_ > length) {
                const char* bytes = data_ + pos_ + 1;
                pos_ += (qsizetype(length) + 4) & ~qsizetype(3); // header, data and padding
                return QByteArrayView(bytes, length);
            }
        }
        return readLongBytesView();
    }
    // Malformed UTF-8 becomes U+FFFD; never fails for the encoding.
    QString readString();
    QByteArray readRawBytes(qsizetype count);
    QByteArray readRestOfMessage();

    // Advances past n bytes, checking the end first (for readers that drop values).
    void skipRaw(qsizetype count) {
        need(count);
        pos_ += count;
    }
    // Advances past one TL bytes/string value exactly as readBytes would, without copying.
    void skipBytes() { readBytesView(); }

    qsizetype remaining() const { return size_ - pos_; }
    qsizetype position() const { return pos_; }
    qsizetype size() const { return size_; }
    // Where the current decode builds its objects (see TlArenaScope); null outside one.
    TlArena* arena() const { return arena_; }
    // The input when the decoder shares an array that owns its bytes (not a
    // view or raw data of the caller's), so that decoded values may refer to it.
    const QByteArray* sharedInput() const { return ownsInput_ ? &keep_ : nullptr; }

private:
    friend class TlDepthGuard;
    friend class TlArenaScope;

    static std::uint32_t fromLe(std::uint32_t v) { return qFromLittleEndian(v); }
    static std::uint64_t fromLe(std::uint64_t v) { return qFromLittleEndian(v); }
    void need(qsizetype count) const {
        if (count < 0 || size_ - pos_ < count)
            throwRange(count);
    }
    qsizetype readBytesHeader(qsizetype* headerLength);
    QByteArrayView readLongBytesView();
    [[noreturn]] void throwRange(qsizetype count) const;

    QByteArray keep_;
    const char* data_;
    qsizetype size_;
    qsizetype pos_ = 0;
    int depth_ = 0;
    bool ownsInput_ = false;
    TlArena* arena_ = nullptr;
};

} // namespace korallo
