/*
 * Encodes schema constructors as wire bytes from tables read out of the two schema files. boxed()
 * checks the field names it is given, then write() lays the fields out in schema order and asks
 * minimalValue() for those without a value. For types it has no fixed bytes for, minimalValue()
 * turns to minimal(), which goes back to write(), so the three recurse until plain values are left
 * or kMaxDepth is passed.
 */
#include "support/schema_writer.h"

#include "support/tl_wire.h"

#include <bit>
#include <stdexcept>

namespace kelpbox::testing {

namespace {

// Stops a type whose smallest constructor needs the same type again. boxed() starts at depth 0 and
// its fields at 1, so a type at depth 6 is still written and one at 7 throws.
constexpr int kMaxDepth = 6;

// Bool and vectors have writers of their own and `true` never reaches the
// wire, so none of them is a constructor that minimal() may pick.
const std::set<std::string> kBuiltins = {"vector", "boolTrue", "boolFalse", "true"};

} // namespace

QByteArray i32(std::int32_t v) { return le32(static_cast<std::uint32_t>(v)); }

QByteArray i64(std::int64_t v) { return le64(static_cast<std::uint64_t>(v)); }

QByteArray f64(double v) { return le64(std::bit_cast<std::uint64_t>(v)); }

QByteArray bytes(const QByteArray& data) { return tlBytes(data); }

QByteArray str(const QString& text) { return tlBytes(text.toUtf8()); }

QByteArray boolean(bool v) { return tlBool(v); }

QByteArray vec(const QList<QByteArray>& elements) { return tlVector(elements); }

SchemaWriter::SchemaWriter() {
    const QString dir = QStringLiteral(KELPBOX_SCHEMA_DIR);
    for (const QString& file : {dir + QStringLiteral("/api.tl"), dir + QStringLiteral("/mtproto.tl")}) {
        for (SchemaCtor& c : readSchemaTypes(file)) {
            if (kBuiltins.count(c.name))
                continue;
            // The name is taken here, before c is moved from.
            byType_[c.type].push_back(c.name);
            ctors_[c.name] = std::move(c);
        }
    }
}

QByteArray SchemaWriter::boxed(const std::string& ctor, const FieldValues& values, Optional optional,
                               const std::set<std::string>& absent) const {
    const auto it = ctors_.find(ctor);
    if (it == ctors_.end())
        throw std::runtime_error("no constructor " + ctor);
    // A misspelt name would otherwise be dropped in silence, and the body would carry a minimal
    // value where the test meant its own.
    for (const auto& [name, value] : values) {
        bool known = false;
        for (const SchemaField& f : it->second.fields)
            known = known || f.name == name;
        if (!known)
            throw std::runtime_error(ctor + " has no field " + name);
    }
    return i32(std::int32_t(it->second.id)) + write(it->second, values, optional, absent, 0);
}

QByteArray SchemaWriter::write(const SchemaCtor& ctor, const FieldValues& values, Optional optional,
                               const std::set<std::string>& absent, int depth) const {
    // `absent` wins over a value in `values`, and a value over `optional`; a field without a flag
    // is written whatever the arguments say.
    auto present = [&](const SchemaField& f) {
        if (f.flagField < 0)
            return true;
        if (absent.count(f.name))
            return false;
        return values.count(f.name) > 0 || optional == Optional::Present;
    };
    QByteArray out;
    for (std::size_t i = 0; i < ctor.fields.size(); ++i) {
        const SchemaField& f = ctor.fields[i];
        if (f.type == "#") {
            std::uint32_t word = 0;
            // flagField is the index of the flags word that a field belongs to, so a constructor
            // with two such words fills each from its own fields. A present field with bit 3 adds
            // 8 to the word.
            for (const SchemaField& g : ctor.fields)
                if (g.flagField == static_cast<int>(i) && present(g))
                    word |= 1u << g.bit;
            out += le32(word);
        } else if (f.type == "true" || !present(f)) {
            continue;
        } else if (const auto v = values.find(f.name); v != values.end()) {
            out += v->second;
        } else {
            out += minimalValue(f.type, depth + 1);
        }
    }
    return out;
}

QByteArray SchemaWriter::minimalValue(const std::string& type, int depth) const {
    if (type == "int")
        return i32(0);
    if (type == "long" || type == "double")
        return i64(0);
    if (type == "string" || type == "bytes")
        return bytes({});
    if (type == "Bool")
        return boolean(false);
    if (type == "int128")
        return QByteArray(16, '\0');
    if (type == "int256")
        return QByteArray(32, '\0');
    if (!vectorElement(type).empty())
        return vec({});
    return minimal(type, depth);
}

QByteArray SchemaWriter::minimal(const std::string& type, int depth) const {
    if (depth > kMaxDepth)
        throw std::runtime_error("minimal " + type + " nests too deep");
    const auto it = byType_.find(type);
    if (it == byType_.end())
        throw std::runtime_error("no constructor of type " + type);
    const SchemaCtor* best = nullptr;
    for (const std::string& name : it->second) {
        const SchemaCtor& c = ctors_.at(name);
        // The strict comparison keeps the earlier constructor on a tie.
        if (!best || c.fields.size() < best->fields.size())
            best = &c;
    }
    // Optional::Absent goes down from here, so Optional::Present reaches the fields of the outer
    // constructor alone.
    return i32(std::int32_t(best->id)) + write(*best, {}, Optional::Absent, {}, depth);
}

} // namespace kelpbox::testing
