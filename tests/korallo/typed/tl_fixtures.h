#pragma once

// Byte fixtures for the typed TL tests, written by hand: hex text plus a
// test-side TL string writer that knows nothing of the encoder under test.

#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_encoder.h"
#include "korallo/tl/tl_object.h"

#include "support/hex.h"

#include <QByteArray>

namespace kelpbox::testing {


// TL bytes of a short value (under 254 bytes): length byte, data, zero padding.
inline QByteArray tlShort(const QByteArray& data) {
    QByteArray out;
    out.append(char(data.size()));
    out.append(data);
    while (out.size() % 4 != 0)
        out.append('\0');
    return out;
}

inline QByteArray encoded(const korallo::TlObject& object) {
    korallo::TlEncoder encoder;
    object.encode(encoder);
    return encoder.toBytes();
}

} // namespace kelpbox::testing
