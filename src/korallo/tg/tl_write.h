#pragma once

// Helpers for the generated encode of the constructor classes that the
// client writes (the input constructors).

#include "korallo/tl/tl_encoder.h"
#include "korallo/tl/tl_object.h"

#include <memory>

namespace korallo::tg::write {

inline void vectorHeader(TlEncoder& encoder, qsizetype count) {
    encoder.writeUint32(TlEncoder::kVectorId);
    encoder.writeInt32(static_cast<std::int32_t>(count));
}

[[noreturn]] void missingField(const char* what);
// Optional fields that share one flag bit are read together, so a value
// with only one of them would not read back.
[[noreturn]] void splitSharedBit(const char* what);

template <typename T>
const T& object(const std::shared_ptr<const T>& value, const char* what) {
    if (!value)
        missingField(what);
    return *value;
}

inline void sameBit(bool first, bool second, const char* what) {
    if (first != second)
        splitSharedBit(what);
}

} // namespace korallo::tg::write
