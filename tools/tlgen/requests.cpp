// The request classes: one per `request` line of the manifest, written from
// the method's declaration in the schema.

#include "model.h"

#include <filesystem>
#include <sstream>

namespace tlgen {

namespace {

// One parameter of a request as the class sees it.
struct Param {
    // Points into the schema's declaration, which must outlive the request.
    const Field* field = nullptr;
    // Argument becomes a constructor parameter and a member, Constant is fixed by the manifest,
    // Absent puts nothing in the class and nothing on the wire.
    enum class Role { Argument, Constant, Absent } role = Role::Argument;
    std::string value;      // constants
    std::string narrowTo;   // class of a narrowed object argument
};

// Turns manifest request lines into the text of two C++ files. add checks one line against its
// method's declaration and settles each field's role; header and source then print from the stored
// requests, so add must have run for all lines first. header also refuses constants of kinds it
// cannot declare, which source relies on.
class RequestWriter {
public:
    // Keeps pointers into both arguments and copies neither, so they have to outlive the writer.
    RequestWriter(const Registry& reg, const std::vector<Constructor>& all) : reg_(reg) {
        for (const Entry& e : reg.entries)
            entries_[e.ctor.name] = &e;
        for (const Constructor& c : all)
            if (c.function)
                methods_.emplace(c.name, &c);
    }

    void add(const RequestLine& line);
    std::string header() const;
    std::string source() const;

private:
    const Entry& entry(const std::string& ctor, const std::string& where) const {
        auto it = entries_.find(ctor);
        if (it == entries_.end())
            throw GenError(where + ": " + ctor + " is not in the registry");
        return *it->second;
    }
    // Method fields come from the schema list, not from the entries whose references buildRegistry
    // resolved, so a bare constructor name can still turn up and is mapped to its type's class. An
    // empty result stands for Object, which valueType turns into TlObjectPtr.
    std::string objectClass(const TypeRef& t, const std::string& where) const {
        if (t.boxed == "Object")
            return "";
        if (auto it = reg_.typeIndexBySchemaName.find(t.boxed); it != reg_.typeIndexBySchemaName.end())
            return reg_.typeClasses[it->second];
        return entry(t.boxed, where).typeClass;
    }
    std::string valueType(const TypeRef& t, const std::string& narrow, const std::string& where) const;
    std::string writeValue(const TypeRef& t, const std::string& value, bool constant) const;

    struct Request {
        const Constructor* method;
        std::string className;
        std::vector<Param> params;
        std::vector<std::pair<std::string, std::string>> parallel;
        std::string where;
    };

    const Registry& reg_;
    std::map<std::string, const Entry*> entries_;
    // A multimap, so that a method declared twice is kept twice and add can refuse it.
    std::multimap<std::string, const Constructor*> methods_;
    std::vector<Request> requests_;
};

// The type of an argument in the generated constructor and of its member. `narrow`, when set,
// replaces the object's class, and it passes through a vector down to the element.
std::string RequestWriter::valueType(const TypeRef& t, const std::string& narrow, const std::string& where) const {
    switch (t.kind) {
    case Kind::Bool: return "bool";
    case Kind::Int: return "std::int32_t";
    case Kind::Long: return "std::int64_t";
    case Kind::Double: return "double";
    case Kind::String: return "QString";
    case Kind::Bytes:
    case Kind::Int128:
    case Kind::Int256: return "QByteArray";
    case Kind::Boxed: {
        if (!narrow.empty())
            return "std::shared_ptr<const " + narrow + ">";
        const std::string cls = objectClass(t, where);
        return cls.empty() ? "TlObjectPtr" : "std::shared_ptr<const " + cls + ">";
    }
    case Kind::Vector: return "QList<" + valueType(*t.element, narrow, where) + ">";
    // A true field has no value of its own and flag words must be constants, so add gives neither
    // the Argument role; arriving here is an error.
    case Kind::True:
    case Kind::Flags: break;
    }
    throw GenError(where + ": no argument type for this field");
}

// Returns the statement as text, without the first line's indent. `v` is a C++ expression: the
// member's name, or `item` inside a vector's loop.
std::string RequestWriter::writeValue(const TypeRef& t, const std::string& v, bool constant) const {
    switch (t.kind) {
    case Kind::Flags: return "e.writeUint32(" + v + ");";
    case Kind::Bool: return "e.writeBool(" + v + ");";
    case Kind::Int: return "e.writeInt32(" + v + ");";
    case Kind::Long: return "e.writeInt64(" + v + ");";
    case Kind::Double: return "e.writeDouble(" + v + ");";
    // Text constants are UTF-8 already.
    case Kind::String: return constant ? "e.writeBytes(QByteArray(" + v + "));" : "e.writeString(" + v + ");";
    case Kind::Bytes: return "e.writeBytes(" + v + ");";
    case Kind::Int128:
    case Kind::Int256: return "e.writeRaw(" + v + ");";
    case Kind::Boxed: return v + "->encode(e);";
    case Kind::Vector:
        // For a vector of longs named ids this gives the header with ids.size(), then a loop
        // around e.writeInt64(item). Elements are never constants, hence the false.
        return "write::vectorHeader(e, " + v + ".size());\n    for (const auto& item : " + v + ")\n        " +
               writeValue(*t.element, "item", false);
    case Kind::True: break;
    }
    return "";
}

void RequestWriter::add(const RequestLine& line) {
    const auto [from, to] = methods_.equal_range(line.method);
    if (from == to)
        throw GenError(line.where + ": no method " + line.method + " in the schema");
    if (std::next(from) != to)
        throw GenError(line.where + ": " + line.method + " is declared twice");
    Request r;
    r.method = from->second;
    r.className = pascalName(line.method) + "Request";
    r.parallel = line.parallel;
    r.where = line.where;
    // Tracks the names the manifest gives, so that one matching no field of the method is an error
    // below and not silently ignored.
    std::map<std::string, bool> used;
    for (const auto& [name, value] : line.constants)
        used[name] = false;
    for (const auto& [name, value] : line.narrowed)
        used[name] = false;

    // The flag words must be constants: they decide which optional fields exist.
    std::map<std::size_t, std::uint32_t> flagValues;
    // A pass of its own, keyed by field index, because flagField refers to a flag word by index
    // and the main loop needs the word's value to decide presence.
    for (std::size_t i = 0; i < r.method->fields.size(); ++i) {
        const Field& f = r.method->fields[i];
        if (f.type.kind != Kind::Flags)
            continue;
        auto it = line.constants.find(f.name);
        if (it == line.constants.end())
            throw GenError(line.where + ": " + line.method + " needs " + f.name + "=<value>");
        // Base 0 lets the manifest write 16 or 0x10; a leading 0 alone means octal, so 010 is 8.
        flagValues[i] = static_cast<std::uint32_t>(std::stoul(it->second, nullptr, 0));
    }
    for (const Field& f : r.method->fields) {
        Param p;
        p.field = &f;
        // With flags=5, binary 101, a field on bit 2 is present (5 >> 2 is 1) and one on bit 1 is
        // not (5 >> 1 is 2, whose low bit is 0). A field without a flagField is always present.
        const bool present = !f.flagField || ((flagValues.at(*f.flagField) >> f.bit) & 1u) != 0;
        const auto constant = line.constants.find(f.name);
        const auto narrow = line.narrowed.find(f.name);
        if (constant != line.constants.end()) {
            used[f.name] = true;
            p.role = Param::Role::Constant;
            p.value = constant->second;
        }
        if (narrow != line.narrowed.end()) {
            used[f.name] = true;
            const Entry& e = entry(narrow->second, line.where);
            // For a vector the narrowing applies to the elements. An Object field accepts any
            // encodable constructor, another type only its own constructors.
            const TypeRef& object = f.type.kind == Kind::Vector ? *f.type.element : f.type;
            if (object.kind != Kind::Boxed || (object.boxed != e.ctor.type && object.boxed != "Object"))
                throw GenError(line.where + ": " + f.name + " cannot be narrowed to " + narrow->second);
            if (!e.encodable)
                throw GenError(line.where + ": " + narrow->second + " cannot be written (encode it)");
            p.narrowTo = e.className;
        }
        // A present true field writes nothing, since its bit in the flag word says it all, so it
        // ends as Absent too. A constant for a field whose bit is clear must be refused before the
        // role is overwritten, or the mistake would vanish.
        if (!present || f.type.kind == Kind::True) {
            if (!present && p.role == Param::Role::Constant)
                throw GenError(line.where + ": " + f.name + " is given but its flag bit is clear");
            p.role = Param::Role::Absent;
        }
        // The generated code writes such a constant as a default-constructed object, hence the
        // field-less rule. The value changes here from schema name to class name, the form that
        // header and source print.
        if (p.role == Param::Role::Constant && f.type.kind == Kind::Boxed) {
            const Entry& e = entry(p.value, line.where);
            if (!e.encodable || !e.ctor.fields.empty())
                throw GenError(line.where + ": constant " + p.value + " must be a written field-less constructor");
            p.value = e.className;
        }
        if (p.role == Param::Role::Constant && f.type.kind == Kind::Vector && p.value != "[]")
            throw GenError(line.where + ": a vector constant can only be []");
        r.params.push_back(std::move(p));
    }
    for (const auto& [name, seen] : used)
        if (!seen)
            throw GenError(line.where + ": " + line.method + " has no field " + name);
    // Runs once all roles are settled. A vector that is absent or fixed to [] has no member, so
    // the generated length check could not name it.
    for (const auto& [a, b] : r.parallel) {
        for (const std::string& name : {a, b}) {
            bool found = false;
            for (const Param& p : r.params)
                found = found || (p.field->name == name && p.role == Param::Role::Argument &&
                                  p.field->type.kind == Kind::Vector);
            if (!found)
                throw GenError(line.where + ": " + name + " is no vector argument");
        }
    }
    requests_.push_back(std::move(r));
}

// An empty result means that the class cannot hold such a constant; header turns that into a
// GenError, so a double or bytes constant fails there and not in add.
std::string constantType(Kind k) {
    switch (k) {
    case Kind::Flags: return "std::uint32_t";
    case Kind::Bool: return "bool";
    case Kind::Int: return "std::int32_t";
    case Kind::Long: return "std::int64_t";
    case Kind::String: return "const char*";
    default: break;
    }
    return "";
}

std::string RequestWriter::header() const {
    std::ostringstream out;
    out << kBanner << "#pragma once\n\n"
        << "// The requests the client sends. Each writes its method id and parameters in\n"
        << "// schema order; parameters that never vary are constants of the class, not\n"
        << "// constructor arguments, so no caller can send another value.\n\n"
        << "#include \"korallo/tg/tl_types.h\"\n\n"
        << "#include <QByteArray>\n#include <QList>\n#include <QString>\n\n"
        << "#include <cstdint>\n#include <memory>\n\n"
        << "namespace korallo::tg {\n";
    for (const Request& r : requests_) {
        out << "\n// " << r.method->name << "#" << std::hex << r.method->id << std::dec << "\n";
        out << "class " << r.className << " final : public TlObject {\npublic:\n";
        out << "    static constexpr std::uint32_t kId = 0x" << std::hex << r.method->id << std::dec << "u;\n";
        out << "    std::uint32_t constructorId() const override { return kId; }\n";
        out << "    const char* className() const override { return \"" << r.className << "\"; }\n";
        out << "    void encode(TlEncoder& encoder) const override;\n";
        std::vector<const Param*> args;
        for (const Param& p : r.params) {
            const Field& f = *p.field;
            // Arguments are only collected here and printed after the constants, still in schema
            // order.
            if (p.role == Param::Role::Argument) {
                args.push_back(&p);
                continue;
            }
            if (p.role != Param::Role::Constant)
                continue;
            if (f.type.kind == Kind::Boxed)
                out << "    // " << f.name << " is always " << p.value << ".\n";
            else if (f.type.kind == Kind::Vector)
                out << "    // " << f.name << " is always the empty vector.\n";
            else if (const std::string type = constantType(f.type.kind); !type.empty())
                out << "    static constexpr " << type << " " << memberName(f.name) << " = " << p.value
                    << (f.type.kind == Kind::Flags ? "u" : "") << ";\n";
            else
                throw GenError(r.where + ": no constant of this kind: " + f.name);
        }
        if (!args.empty()) {
            // A single argument would make a converting constructor, so it is marked explicit.
            // With none, no constructor is declared and the implicit default one serves.
            out << "\n    " << (args.size() == 1 ? "explicit " : "") << r.className << "(";
            for (std::size_t i = 0; i < args.size(); ++i)
                out << (i ? ", " : "") << valueType(args[i]->field->type, args[i]->narrowTo, r.where) << " "
                    << memberName(args[i]->field->name);
            out << ");\n";
            // Members follow the order of the parameters, which is also the order of the
            // initialiser list that source prints.
            for (const Param* p : args)
                out << "    const " << valueType(p->field->type, p->narrowTo, r.where) << " "
                    << memberName(p->field->name) << ";\n";
        }
        out << "};\n";
    }
    out << "\n} // namespace korallo::tg\n";
    return out.str();
}

std::string RequestWriter::source() const {
    std::ostringstream out;
    out << kBanner << "#include \"korallo/tg/tl_requests.h\"\n\n"
        << "#include \"base/errors.h\"\n#include \"korallo/tg/tl_write.h\"\n#include \"korallo/tl/tl_encoder.h\"\n\n"
        << "namespace korallo::tg {\n\nnamespace {\n\n"
        << "// A missing object would only show up as a crash deep inside encode.\n"
        << "template <typename T>\nT required(T object, const char* what) {\n"
        << "    if (!object)\n        write::missingField(what);\n    return object;\n}\n\n"
        << "template <typename T>\nQList<T> requiredAll(QList<T> objects, const char* what) {\n"
        << "    for (const T& object : objects)\n        required(object, what);\n    return objects;\n}\n\n"
        << "[[maybe_unused]] void sameLength(qsizetype a, qsizetype b, const char* what) {\n"
        << "    if (a != b)\n"
        << "        throw kelpbox::ArgumentError(QStringLiteral(\"%1: %2 and %3 entries\").arg(QLatin1String(what)).arg(a).arg(b));\n"
        << "}\n\n} // namespace\n";
    for (const Request& r : requests_) {
        // Picks the same arguments in the same order as header; the two must agree, or the
        // definitions no longer match the declarations.
        std::vector<const Param*> args;
        for (const Param& p : r.params)
            if (p.role == Param::Role::Argument)
                args.push_back(&p);
        if (!args.empty()) {
            out << "\n" << r.className << "::" << r.className << "(";
            for (std::size_t i = 0; i < args.size(); ++i)
                out << (i ? ", " : "") << valueType(args[i]->field->type, args[i]->narrowTo, r.where) << " "
                    << memberName(args[i]->field->name);
            out << ")\n    : ";
            for (std::size_t i = 0; i < args.size(); ++i) {
                const Field& f = *args[i]->field;
                const std::string m = memberName(f.name);
                // Objects are checked for null while they move into the members, alone or one by
                // one in a list; other values just move.
                const bool object = f.type.kind == Kind::Boxed;
                const bool objects = f.type.kind == Kind::Vector && f.type.element->kind == Kind::Boxed;
                out << (i ? ", " : "") << m << "(";
                if (object || objects)
                    out << (object ? "required" : "requiredAll") << "(std::move(" << m << "), \"" << m << "\"))";
                else
                    out << "std::move(" << m << "))";
            }
            out << " {\n";
            // The this-> is essential: parameters and members share their names, and the
            // parameters have been moved from by the time the body runs.
            for (const auto& [a, b] : r.parallel)
                out << "    sameLength(this->" << memberName(a) << ".size(), this->" << memberName(b) << ".size(), \""
                    << r.method->name << ": " << a << " and " << b << " differ in length\");\n";
            out << "}\n";
        }
        out << "\nvoid " << r.className << "::encode(TlEncoder& e) const {\n    e.writeUint32(kId);\n";
        // Walks all params and not just args, so constants and arguments come out interleaved in
        // schema order, as the wire form requires.
        for (const Param& p : r.params) {
            const Field& f = *p.field;
            const std::string m = memberName(f.name);
            if (p.role == Param::Role::Absent)
                continue;
            if (p.role == Param::Role::Constant && f.type.kind == Kind::Boxed)
                out << "    " << p.value << "().encode(e);\n";
            else if (p.role == Param::Role::Constant && f.type.kind == Kind::Vector)
                out << "    write::vectorHeader(e, 0);\n";
            else
                out << "    " << writeValue(f.type, m, p.role == Param::Role::Constant) << "\n";
        }
        out << "}\n";
    }
    out << "\n} // namespace korallo::tg\n";
    return out.str();
}

} // namespace

void emitRequests(const Registry& registry, const std::vector<Constructor>& all, const Manifest& manifest,
                  const std::string& outDir) {
    RequestWriter writer(registry, all);
    for (const RequestLine& line : manifest.requests)
        writer.add(line);
    const std::filesystem::path dir = std::filesystem::path(outDir) / "korallo" / "tg";
    // header finishes before anything is written and asks for the same argument types as source,
    // so a GenError from it leaves both files untouched.
    writeIfChanged((dir / "tl_requests.h").string(), writer.header());
    writeIfChanged((dir / "tl_requests.cpp").string(), writer.source());
}

} // namespace tlgen
