#pragma once

// The TL schema as the generator sees it: constructors with their fields,
// parsed from the schema text, and the naming rule for classes and members.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tlgen {

struct GenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Kind { Flags, True, Int, Long, Double, String, Bytes, Bool, Int128, Int256, Boxed, Vector };

struct TypeRef {
    Kind kind = Kind::Int;
    std::string boxed;                 // schema type name, for Boxed
    std::shared_ptr<TypeRef> element;  // for Vector
};

struct Field {
    std::string name;
    TypeRef type;
    std::optional<std::size_t> flagField;  // index of the `#` field that guards it
    unsigned bit = 0;
};

struct Constructor {
    std::string name;  // schema name, e.g. messages.dhConfig
    std::uint32_t id = 0;
    std::string type;  // schema type name, e.g. messages.DhConfig
    std::vector<Field> fields;
    bool function = false;
    bool service = false;
    std::string source;  // file:line, for messages
};

// Parses one schema file. `commentNames` lists constructors that the file
// keeps only on comment lines and that should be read all the same ("*": all).
std::vector<Constructor> parseSchema(const std::string& path, const std::vector<std::string>& commentNames);

// "messages.sponsoredMessages" -> "MessagesSponsoredMessages"
std::string pascalName(const std::string& schemaName);
// "ttl_seconds" -> "ttlSeconds"
std::string camelName(const std::string& fieldName);

} // namespace tlgen
