// libFuzzer target: decodeObject over arbitrary bytes. Every failure must be
// one of the decoder's own exceptions; anything else (a crash, a leak, a
// bad_alloc from a reservation the input could not back) is a finding.

#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_object.h"

#include "base/errors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Odd sizes decode an array of their own, which kept values may refer to;
    // even ones the fuzzer's memory, which they must copy.
    const auto* chars = reinterpret_cast<const char*>(data);
    const QByteArray bytes = size % 2 ? QByteArray(chars, qsizetype(size))
                                      : QByteArray::fromRawData(chars, qsizetype(size));
    korallo::TlDecoder decoder(bytes);
    try {
        const korallo::TlObjectPtr object = korallo::decodeObject(decoder);
        if (!object || decoder.remaining() > qsizetype(size))
            __builtin_trap();
    } catch (const kelpbox::Exception&) {
    }
    return 0;
}
