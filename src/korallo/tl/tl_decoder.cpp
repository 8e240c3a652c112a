/*
 * Holds the out-of-line part of the TL reader: construction, bools, error texts and byte strings
 * that the inline fast path in readBytesView passes on. Reads check the remaining input before
 * touching it and advance a single position, so they must be called in wire order.
 */
#include "korallo/tl/tl_decoder.h"

#include "base/errors.h"

namespace korallo {

// data_ points into keep_, so keep_ has to be initialised first, which its place in the class
// ensures.
TlDecoder::TlDecoder(const QByteArray& data)
    : keep_(data), data_(keep_.constData()), size_(keep_.size()), ownsInput_(keep_.data_ptr().isMutable()) {}

TlDecoder::TlDecoder(QByteArrayView data) : data_(data.data()), size_(data.size()) {}

void TlDecoder::throwRange(qsizetype count) const {
    throw kelpbox::RangeError(QStringLiteral("Index out of range: %1 bytes wanted at position %2, %3 left")
                                  .arg(count)
                                  .arg(pos_)
                                  .arg(size_ - pos_));
}

bool TlDecoder::readBool() {
    const std::uint32_t id = readCrc();
    if (id == kBoolTrue)
        return true;
    if (id == kBoolFalse)
        return false;
    throw kelpbox::FormatError(QStringLiteral("Not a bool CRC: ") + crcHex(id));
}

qsizetype TlDecoder::readBytesHeader(qsizetype* headerLength) {
    need(1);
    const auto first = static_cast<std::uint8_t>(data_[pos_]);
    ++pos_;
    if (first != 254) {
        *headerLength = 1;
        return first;
    }
    need(3);
    const auto* p = reinterpret_cast<const std::uint8_t*>(data_ + pos_);
    pos_ += 3;
    *headerLength = 4;
    // The long form stores its length in three bytes, lowest first: 44, 1, 0 gives 44 + 256 = 300.
    return qsizetype(p[0]) | (qsizetype(p[1]) << 8) | (qsizetype(p[2]) << 16);
}

QByteArray TlDecoder::readBytes() {
    return readBytesView().toByteArray();
}

QByteArrayView TlDecoder::readLongBytesView() {
    qsizetype header = 0;
    const qsizetype length = readBytesHeader(&header);
    need(length);
    const char* bytes = data_ + pos_;
    // Pads header and data to a multiple of four: 4 + 301 leaves remainder 1, so 3 bytes follow.
    // The outer % 4 turns a padding of 4 into 0.
    pos_ += length + (4 - (header + length) % 4) % 4;
    return QByteArrayView(bytes, length);
}

QString TlDecoder::readString() {
    // fromUtf8 is the lenient pass: each malformed sequence becomes U+FFFD, and
    // valid input decodes exactly as a strict decoder would.
    return QString::fromUtf8(readBytesView());
}

QByteArray TlDecoder::readRawBytes(qsizetype count) {
    need(count);
    QByteArray out(data_ + pos_, count);
    pos_ += count;
    return out;
}

QByteArray TlDecoder::readRestOfMessage() {
    // Unchecked padding can leave the position beyond the end, hence >= rather than ==.
    if (pos_ >= size_)
        return QByteArray();
    QByteArray out(data_ + pos_, size_ - pos_);
    pos_ = size_;
    return out;
}

} // namespace korallo
