#pragma once

// Support for the generated TL classes: the compact field programs that the
// catalogue decoders run, the registry table and the typed readers that the
// generated decode functions call. Only generated code and the registry use
// this header directly; everyone else goes through decodeObject.

#include "korallo/tl/tl_arena.h"
#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_object.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <new>

namespace korallo::tg {

// One step of a constructor's field program, in schema order.
enum class FieldOp : std::uint8_t {
    Flags,   // a `#` word, remembered for later conditions
    True,    // flags.N?true: nothing on the wire, so programs leave it out
    Int,
    Long,
    Double,
    String,
    Bytes,
    Bool,
    Int128,
    Int256,
    Boxed,   // `type` names the field's TL type
    Vector,  // `element` is one of the ops above, `type` its TL type when boxed
};

struct FieldStep {
    FieldOp op;
    FieldOp element;      // for Vector
    std::uint8_t word;    // 0: unconditional; k: bit `bit` of the k-th flag word read so far
    std::uint8_t bit;
    std::uint16_t type;   // TL type index for Boxed or a boxed Vector element
};

using DecodeFn = TlObjectPtr (*)(TlDecoder&);

// The generated registry. Field programs all live in kAllSteps; class names,
// needed only for error texts, apart from the slots, by constructor in id order.
extern const FieldStep kAllSteps[];
extern const char* const kCtorClassNames[];
extern const std::size_t kCtorCount;

// What decoding needs of a constructor, in one place: every object read
// looks one up, so one cache line per lookup rather than a chain of them.
struct CtorSlot {
    std::uint32_t id;
    std::uint16_t type;
    std::uint8_t stepCount;
    std::uint8_t fixedWords;  // fields of a fixed size only: their words, else 0
    std::uint32_t firstStep; // into kAllSteps
    std::uint32_t entry;     // into kCtorClassNames
    DecodeFn decode;         // null: an empty slot
};
// Open addressing over the ids, laid out by the generator with the same hash.
inline constexpr unsigned kCtorSlotBits = 13;
extern const CtorSlot kCtorSlots[];
inline constexpr std::uint32_t ctorSlot(std::uint32_t id) {
    return static_cast<std::uint32_t>(id * 2654435761u) >> (32 - kCtorSlotBits);
}
inline const CtorSlot* findSlot(std::uint32_t id) {
    constexpr std::uint32_t mask = (1u << kCtorSlotBits) - 1;
    for (std::uint32_t i = ctorSlot(id);; i = (i + 1) & mask) {
        const CtorSlot& slot = kCtorSlots[i];
        if (slot.id == id && slot.decode)
            return &slot;
        if (!slot.decode)
            return nullptr;
    }
}
// TL type class names, by type index.
extern const char* const kTypeNames[];
extern const std::size_t kTypeCount;
// Index of `Object`, the type whose fields accept any object.
extern const std::uint16_t kObjectType;

// Nested objects deeper than this fail with a FormatError rather than
// exhausting the stack (rich text and page blocks nest as deep as the data).
inline constexpr int kMaxNesting = 128;

const char* typeName(std::uint16_t type);

// Reads a constructor's fields in schema order and keeps none of them.
void skipFields(TlDecoder& decoder, const FieldStep* steps, std::size_t count);
// Reads a vector of the given element kind and keeps nothing.
void skipVector(TlDecoder& decoder, FieldOp element, std::uint16_t type);
// Reads one boxed object without materialising it, then checks its type.
void skipBoxed(TlDecoder& decoder, std::uint16_t type);
// Reads one boxed object through its class's decode, then checks its type.
TlObjectPtr decodeBoxed(TlDecoder& decoder, std::uint16_t type);

template <typename T>
std::shared_ptr<const T> decodeBoxedAs(TlDecoder& decoder, std::uint16_t type) {
    // The type index identifies T, and decodeBoxed has checked it.
    return std::static_pointer_cast<const T>(decodeBoxed(decoder, type));
}

// Vector header: the id (not compared) and the count, refused early when the
// remaining input cannot hold that many elements of at least `minSize` bytes.
inline std::uint32_t readVectorHeader(TlDecoder& decoder, qsizetype minSize) {
    decoder.readUint32();
    const std::uint32_t count = decoder.readUint32();
    if (qsizetype(count) > decoder.remaining() / minSize)
        decoder.skipRaw(qsizetype(count) * minSize); // fails as input that ends early
    return count;
}

// A kept string or bytes field, held by the decode's arena; the caller
// holds a TlArenaScope on the decoder.
inline TlString readKeptText(TlDecoder& decoder) {
    const QByteArrayView v = decoder.readBytesView();
    return TlString::referTo(decoder.arena()->keep(v, decoder.sharedInput()), v.size());
}
inline TlBytes readKeptBytes(TlDecoder& decoder) {
    const QByteArrayView v = decoder.readBytesView();
    return TlBytes::referTo(decoder.arena()->keep(v, decoder.sharedInput()), v.size());
}

// An object that keeps no field has no state, so all decodes of its class
// share one instance, never destroyed, under an empty owner: handing it out
// allocates, counts and frees nothing.
inline TlObjectPtr fieldless(const TlObject* instance) {
    return TlObjectPtr(TlObjectPtr(), instance);
}

// A new object of a class with fields, in the decode's arena; the caller
// holds a TlArenaScope on the decoder.
template <typename T>
std::shared_ptr<T> makeObject(TlDecoder& decoder) {
    return std::allocate_shared<T>(TlArenaAllocator<T>(decoder.arena()));
}

} // namespace korallo::tg
