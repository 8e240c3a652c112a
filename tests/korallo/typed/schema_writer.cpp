/*
 * Builds TL byte strings for the tests straight from the schema files. Free functions encode
 * single values; the writer parses both schemas once on construction, and after that its const
 * methods only look constructors up. A call to boxed writes the constructor id, then walks the
 * fields in schema order, taking the caller's bytes where given and otherwise the smallest value
 * the type allows, which may recurse into further constructors.
 */
#include "schema_writer.h"

#include <QtEndian>

#include <bit>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace kelpbox::testing {

namespace {

// Stops the recursion when a type's chosen constructor needs the same type again. Filled-in
// objects may nest six levels below the one asked for; the seventh throws.
constexpr int kMaxDepth = 6;

} // namespace

QByteArray i32(std::int32_t v) {
    QByteArray out(4, '\0');
    qToLittleEndian(v, out.data());
    return out;
}

QByteArray i64(std::int64_t v) {
    QByteArray out(8, '\0');
    qToLittleEndian(v, out.data());
    return out;
}

QByteArray f64(double v) { return i64(std::bit_cast<std::int64_t>(v)); }

// Up to 253 bytes take a one-byte length. From 254 on come 0xFE and the low three length bytes, so
// 300 gives FE 2C 01 00. Padding counts the prefix too: empty data becomes four zero bytes.
QByteArray bytes(const QByteArray& data) {
    QByteArray out;
    if (data.size() < 254) {
        out.append(char(data.size()));
    } else {
        out.append(char(0xFE));
        out.append(i32(std::int32_t(data.size())).left(3));
    }
    out.append(data);
    while (out.size() % 4 != 0)
        out.append('\0');
    return out;
}

QByteArray str(const QString& text) { return bytes(text.toUtf8()); }

QByteArray boolean(bool v) { return i32(std::int32_t(v ? 0x997275b5u : 0xbc799737u)); }

// Elements are joined as they are, so each must already be encoded; the count is of elements, not
// bytes.
QByteArray vec(const QList<QByteArray>& elements) {
    QByteArray out = i32(std::int32_t(0x1cb5c415u)) + i32(std::int32_t(elements.size()));
    for (const QByteArray& e : elements)
        out += e;
    return out;
}

SchemaWriter::SchemaWriter() {
    load(std::string(KELPBOX_SCHEMA_DIR) + "/api.tl");
    load(std::string(KELPBOX_SCHEMA_DIR) + "/mtproto.tl");
}

void SchemaWriter::load(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    // For example, "foo#1f flags:# title:flags.2?string = Foo;" gives id 31 and a field title of
    // type string, tied to bit 2 of flags. Lines that don't match are skipped.
    static const std::regex line(R"(^([\w.]+)#([0-9a-f]+)\s+(.*)=\s*([\w.<>]+)\s*;)");
    static const std::regex conditional(R"(^(\w+)\.(\d+)\?(.+)$)");
    std::string text;
    bool functions = false;
    while (std::getline(in, text)) {
        if (text.rfind("---functions---", 0) == 0)
            functions = true;
        if (text.rfind("---types---", 0) == 0)
            functions = false;
        std::smatch m;
        if (functions || !std::regex_search(text, m, line))
            continue;
        Ctor c;
        c.name = m[1];
        c.id = std::uint32_t(std::stoul(m[2], nullptr, 16));
        c.type = m[4];
        std::istringstream fields(m[3].str());
        std::string token;
        while (fields >> token) {
            if (token.front() == '{')
                continue;
            const auto colon = token.find(':');
            Field f;
            f.name = token.substr(0, colon);
            f.type = token.substr(colon + 1);
            std::smatch cm;
            if (std::regex_match(f.type, cm, conditional)) {
                f.flagWord = cm[1];
                f.bit = std::stoi(cm[2]);
                f.type = cm[3];
            }
            c.fields.push_back(f);
        }
        // These have no entry to look up: boolean and vec write their own ids, and a true field is
        // only a flag bit.
        if (c.name == "vector" || c.name == "boolTrue" || c.name == "boolFalse" || c.name == "true")
            continue;
        // Must come before the move below, which empties c.
        byType_[c.type].push_back(c.name);
        ctors_[c.name] = std::move(c);
    }
}

QByteArray SchemaWriter::boxed(const std::string& ctor, const FieldValues& values, Optional optional,
                               const std::set<std::string>& absent) const {
    const auto it = ctors_.find(ctor);
    if (it == ctors_.end())
        throw std::runtime_error("no constructor " + ctor);
    // A misspelt field name would otherwise be ignored and a default written in its place.
    for (const auto& [name, value] : values) {
        bool known = false;
        for (const Field& f : it->second.fields)
            known = known || f.name == name;
        if (!known)
            throw std::runtime_error(ctor + " has no field " + name);
    }
    return i32(std::int32_t(it->second.id)) + write(it->second, values, optional, absent, 0);
}

QByteArray SchemaWriter::write(const Ctor& ctor, const FieldValues& values, Optional optional,
                               const std::set<std::string>& absent, int depth) const {
    // Decides both the flag bits and the fields written, so the two agree. A name in absent wins
    // over a given value.
    auto present = [&](const Field& f) {
        if (f.bit < 0)
            return true;
        if (absent.count(f.name))
            return false;
        return values.count(f.name) > 0 || optional == Optional::Present;
    };
    QByteArray out;
    for (const Field& f : ctor.fields) {
        // Computed from the fields present, whatever the caller passed for it: bits 0 and 3 give
        // 9.
        if (f.type == "#") {
            std::uint32_t word = 0;
            for (const Field& g : ctor.fields)
                if (g.flagWord == f.name && present(g))
                    word |= 1u << g.bit;
            out += i32(std::int32_t(word));
        } else if (f.type == "true" || !present(f)) {
            continue;
        } else if (const auto v = values.find(f.name); v != values.end()) {
            out += v->second;
        } else {
            // The optional setting isn't passed down, so nested objects carry required fields
            // only.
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
    if (type.rfind("Vector<", 0) == 0 || type.rfind("vector<", 0) == 0)
        return vec({});
    return minimal(type, depth);
}

QByteArray SchemaWriter::minimal(const std::string& type, int depth) const {
    if (depth > kMaxDepth)
        throw std::runtime_error("minimal " + type + " nests too deep");
    const auto it = byType_.find(type);
    if (it == byType_.end())
        throw std::runtime_error("no constructor of type " + type);
    const Ctor* best = nullptr;
    for (const std::string& name : it->second) {
        const Ctor& c = ctors_.at(name);
        // Conditional fields and flag words count too, though they may add few bytes. On a tie the
        // constructor read first stays.
        if (!best || c.fields.size() < best->fields.size())
            best = &c;
    }
    return i32(std::int32_t(best->id)) + write(*best, {}, Optional::Absent, {}, depth);
}

} // namespace kelpbox::testing
