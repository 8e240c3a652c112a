/*
 * Builds TL-encoded bytes without an encoder: le32 and le64 lay out little-endian words, and the
 * other helpers put their ids, counts and long lengths through le32.
 */
#pragma once

// TL wire forms written by hand, so that fixtures do not lean on the encoder
// under test.

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <cstdint>

namespace kelpbox::testing {

inline QByteArray le32(std::uint32_t v) {
    QByteArray out(4, '\0');
    qToLittleEndian(v, out.data());
    return out;
}

inline QByteArray le64(std::uint64_t v) {
    QByteArray out(8, '\0');
    qToLittleEndian(v, out.data());
    return out;
}

// The padding counts the length prefix too: 3 bytes fill one word exactly, 4 bytes take two.
inline QByteArray tlBytes(const QByteArray& content) {
    QByteArray out;
    if (content.size() < 254)
        out.append(static_cast<char>(content.size()));
    else
        out = le32((static_cast<std::uint32_t>(content.size()) << 8) | 0xfe);
    out.append(content);
    while (out.size() % 4 != 0)
        out.append('\0');
    return out;
}

inline QByteArray tlBool(bool v) { return le32(v ? 0x997275b5u : 0xbc799737u); }

// Elements must be encoded already; they are joined as they stand.
inline QByteArray tlVector(const QList<QByteArray>& elements) {
    QByteArray out = le32(0x1cb5c415u) + le32(static_cast<std::uint32_t>(elements.size()));
    for (const QByteArray& e : elements)
        out += e;
    return out;
}

} // namespace kelpbox::testing
