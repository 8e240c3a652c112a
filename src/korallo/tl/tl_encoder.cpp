/*
 * Serialises TL values into a run of little-endian bytes. Small writes collect in tail_, while a
 * long array first pushes tail_ onto chunks_ and then goes there itself, so the output is chunks_
 * in order followed by tail_. size_ has to equal the bytes held in both, because toBytes sizes its
 * buffer from it.
 */
#include "korallo/tl/tl_encoder.h"

#include "base/errors.h"

#include <QtEndian>

#include <bit>
#include <cstring>

namespace korallo {

namespace {

// Arrays at least this long are kept by reference; shorter ones are cheaper to copy.
constexpr qsizetype kShareThreshold = 256;

template <typename T>
void appendLittleEndian(QByteArray& out, T value) {
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

} // namespace

void TlEncoder::writeInt32(std::int32_t value) {
    appendLittleEndian(tail_, value);
    size_ += 4;
}

void TlEncoder::writeUint32(std::uint32_t value) {
    appendLittleEndian(tail_, value);
    size_ += 4;
}

void TlEncoder::writeInt64(std::int64_t value) {
    appendLittleEndian(tail_, value);
    size_ += 8;
}

void TlEncoder::writeDouble(double value) {
    appendLittleEndian(tail_, std::bit_cast<std::uint64_t>(value));
    size_ += 8;
}

void TlEncoder::writeBool(bool value) {
    writeUint32(value ? kBoolTrue : kBoolFalse);
}

void TlEncoder::writeString(const QString& text) {
    writeBytes(text.toUtf8());
}

void TlEncoder::writeString(const TlString& text) {
    writeBytes(text.toUtf8());
}

void TlEncoder::writeBytes(const TlBytes& bytes) {
    writeBytes(bytes.toByteArray());
}

void TlEncoder::writeBytes(const QByteArray& bytes) {
    const qsizetype n = bytes.size();
    if (n == 0) {
        writeUint32(0);
        return;
    }
    if (n > kMaxBytesLength) {
        throw kelpbox::ArgumentError(QStringLiteral("TL bytes payload too large: %1 > 16777215").arg(n));
    }
    // Short lengths take one byte; longer ones take the marker 0xfe and three length bytes, which
    // the little-endian word puts in that order. Padding rounds header and data up to a multiple
    // of 4: 5 bytes need 2 zeros (1 + 5 = 6), and 254 bytes also need 2 (4 + 254 = 258).
    qsizetype header = 1;
    if (n >= 254) {
        writeUint32((static_cast<std::uint32_t>(n) << 8) | 0xfe);
        header = 4;
    } else {
        tail_.append(static_cast<char>(n));
        size_ += 1;
    }
    writeRaw(bytes);
    appendPadding((4 - (header + n) % 4) % 4);
}

void TlEncoder::writeRaw(const QByteArray& bytes) {
    if (bytes.size() >= kShareThreshold) {
        // The tail holds earlier bytes, so it must enter chunks_ before this array does.
        flushTail();
        chunks_.append(bytes);
    } else {
        tail_.append(bytes);
    }
    size_ += bytes.size();
}

void TlEncoder::appendPadding(qsizetype count) {
    if (count > 0) {
        tail_.append(count, '\0');
        size_ += count;
    }
}

void TlEncoder::flushTail() {
    if (!tail_.isEmpty()) {
        chunks_.append(tail_);
        tail_ = QByteArray();
    }
}

QByteArray TlEncoder::toBytes() const {
    if (chunks_.isEmpty())
        return QByteArray(tail_.constData(), tail_.size());
    // Left uninitialised because the copies below fill all size_ bytes.
    QByteArray out(size_, Qt::Uninitialized);
    char* p = out.data();
    for (const QByteArray& chunk : chunks_) {
        std::memcpy(p, chunk.constData(), static_cast<size_t>(chunk.size()));
        p += chunk.size();
    }
    std::memcpy(p, tail_.constData(), static_cast<size_t>(tail_.size()));
    return out;
}

} // namespace korallo
