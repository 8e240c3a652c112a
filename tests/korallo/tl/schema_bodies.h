#pragma once

// The registry's constructors as the tests see them: read from the schema
// files by the tests' own parser (support/tl_schema.h), with builders for
// wire bodies. Strings and byte strings are 3 bytes long, so no field
// ends in padding and a body cut by one byte always cuts into data.

#include "support/tl_schema.h"
#include "support/tl_wire.h"

#include <QByteArray>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelpbox::testing {

enum class FlagFill { None, All };

class SchemaBodies {
public:
    // Loads the 1,637 API constructors and the 30 registered service ones.
    SchemaBodies();

    const std::vector<SchemaCtor>& registry() const { return registry_; }
    const SchemaCtor* byName(const std::string& name) const;
    // First registered constructor of a schema type, in schema order.
    const SchemaCtor& firstOf(const std::string& type) const;
    // The naming rule: class of a constructor and of a type.
    static std::string className(const SchemaCtor& ctor);
    static std::string typeClassName(const std::string& type);

    // The fields of `ctor` (no id): flag words all zero or all ones,
    // `vectorLength` elements in every vector, nested objects minimal.
    QByteArray body(const SchemaCtor& ctor, FlagFill flags, int vectorLength = 0) const;
    // As above with the k-th flag word of the constructor set to words[k] (0 past the end).
    QByteArray body(const SchemaCtor& ctor, const std::vector<std::uint32_t>& words, int vectorLength = 0) const;
    // As body() with every flag set and one element per vector, except that
    // field `index` (boxed, or a vector of boxed) holds an object of another type.
    QByteArray bodyWithWrongType(const SchemaCtor& ctor, std::size_t index) const;
    // Whether the field holds boxed objects of a specific type (not Object).
    static bool holdsTypedObjects(const SchemaField& field);
    // Id and minimal body of the first constructor of `type`.
    QByteArray minimalBoxed(const std::string& type, int depth = 0) const;
    // A boxed object of some registered type other than `type`.
    QByteArray boxedOtherThan(const std::string& type) const;
    // The field's value as this builder writes it (for fields that are present).
    QByteArray value(const std::string& type, int depth, int vectorLength) const;

private:
    QByteArray fields(const SchemaCtor& ctor, const std::vector<std::uint32_t>& words, int depth,
                      int vectorLength, std::size_t wrongTypeAt = SIZE_MAX) const;

    std::vector<SchemaCtor> registry_;
    std::map<std::string, std::size_t> byName_;
    std::map<std::string, std::size_t> firstOfType_;
};

} // namespace kelpbox::testing
