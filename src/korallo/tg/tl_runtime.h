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

struct CtorEntry {
    std::uint32_t id;
    std::uint16_t type;
    std::uint16_t stepCount;
    const FieldStep* steps;
    DecodeFn decode;
    const char* className;
};

// The generated registry: sorted by id. Field programs all live in kAllSteps.
extern const FieldStep kAllSteps[];
extern const CtorEntry kCtorEntries[];
extern const std::size_t kCtorEntryCount;
// Open-addressing index over kCtorEntries (entry index + 1, 0 = empty),
// built by the generator with the same hash.
inline constexpr unsigned kCtorSlotBits = 13;
extern const std::uint16_t kCtorSlots[];
inline constexpr std::uint32_t ctorSlot(std::uint32_t id) {
    return static_cast<std::uint32_t>(id * 2654435761u) >> (32 - kCtorSlotBits);
}
// TL type class names, by type index.
extern const char* const kTypeNames[];
extern const std::size_t kTypeCount;
// Index of `Object`, the type whose fields accept any object.
extern const std::uint16_t kObjectType;

// Nested objects deeper than this fail with a FormatError rather than
// exhausting the stack (rich text and page blocks nest as deep as the data).
inline constexpr int kMaxNesting = 128;

const CtorEntry* findCtor(std::uint32_t id);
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
std::uint32_t readVectorHeader(TlDecoder& decoder, qsizetype minSize);

// Builds a field-less object (a vtable pointer, nothing else) inside the
// shared_ptr's own block in the decode's arena, with one control block type
// for every class, so generated code instantiates no shared_ptr machinery
// per class. Destruction goes through the virtual destructor.
inline constexpr std::size_t kFieldlessSize = 16;
using ConstructFn = const TlObject* (*)(void* where);
TlObjectPtr makeFieldless(TlDecoder& decoder, ConstructFn construct);

// A new object of a class with fields, in the decode's arena; the caller
// holds a TlArenaScope on the decoder.
template <typename T>
std::shared_ptr<T> makeObject(TlDecoder& decoder) {
    return std::allocate_shared<T>(TlArenaAllocator<T>(decoder.arena()));
}

} // namespace korallo::tg
