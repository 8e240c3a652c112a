#pragma once

// Byte fixtures for the typed TL tests, written by hand: hex text and the
// test-side TL wire writers, which know nothing of the encoder under test.

#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_encoder.h"
#include "korallo/tl/tl_object.h"

#include "support/hex.h"
#include "support/tl_wire.h"

#include <QByteArray>

namespace kelpbox::testing {

inline QByteArray encoded(const korallo::TlObject& object) {
    korallo::TlEncoder encoder;
    object.encode(encoder);
    return encoder.toBytes();
}

} // namespace kelpbox::testing
