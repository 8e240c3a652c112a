#pragma once

// The schema files as the tests read them: a parser of their own, apart from
// the code generator, so that a generator that misreads the schema shows up
// as a mismatch instead of being checked against itself.

#include <QString>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kelpbox::testing {

struct SchemaField {
    std::string name;
    std::string type;    // after the condition: "int", "Vector<long>", "InputPeer", "true", "#"
    int flagField = -1;  // index of the guarding `#` field
    int bit = 0;
};

struct SchemaCtor {
    std::string name;
    std::uint32_t id = 0;
    std::string type;
    std::vector<SchemaField> fields;
};

// The constructors of the file's type sections, in file order; functions and
// the generic `vector` are left out. Names in `commented` are also read from
// "//name#..." lines, as some files keep hand-parsed constructors only there.
std::vector<SchemaCtor> readSchemaTypes(const QString& path, const std::set<std::string>& commented = {});

// "T" for "Vector<T>" and "vector<T>", empty for any other type.
std::string vectorElement(const std::string& type);

} // namespace kelpbox::testing
