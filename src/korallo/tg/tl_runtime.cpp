/*
 * Reads TL objects in two ways: decodeBoxed builds the object through its class's decode function,
 * while skipBoxed moves past it and keeps nothing. Both read the constructor id, find its slot in
 * the registry, consume the fields and compare the type only afterwards, so broken fields are
 * reported before a type mismatch. Skipping recurses through skipFields, skipVector and skipBoxed.
 * The nesting count lives in the decoder, so both ways draw on the same limit.
 */
#include "korallo/tg/tl_runtime.h"

#include "base/errors.h"

#include <cstddef>


namespace korallo {

// Counts nesting on the decoder itself, so that decodeObject stays stateless.
class TlDepthGuard {
public:
    explicit TlDepthGuard(TlDecoder& decoder) : decoder_(decoder) {
        if (++decoder_.depth_ > tg::kMaxNesting) {
            // A constructor that throws never gets its destructor run, so the count is taken back
            // here; otherwise it would stay one too high. With the limit at 128, entering level
            // 129 throws.
            --decoder_.depth_;
            throw kelpbox::FormatError(
                QStringLiteral("TL object nested deeper than %1 levels").arg(tg::kMaxNesting));
        }
    }
    ~TlDepthGuard() { --decoder_.depth_; }
    TlDepthGuard(const TlDepthGuard&) = delete;
    TlDepthGuard& operator=(const TlDepthGuard&) = delete;

private:
    TlDecoder& decoder_;
};

namespace {

[[noreturn]] void throwUnknown(std::uint32_t id) {
    throw kelpbox::FormatError(QStringLiteral("Unknown TL object CRC: ") + crcHex(id));
}

[[noreturn]] void throwWrongType(std::uint16_t expected, const tg::CtorSlot& got) {
    throw kelpbox::TypeError(
        QStringLiteral("TL type mismatch: expected %1, got %2")
            .arg(QLatin1String(tg::typeName(expected)), QLatin1String(tg::kCtorClassNames[got.entry])));
}

const tg::CtorSlot& lookup(std::uint32_t id) {
    const tg::CtorSlot* slot = tg::findSlot(id);
    if (!slot)
        throwUnknown(id);
    return *slot;
}

// An expected type of Object accepts every constructor; otherwise the two indexes must be equal.
void checkType(std::uint16_t expected, const tg::CtorSlot& slot) {
    if (expected != slot.type && expected != tg::kObjectType)
        throwWrongType(expected, slot);
}

// Bytes that one element of the kind takes at the least.
qsizetype minimumSize(tg::FieldOp op) {
    // Bounds a vector's count before its elements are read, so a size set too large would refuse
    // valid input. Strings and bytes fall under 4 because the length byte is padded to a full
    // word, boxed objects because of their id.
    switch (op) {
    case tg::FieldOp::Long:
    case tg::FieldOp::Double:
        return 8;
    case tg::FieldOp::Int128:
        return 16;
    case tg::FieldOp::Int256:
        return 32;
    default:
        return 4;
    }
}

void skipValue(TlDecoder& d, tg::FieldOp op, std::uint16_t type) {
    switch (op) {
    case tg::FieldOp::Flags:
    case tg::FieldOp::Int:
        d.skipRaw(4);
        break;
    case tg::FieldOp::True:
        break;
    case tg::FieldOp::Long:
    case tg::FieldOp::Double:
        d.skipRaw(8);
        break;
    case tg::FieldOp::String:
    case tg::FieldOp::Bytes:
        d.skipBytes();
        break;
    case tg::FieldOp::Bool:
        // Read rather than skipped as four bytes, so that an id that is neither bool value still
        // fails.
        d.readBool();
        break;
    case tg::FieldOp::Int128:
        d.skipRaw(16);
        break;
    case tg::FieldOp::Int256:
        d.skipRaw(32);
        break;
    case tg::FieldOp::Boxed:
        tg::skipBoxed(d, type);
        break;
    case tg::FieldOp::Vector:
        // The generator never emits vectors of vectors.
        break;
    }
}

} // namespace

TlObjectPtr decodeObject(TlDecoder& decoder) {
    return tg::decodeBoxed(decoder, tg::kObjectType);
}

namespace tg {

const char* typeName(std::uint16_t type) {
    return type < kTypeCount ? kTypeNames[type] : "?";
}

void skipFields(TlDecoder& d, const FieldStep* steps, std::size_t count) {
    // words[0] stands for "unconditional" (bit 0 always set); flag words follow.
    std::uint32_t words[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    unsigned wordCount = 0;
    for (const FieldStep* s = steps; s != steps + count; ++s) {
        // A step with word 1 and bit 3 runs only if the first flags word has bit 3 set: for 8, (8
        // >> 3) & 1 is 1. Unconditional steps use word 0 and bit 0. A Flags step must therefore
        // come before the steps that test its word.
        if (!((words[s->word & 7u] >> s->bit) & 1u))
            continue;
        switch (s->op) {
        case FieldOp::Flags: {
            const std::uint32_t w = d.readUint32();
            if (wordCount < 4)
                words[++wordCount] = w;
            break;
        }
        case FieldOp::Vector:
            skipVector(d, s->element, s->type);
            break;
        default:
            skipValue(d, s->op, s->type);
            break;
        }
    }
}

void skipVector(TlDecoder& d, FieldOp element, std::uint16_t type) {
    const qsizetype size = minimumSize(element);
    const std::uint32_t n = readVectorHeader(d, size);
    switch (element) {
    case FieldOp::Boxed:
        for (std::uint32_t i = 0; i < n; ++i)
            skipBoxed(d, type);
        break;
    case FieldOp::String:
    case FieldOp::Bytes:
        for (std::uint32_t i = 0; i < n; ++i)
            d.skipBytes();
        break;
    case FieldOp::Bool:
        for (std::uint32_t i = 0; i < n; ++i)
            d.readBool();
        break;
    default:
        // Elements of a fixed size go in one move: 3 longs skip 24 bytes.
        d.skipRaw(qsizetype(n) * size);
        break;
    }
}

void skipBoxed(TlDecoder& decoder, std::uint16_t type) {
    TlDepthGuard depth(decoder);
    const CtorSlot& entry = lookup(decoder.readCrc());
    // Input cut short goes through the fields, so that it fails where they do.
    if (entry.fixedWords != 0 && decoder.remaining() >= qsizetype(entry.fixedWords) * 4)
        decoder.skipRaw(qsizetype(entry.fixedWords) * 4);
    else
        skipFields(decoder, kAllSteps + entry.firstStep, entry.stepCount);
    checkType(type, entry);
}

TlObjectPtr decodeBoxed(TlDecoder& decoder, std::uint16_t type) {
    // The outermost call opens the arena that makeObject and the kept text and bytes need, and
    // closes it on return or exception; nested calls share it.
    TlArenaScope arena(decoder);
    TlDepthGuard depth(decoder);
    const CtorSlot& entry = lookup(decoder.readCrc());
    TlObjectPtr object = entry.decode(decoder);
    checkType(type, entry);
    return object;
}

} // namespace tg
} // namespace korallo
