#pragma once

#include "korallo/tl/tl_values.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace korallo {

// TL writer. Byte arrays handed to writeBytes/writeRaw are kept by reference
// (implicit sharing) and copied once, in toBytes, so a 512 KiB file part is
// never copied twice.
class TlEncoder {
public:
    static constexpr std::uint32_t kBoolTrue = 0x997275b5;
    static constexpr std::uint32_t kBoolFalse = 0xbc799737;
    static constexpr std::uint32_t kVectorId = 0x1cb5c415;
    static constexpr qsizetype kMaxBytesLength = 16'777'215;

    void writeInt32(std::int32_t value);
    void writeUint32(std::uint32_t value);
    void writeInt64(std::int64_t value);
    void writeDouble(double value);
    void writeBool(bool value);
    // Fails with ArgumentError "TL bytes payload too large: n > 16777215".
    void writeString(const QString& text);
    void writeString(const TlString& text);
    void writeBytes(const QByteArray& bytes);
    void writeBytes(const TlBytes& bytes);
    void writeRaw(const QByteArray& bytes);

    // Everything written so far as one new array; the encoder keeps its contents.
    QByteArray toBytes() const;
    qsizetype size() const { return size_; }

private:
    void flushTail();
    void appendPadding(qsizetype count);

    QList<QByteArray> chunks_;
    QByteArray tail_;
    qsizetype size_ = 0;
};

} // namespace korallo
