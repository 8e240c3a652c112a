#pragma once

// Builds wire bodies of schema constructors for the kept-field tests, from
// the schema files and nothing of the code under test: the fields that a
// test names are written with its values; every other field gets a minimal
// value, and optional fields are all present or all absent.

#include "support/tl_schema.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kelpbox::testing {

// Field name -> the field's value in wire form (see the helpers below). A
// flags.N?true field named here is set; its value is ignored.
using FieldValues = std::map<std::string, QByteArray>;

enum class Optional { Absent, Present };

class SchemaWriter {
public:
    SchemaWriter();

    // Constructor id and fields. Fields named in `absent` are left out even
    // when `optional` is Present.
    QByteArray boxed(const std::string& ctor, const FieldValues& values = {}, Optional optional = Optional::Absent,
                     const std::set<std::string>& absent = {}) const;
    // The first constructor of a type with the fewest fields, minimal.
    QByteArray minimal(const std::string& type, int depth = 0) const;

private:
    QByteArray write(const SchemaCtor& ctor, const FieldValues& values, Optional optional,
                     const std::set<std::string>& absent, int depth) const;
    QByteArray minimalValue(const std::string& type, int depth) const;

    std::map<std::string, SchemaCtor> ctors_;
    std::map<std::string, std::vector<std::string>> byType_; // in schema order
};

QByteArray i32(std::int32_t v);
QByteArray i64(std::int64_t v);
QByteArray f64(double v);
QByteArray str(const QString& text);
QByteArray bytes(const QByteArray& data);
QByteArray boolean(bool v);
QByteArray vec(const QList<QByteArray>& elements);
inline QByteArray set() { return {}; }

} // namespace kelpbox::testing
