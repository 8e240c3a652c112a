/*
 * Reads the schema files into one registry and builds wire bodies from it for any constructor. The
 * public body functions all go through fields(), which walks a constructor's fields and asks
 * value() for each one present; value() turns to minimalBoxed() for objects, and that calls
 * fields() again one level deeper. The registry and its two indexes are filled once in the
 * constructor and only read afterwards.
 */
#include "schema_bodies.h"

#include <set>
#include <stdexcept>

namespace kelpbox::testing {

namespace {

// Names left out when api.tl is read.
const std::set<std::string> kBuiltins = {"boolFalse", "boolTrue", "true", "vector", "null", "error"};

// Works the other way round from the set above: from mtproto.tl only these names are kept.
const std::set<std::string> kService = {
    "resPQ", "p_q_inner_data", "server_DH_params_fail", "server_DH_params_ok", "server_DH_inner_data",
    "client_DH_inner_data", "dh_gen_ok", "dh_gen_retry", "dh_gen_fail", "rpc_result", "rpc_error",
    "rpc_answer_unknown", "rpc_answer_dropped_running", "rpc_answer_dropped", "future_salt", "future_salts",
    "pong", "destroy_session_ok", "destroy_session_none", "new_session_created", "gzip_packed", "msgs_ack",
    "bad_msg_notification", "bad_server_salt", "msg_resend_req", "msgs_state_req", "msgs_state_info",
    "msgs_all_info", "msg_detailed_info", "msg_new_detailed_info"};

} // namespace

// The API schema has to load first: registry_.front() stands in for Object fields, and firstOf()
// prefers the earliest entry.
SchemaBodies::SchemaBodies() {
    const QString dir = QStringLiteral(KELPBOX_SCHEMA_DIR);
    for (SchemaCtor& c : readSchemaTypes(dir + QStringLiteral("/api.tl")))
        if (!kBuiltins.count(c.name))
            registry_.push_back(std::move(c));
    // Two registered service constructors stand only on comment lines.
    for (SchemaCtor& c : readSchemaTypes(dir + QStringLiteral("/mtproto.tl"), {"rpc_result", "gzip_packed"}))
        if (kService.count(c.name))
            registry_.push_back(std::move(c));
    // Indexing waits until loading is done and stores positions, not pointers. For a repeated name
    // the last entry wins, while emplace keeps the first entry of each type.
    for (std::size_t i = 0; i < registry_.size(); ++i) {
        byName_[registry_[i].name] = i;
        firstOfType_.emplace(registry_[i].type, i);
    }
}

// Gives nullptr for an unknown name, which value() uses to tell a bare constructor from a type.
// The pointer lives as long as this object.
const SchemaCtor* SchemaBodies::byName(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &registry_[it->second];
}

const SchemaCtor& SchemaBodies::firstOf(const std::string& type) const {
    auto it = firstOfType_.find(type);
    if (it == firstOfType_.end())
        throw std::runtime_error("no constructor of type " + type);
    return registry_[it->second];
}

// Separators vanish and the next letter is raised; other letters keep their case. So
// "p_q_inner_data" becomes "PQInnerData".
std::string SchemaBodies::typeClassName(const std::string& type) {
    std::string out;
    bool raise = true;
    for (char ch : type) {
        if (ch == '.' || ch == '_') {
            raise = true;
            continue;
        }
        out += raise ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
        raise = false;
    }
    return out;
}

// A constructor whose name matches its type would clash with the type's class, so it gets a
// suffix: contacts.contacts of type contacts.Contacts gives ContactsContactsObj.
std::string SchemaBodies::className(const SchemaCtor& ctor) {
    const std::string name = typeClassName(ctor.name);
    return name == typeClassName(ctor.type) ? name + "Obj" : name;
}

QByteArray SchemaBodies::value(const std::string& type, int depth, int vectorLength) const {
    if (type == "int")
        return le32(7);
    if (type == "long" || type == "double")
        return le64(9);
    if (type == "string" || type == "bytes")
        return tlBytes("abc");
    if (type == "Bool")
        return tlBool(true);
    if (type == "int128")
        return QByteArray(16, '\x01');
    if (type == "int256")
        return QByteArray(32, '\x02');
    if (const std::string element = vectorElement(type); !element.empty()) {
        QList<QByteArray> elements;
        // Vectors inside the elements are left empty, so the requested length applies to the outer
        // level alone.
        for (int i = 0; i < vectorLength; ++i)
            elements.append(value(element, depth, 0));
        return tlVector(elements);
    }
    if (type == "Object")
        return minimalBoxed(registry_.front().type, depth);
    if (const SchemaCtor* bare = byName(type)) // a bare constructor stands for its boxed type
        return minimalBoxed(bare->type, depth);
    return minimalBoxed(type, depth);
}

QByteArray SchemaBodies::fields(const SchemaCtor& ctor, const std::vector<std::uint32_t>& words, int depth,
                                int vectorLength, std::size_t wrongTypeAt) const {
    // Indexed by field position, since flagField names the position of the flag word a field
    // depends on. That word must therefore come before the field.
    std::vector<std::uint32_t> values(ctor.fields.size(), 0);
    std::size_t nextWord = 0;
    QByteArray out;
    for (std::size_t i = 0; i < ctor.fields.size(); ++i) {
        const SchemaField& f = ctor.fields[i];
        if (f.type == "#") {
            values[i] = nextWord < words.size() ? words[nextWord] : 0u;
            ++nextWord;
            out += le32(values[i]);
            continue;
        }
        // With word 0x20 a field on bit 5 is present, as 0x20 >> 5 is 1; with word 0 it is
        // skipped.
        if (f.flagField >= 0 && !((values[static_cast<std::size_t>(f.flagField)] >> f.bit) & 1u))
            continue;
        // The set bit is the whole value of such a field, so no bytes follow.
        if (f.type == "true")
            continue;
        // Reached only for a field that is present; the default index SIZE_MAX matches none. A
        // vector gets exactly one wrong element, whatever vectorLength says.
        if (i == wrongTypeAt) {
            const std::string element = vectorElement(f.type);
            const std::string type = element.empty() ? f.type : element;
            const SchemaCtor* bare = byName(type);
            const QByteArray wrong = boxedOtherThan(bare ? bare->type : type);
            out += element.empty() ? wrong : tlVector({wrong});
            continue;
        }
        out += value(f.type, depth, vectorLength);
    }
    return out;
}

QByteArray SchemaBodies::body(const SchemaCtor& ctor, FlagFill flags, int vectorLength) const {
    const std::uint32_t value = flags == FlagFill::All ? 0xffffffffu : 0u;
    // Supplies up to four flag words; a fifth would be written as 0.
    return fields(ctor, std::vector<std::uint32_t>(4, value), 0, vectorLength);
}

QByteArray SchemaBodies::body(const SchemaCtor& ctor, const std::vector<std::uint32_t>& words,
                              int vectorLength) const {
    return fields(ctor, words, 0, vectorLength);
}

QByteArray SchemaBodies::bodyWithWrongType(const SchemaCtor& ctor, std::size_t index) const {
    return fields(ctor, std::vector<std::uint32_t>(4, 0xffffffffu), 0, 1, index);
}

// Looks through one vector level, so a vector of long counts as plain and a vector of users as
// typed.
bool SchemaBodies::holdsTypedObjects(const SchemaField& field) {
    std::string type = vectorElement(field.type);
    if (type.empty())
        type = field.type;
    static const std::set<std::string> plain = {"#", "true", "int", "long", "double", "string",
                                                "bytes", "Bool", "int128", "int256", "Object"};
    return !plain.count(type);
}

// No flag words are passed and the vector length is 0, so optional fields stay out and vectors
// stay empty. Only required object fields recurse, and the depth limit turns a type that needs
// itself into an exception instead of a stack overflow.
QByteArray SchemaBodies::minimalBoxed(const std::string& type, int depth) const {
    if (depth > 40)
        throw std::runtime_error("minimal body of " + type + " does not end");
    const SchemaCtor& c = firstOf(type);
    return le32(c.id) + fields(c, {}, depth + 1, 0);
}

QByteArray SchemaBodies::boxedOtherThan(const std::string& type) const {
    // InputPeer serves for every type but itself, where InputUser takes its place.
    return minimalBoxed(type == "InputPeer" ? "InputUser" : "InputPeer");
}

} // namespace kelpbox::testing
