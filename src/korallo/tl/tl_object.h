#pragma once

#include <QList>

#include <cstdint>
#include <memory>

namespace korallo {

class TlEncoder;
class TlDecoder;

// Base of every TL class: abstract type classes, constructor classes,
// requests and the two result wrappers. Decoded objects are immutable and
// shared (`TlObjectPtr`).
class TlObject {
public:
    virtual ~TlObject() = default;

    // Writes the boxed form: constructor id, then the fields. Classes that are
    // only ever received fail with UnsupportedError.
    virtual void encode(TlEncoder& encoder) const;
    // 0 for the wrappers, which are not constructors.
    virtual std::uint32_t constructorId() const = 0;
    // The class name, e.g. "UpdatesTooLong" (used in log lines).
    virtual const char* className() const = 0;

protected:
    TlObject() = default;
    TlObject(const TlObject&) = default;
    TlObject& operator=(const TlObject&) = default;
};

using TlObjectPtr = std::shared_ptr<const TlObject>;

// The result of a request answered with boolTrue or boolFalse.
class BoolValue final : public TlObject {
public:
    explicit BoolValue(bool value) : value(value) {}
    std::uint32_t constructorId() const override { return 0; }
    const char* className() const override { return "BoolValue"; }

    const bool value;
};

// The result of a request answered with a vector of objects.
class VectorResult final : public TlObject {
public:
    explicit VectorResult(QList<TlObjectPtr> items) : items(std::move(items)) {}
    std::uint32_t constructorId() const override { return 0; }
    const char* className() const override { return "VectorResult"; }

    const QList<TlObjectPtr> items;
};

// Reads one boxed object: its constructor id, then its fields through the
// class's decode. Fails with FormatError "Unknown TL object CRC: 0x<id>" for
// an id with no class (the 4 id bytes stay consumed). Defined by the registry.
TlObjectPtr decodeObject(TlDecoder& decoder);

} // namespace korallo
