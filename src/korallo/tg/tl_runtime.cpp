#include "korallo/tg/tl_runtime.h"

#include "base/errors.h"

#include <cstddef>


namespace korallo {

// Counts nesting on the decoder itself, so that decodeObject stays stateless.
class TlDepthGuard {
public:
    explicit TlDepthGuard(TlDecoder& decoder) : decoder_(decoder) {
        if (++decoder_.depth_ > tg::kMaxNesting) {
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

[[noreturn]] void throwWrongType(std::uint16_t expected, const tg::CtorEntry& got) {
    throw kelpbox::TypeError(QStringLiteral("TL type mismatch: expected %1, got %2")
                                 .arg(QLatin1String(tg::typeName(expected)), QLatin1String(got.className)));
}

const tg::CtorEntry& lookup(std::uint32_t id) {
    const tg::CtorEntry* entry = tg::findCtor(id);
    if (!entry)
        throwUnknown(id);
    return *entry;
}

void checkType(std::uint16_t expected, const tg::CtorEntry& entry) {
    if (expected != entry.type && expected != tg::kObjectType)
        throwWrongType(expected, entry);
}

// Bytes that one element of the kind takes at the least.
qsizetype minimumSize(tg::FieldOp op) {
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
    TlArenaScope arena(decoder);
    TlDepthGuard depth(decoder);
    return lookup(decoder.readCrc()).decode(decoder);
}

namespace tg {

namespace {

struct FieldlessBox {
    alignas(std::max_align_t) unsigned char storage[kFieldlessSize];
    const TlObject* object = nullptr;

    FieldlessBox() = default;
    FieldlessBox(const FieldlessBox&) = delete;
    FieldlessBox& operator=(const FieldlessBox&) = delete;
    ~FieldlessBox() {
        if (object)
            object->~TlObject();
    }
};

} // namespace

TlObjectPtr makeFieldless(TlDecoder& decoder, ConstructFn construct) {
    TlArenaScope arena(decoder);
    auto box = std::allocate_shared<FieldlessBox>(TlArenaAllocator<FieldlessBox>(decoder.arena()));
    box->object = construct(box->storage);
    return TlObjectPtr(box, box->object);
}

const CtorEntry* findCtor(std::uint32_t id) {
    constexpr std::uint32_t mask = (1u << kCtorSlotBits) - 1;
    for (std::uint32_t slot = ctorSlot(id);; slot = (slot + 1) & mask) {
        const std::uint16_t index = kCtorSlots[slot];
        if (index == 0)
            return nullptr;
        if (kCtorEntries[index - 1].id == id)
            return &kCtorEntries[index - 1];
    }
}

const char* typeName(std::uint16_t type) {
    return type < kTypeCount ? kTypeNames[type] : "?";
}

std::uint32_t readVectorHeader(TlDecoder& decoder, qsizetype minSize) {
    decoder.readUint32();
    const std::uint32_t count = decoder.readUint32();
    if (qsizetype(count) > decoder.remaining() / minSize)
        decoder.skipRaw(qsizetype(count) * minSize); // fails as input that ends early
    return count;
}

void skipFields(TlDecoder& d, const FieldStep* steps, std::size_t count) {
    // words[0] stands for "unconditional" (bit 0 always set); flag words follow.
    std::uint32_t words[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    unsigned wordCount = 0;
    for (const FieldStep* s = steps; s != steps + count; ++s) {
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
        d.skipRaw(qsizetype(n) * size);
        break;
    }
}

void skipBoxed(TlDecoder& decoder, std::uint16_t type) {
    TlDepthGuard depth(decoder);
    const CtorEntry& entry = lookup(decoder.readCrc());
    skipFields(decoder, entry.steps, entry.stepCount);
    checkType(type, entry);
}

TlObjectPtr decodeBoxed(TlDecoder& decoder, std::uint16_t type) {
    TlArenaScope arena(decoder);
    TlDepthGuard depth(decoder);
    const CtorEntry& entry = lookup(decoder.readCrc());
    TlObjectPtr object = entry.decode(decoder);
    checkType(type, entry);
    return object;
}

} // namespace tg
} // namespace korallo
