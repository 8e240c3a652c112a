/*
 * Reads the generator's manifest and turns parsed schema constructors into the checked registry
 * that the emitters work from. readManifest takes one directive per line and leaves the names in
 * it unchecked. buildRegistry then gathers the entries, sorts them by id, names and numbers the
 * types, names the classes, resolves references and applies the kept, keep and encode lists, in
 * that order, as later steps read what earlier ones set. checkNamedIds stands apart and compares a
 * list of names and ids with the schema's declarations. Disagreements are thrown as GenError, so a
 * Registry that is returned has passed the checks.
 */
#include "model.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tlgen {

namespace {

// Blank-separated words; a double-quoted stretch (no escapes) stays in its word.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string w;
    bool quoted = false;
    for (char ch : line) {
        // Quote marks stay in the word, so a text constant such as title="a b" comes out as one
        // word whose value is already a C++ literal.
        if (ch == '"')
            quoted = !quoted;
        if (!quoted && (ch == ' ' || ch == '\t' || ch == '\r')) {
            if (!w.empty())
                out.push_back(std::move(w));
            // The move may leave the word in any valid state, so it is emptied before reuse.
            w.clear();
            continue;
        }
        w += ch;
    }
    if (quoted)
        throw GenError("unterminated quote in: " + line);
    if (!w.empty())
        out.push_back(std::move(w));
    return out;
}

// A `#` starts a comment unless it stands inside quotes.
void stripComment(std::string& line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == '#' && !quoted) {
            line.resize(i);
            return;
        }
    }
}

// Only sorts the words into constants, narrowings and parallel pairs; whether the names exist is
// settled by RequestWriter::add, which reports errors with the `where` kept here.
RequestLine readRequest(const std::vector<std::string>& w, const std::string& where) {
    if (w.empty())
        throw GenError(where + ": request needs a method");
    RequestLine r;
    r.method = w[0];
    r.where = where;
    for (std::size_t i = 1; i < w.size(); ++i) {
        const std::string& t = w[i];
        const auto eq = t.find('=');
        const auto colon = t.find(':');
        const auto tilde = t.find('~');
        // The order of the tests matters: = is looked for first, so title="a:b~c" is a constant
        // and not a narrowing. A separator at position 0 leaves no name and does not count.
        if (eq != std::string::npos && eq > 0) {
            if (!r.constants.emplace(t.substr(0, eq), t.substr(eq + 1)).second)
                throw GenError(where + ": " + t.substr(0, eq) + " given twice");
        } else if (colon != std::string::npos && colon > 0) {
            r.narrowed[t.substr(0, colon)] = t.substr(colon + 1);
        } else if (tilde != std::string::npos && tilde > 0) {
            r.parallel.emplace_back(t.substr(0, tilde), t.substr(tilde + 1));
        } else {
            throw GenError(where + ": cannot read " + t);
        }
    }
    return r;
}

std::string hex(std::uint32_t id) {
    std::ostringstream out;
    out << "0x" << std::hex << id;
    return out.str();
}

} // namespace

bool Entry::keepsAny() const {
    return std::find(keptFields.begin(), keptFields.end(), true) != keptFields.end();
}

Manifest readManifest(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw GenError("cannot open " + path);
    Manifest m;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        stripComment(line);
        const std::string where = path + ":" + std::to_string(lineNo);
        auto w = words(line);
        if (w.empty())
            continue;
        const std::string directive = w[0];
        w.erase(w.begin());
        if (directive == "exclude") {
            m.exclude.insert(m.exclude.end(), w.begin(), w.end());
        } else if (directive == "service") {
            m.service.insert(m.service.end(), w.begin(), w.end());
        } else if (directive == "kept" || directive == "keep") {
            if (w.empty())
                throw GenError(where + ": " + directive + " needs a constructor");
            auto& target = directive == "kept" ? m.kept : m.keep;
            if (target.count(w[0]))
                throw GenError(where + ": " + w[0] + " listed twice");
            target[w[0]] = std::vector<std::string>(w.begin() + 1, w.end());
            // `kept` without fields is fine, as it still takes the constructor out of the
            // catalogue; `keep` without fields would say nothing, since entries are in the
            // catalogue by default.
            if (directive == "keep" && target[w[0]].empty())
                throw GenError(where + ": keep needs fields");
        } else if (directive == "encode") {
            m.encode.insert(w.begin(), w.end());
        } else if (directive == "request") {
            m.requests.push_back(readRequest(w, where));
        } else if (directive == "handshake") {
            if (w.size() < 2 || (w[0] != "send" && w[0] != "receive"))
                throw GenError(where + ": handshake send|receive <ctor>...");
            auto& list = w[0] == "send" ? m.handshakeSend : m.handshakeReceive;
            list.insert(list.end(), w.begin() + 1, w.end());
        } else if (directive == "expect") {
            if (w.size() != 2)
                throw GenError(where + ": expect <what> <count>");
            m.expect[w[0]] = std::stol(w[1]);
        } else {
            throw GenError(where + ": unknown directive " + directive);
        }
    }
    return m;
}

Registry buildRegistry(const std::vector<Constructor>& api, const std::vector<Constructor>& service,
                       const Manifest& manifest) {
    std::vector<Entry> entries;
    long apiCount = 0;
    for (const Constructor& c : api) {
        // Functions get no entry; RequestWriter takes them from the full schema list instead.
        if (c.function ||
            std::find(manifest.exclude.begin(), manifest.exclude.end(), c.name) != manifest.exclude.end())
            continue;
        Entry e;
        e.ctor = c;
        entries.push_back(std::move(e));
        ++apiCount;
    }
    // Service constructors are picked by name, so each one listed must exist. The manifest's order
    // is lost in the sort below.
    for (const std::string& name : manifest.service) {
        auto it = std::find_if(service.begin(), service.end(),
                               [&](const Constructor& c) { return !c.function && c.name == name; });
        if (it == service.end())
            throw GenError("service constructor " + name + " is not in the service schema");
        Entry e;
        e.ctor = *it;
        e.ctor.service = true;
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.ctor.id < b.ctor.id; });
    // After the sort equal ids are neighbours, so one pass over adjacent pairs finds clashes
    // within and across the schemas.
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i].ctor.id == entries[i - 1].ctor.id)
            throw GenError("duplicate id " + hex(entries[i].ctor.id) + ": " + entries[i - 1].ctor.name + " and " +
                           entries[i].ctor.name);

    Registry reg;
    // Types, indexed in class-name order.
    std::map<std::string, std::string> typeClassBySchema;
    // Types come from the entries alone: a type whose constructors are all excluded gets no class
    // and no index.
    for (const Entry& e : entries)
        typeClassBySchema[e.ctor.type] = pascalName(e.ctor.type);
    std::map<std::string, std::string> schemaByTypeClass;
    for (const auto& [schema, cls] : typeClassBySchema) {
        if (schemaByTypeClass.count(cls))
            throw GenError("types " + schemaByTypeClass[cls] + " and " + schema + " share the class name " + cls);
        schemaByTypeClass[cls] = schema;
    }
    // The map iterates in class-name order, so the indexes depend on the set of types and not on
    // the order of the schema or the ids.
    for (const auto& [cls, schema] : schemaByTypeClass) {
        reg.typeIndexBySchemaName[schema] = static_cast<unsigned>(reg.typeClasses.size());
        reg.typeClasses.push_back(cls);
    }
    if (!reg.typeIndexBySchemaName.count("Object"))
        throw GenError("the service schema's Object type is missing");
    reg.objectType = reg.typeIndexBySchemaName["Object"];

    std::map<std::string, Entry*> byName;
    // Seeded with the type classes, so a constructor's class can clash neither with a type's nor
    // with another constructor's.
    std::set<std::string> classNames(reg.typeClasses.begin(), reg.typeClasses.end());
    for (Entry& e : entries) {
        e.typeClass = typeClassBySchema[e.ctor.type];
        e.typeIndex = reg.typeIndexBySchemaName[e.ctor.type];
        e.className = pascalName(e.ctor.name);
        if (e.className == e.typeClass)
            e.className += "Obj";
        if (!classNames.insert(e.className).second)
            throw GenError("class name " + e.className + " of " + e.ctor.name + " is taken");
        // Points into `entries`, so the vector must not grow or be sorted again until the last use
        // of byName.
        byName[e.ctor.name] = &e;
    }

    // Boxed references: a type of the registry, or a bare constructor standing for its boxed type.
    auto resolve = [&](TypeRef& t, const Entry& owner) {
        // Looks one level into a vector, where the element carries the name.
        TypeRef* r = t.kind == Kind::Vector ? t.element.get() : &t;
        if (r->kind != Kind::Boxed)
            return;
        if (reg.typeIndexBySchemaName.count(r->boxed))
            return;
        if (auto it = byName.find(r->boxed); it != byName.end()) {
            // From here on the field names the boxed type, which typeIndexBySchemaName holds
            // directly.
            r->boxed = it->second->ctor.type;
            return;
        }
        throw GenError(owner.ctor.source + ": " + owner.ctor.name + " refers to " + r->boxed +
                       ", which has no constructor in the registry");
    };
    for (Entry& e : entries) {
        std::size_t words = 0;
        for (Field& f : e.ctor.fields) {
            resolve(f.type, e);
            // The short circuit lets the counter move only on flag words; the fifth one is
            // refused.
            if (f.type.kind == Kind::Flags && ++words > 4)
                throw GenError(e.ctor.name + " has more than four flag words");
        }
        e.keptFields.assign(e.ctor.fields.size(), false);
    }

    auto markKept = [&](const std::map<std::string, std::vector<std::string>>& list, bool catalogue) {
        for (const auto& [name, fields] : list) {
            auto it = byName.find(name);
            if (it == byName.end())
                throw GenError("manifest names " + name + ", which is not in the registry");
            Entry& e = *it->second;
            e.catalogue = catalogue;
            for (const std::string& field : fields) {
                bool found = false;
                for (std::size_t i = 0; i < e.ctor.fields.size(); ++i) {
                    const Field& f = e.ctor.fields[i];
                    // Flag words are no members to keep, so neither * nor their own name matches
                    // them; naming one ends in the error below.
                    if (f.type.kind == Kind::Flags)
                        continue;
                    if (field == "*" || f.name == field) {
                        e.keptFields[i] = true;
                        found = true;
                    }
                }
                if (!found)
                    throw GenError("manifest: " + name + " has no field " + field);
            }
        }
    };
    // `kept` runs before `keep`, so a constructor in both lists ends up in the catalogue with the
    // fields of both marked.
    markKept(manifest.kept, false);
    markKept(manifest.keep, true);
    // Has to follow both markKept calls, since it reads keptFields. A constructor without fields
    // passes with no kept line at all.
    for (const std::string& name : manifest.encode) {
        auto it = byName.find(name);
        if (it == byName.end())
            throw GenError("manifest: encode names " + name + ", which is not in the registry");
        Entry& e = *it->second;
        // A class written with fields must keep all of them (`kept <ctor> *`).
        for (std::size_t i = 0; i < e.ctor.fields.size(); ++i)
            if (!e.keptFields[i] && e.ctor.fields[i].type.kind != Kind::Flags)
                throw GenError("manifest: encoding " + name + " needs every field kept (kept " + name + " *)");
        e.encodable = true;
    }

    std::set<unsigned> catalogueTypes;
    long catalogue = 0;
    for (const Entry& e : entries) {
        if (e.catalogue) {
            ++catalogue;
            catalogueTypes.insert(e.typeIndex);
        }
    }
    // These are the names an expect line may use. "kept" counts the entries outside the catalogue,
    // whether or not they keep any field.
    reg.counts = {
        {"registry", static_cast<long>(entries.size())},
        {"api", apiCount},
        {"service", static_cast<long>(manifest.service.size())},
        {"types", static_cast<long>(reg.typeClasses.size())},
        {"catalogue", catalogue},
        {"catalogue-types", static_cast<long>(catalogueTypes.size())},
        {"kept", static_cast<long>(entries.size()) - catalogue},
    };
    // Only counts the manifest names are compared, so one without an expect line may change
    // unnoticed.
    for (const auto& [what, want] : manifest.expect) {
        auto it = reg.counts.find(what);
        if (it == reg.counts.end())
            throw GenError("manifest expects an unknown count " + what);
        if (it->second != want)
            throw GenError("expected " + std::to_string(want) + " " + what + ", the schema gives " +
                           std::to_string(it->second));
    }
    reg.entries = std::move(entries);
    return reg;
}

void checkNamedIds(const std::string& path, const std::vector<Constructor>& all) {
    // A name can stand for several ids, as when both schemas declare it, so a line passes when one
    // of them matches.
    std::multimap<std::string, std::uint32_t> known;
    for (const Constructor& c : all) {
        known.emplace(c.name, c.id);
        if (c.function) {
            known.emplace(pascalName(c.name) + "Request", c.id);
        } else {
            std::string cls = pascalName(c.name);
            // The same Obj suffix rule as in buildRegistry; the two must change together, or class
            // names in the file stop matching.
            if (cls == pascalName(c.type))
                cls += "Obj";
            known.emplace(cls, c.id);
        }
    }
    std::ifstream in(path);
    if (!in)
        throw GenError("cannot open " + path);
    std::string line;
    int lineNo = 0, checked = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Quotes mean nothing here, unlike in the manifest: the first # ends the line.
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        const auto w = words(line);
        if (w.empty())
            continue;
        const std::string where = path + ":" + std::to_string(lineNo);
        if (w.size() != 2)
            throw GenError(where + ": expected <name> <id>");
        // Base 16 takes the id with or without 0x; text that is no number makes stoul throw.
        const auto want = static_cast<std::uint32_t>(std::stoul(w[1], nullptr, 16));
        const auto [from, to] = known.equal_range(w[0]);
        if (from == to)
            throw GenError(where + ": " + w[0] + " is not in the schema");
        bool match = false;
        for (auto it = from; it != to; ++it)
            match = match || it->second == want;
        if (!match)
            throw GenError(where + ": " + w[0] + " is " + hex(from->second) + " in the schema, not " + w[1]);
        ++checked;
    }
    // An empty or fully commented file would otherwise pass with nothing compared.
    if (checked == 0)
        throw GenError(path + " names no ids");
}

} // namespace tlgen
