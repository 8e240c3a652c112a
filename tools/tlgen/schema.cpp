/*
 * Reads TL schema text line by line into Constructor records and derives C++ style identifiers
 * from schema names. parseSchema tracks the current section, filters out lines that declare
 * nothing with an id, and passes the rest to parseLine, which splits off id, fields and result
 * type and has parseType classify each field type. Unsupported syntax raises GenError with the
 * file and line, so a rejected line ends the whole parse with no partial result. pascalName and
 * camelName are independent of the parsing and keep no state.
 */
#include "schema.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace tlgen {

namespace {

// Blank input gives an empty string. Stripping \r matters for files with CRLF endings, because the
// section markers are compared as whole lines.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// compare clips to the length of s, so a string shorter than the prefix is simply unequal and
// nothing throws.
bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Tries the cases in order: exact scalar name, vector, generic parameter, then any other plain
// name as Boxed. Scalar lookup is case-sensitive, so Bool is a scalar while bool would end up
// Boxed.
TypeRef parseType(const std::string& text, const std::string& where) {
    TypeRef t;
    static const std::map<std::string, Kind> scalars = {
        {"#", Kind::Flags},       {"true", Kind::True},     {"int", Kind::Int},         {"long", Kind::Long},
        {"double", Kind::Double}, {"string", Kind::String}, {"bytes", Kind::Bytes},     {"Bool", Kind::Bool},
        {"int128", Kind::Int128}, {"int256", Kind::Int256},
    };
    if (auto it = scalars.find(text); it != scalars.end()) {
        t.kind = it->second;
        return t;
    }
    for (const char* prefix : {"Vector<", "vector<"}) {
        if (startsWith(text, prefix) && text.back() == '>') {
            // Both prefixes are 7 characters and the closing bracket is 1, hence 7 and size - 8:
            // "Vector<long>" has 12 characters, and substr(7, 4) yields "long".
            const std::string inner = text.substr(7, text.size() - 8);
            t.kind = Kind::Vector;
            t.element = std::make_shared<TypeRef>(parseType(inner, where));
            // The recursive call accepts these kinds, so they are rejected here; vectors therefore
            // nest only one level deep.
            if (t.element->kind == Kind::Vector || t.element->kind == Kind::Flags || t.element->kind == Kind::True)
                throw GenError(where + ": unsupported vector element " + inner);
            return t;
        }
    }
    if (!text.empty() && text[0] == '!') {
        // A method's generic query parameter (invokeWithLayer and the like).
        t.kind = Kind::Boxed;
        t.boxed = "Object";
        return t;
    }
    if (text.empty() || text[0] == '%' || text.find('<') != std::string::npos)
        throw GenError(where + ": unsupported type " + text);
    t.kind = Kind::Boxed;
    t.boxed = text;  // may still name a bare constructor; resolved later
    return t;
}

// For example, "foo#1a flags:# note:flags.3?string = Foo;" gives name foo, id 26, type Foo, and a
// note field with flagField 0 and bit 3.
Constructor parseLine(const std::string& line, const std::string& where) {
    Constructor c;
    c.source = where;
    const auto eq = line.rfind('=');
    const auto semi = line.rfind(';');
    // The semi < eq test also keeps the length semi - eq - 1 below from wrapping around.
    if (eq == std::string::npos || semi == std::string::npos || semi < eq)
        throw GenError(where + ": cannot parse: " + line);
    c.type = trim(line.substr(eq + 1, semi - eq - 1));
    std::istringstream words(line.substr(0, eq));
    std::string head;
    words >> head;
    const auto hash = head.find('#');
    if (hash == std::string::npos)
        throw GenError(where + ": no constructor id: " + head);
    c.name = head.substr(0, hash);
    c.id = static_cast<std::uint32_t>(std::stoul(head.substr(hash + 1), nullptr, 16));
    std::string word;
    while (words >> word) {
        if (word.front() == '{')
            continue;  // type parameters of generic methods
        const auto colon = word.find(':');
        if (colon == std::string::npos)
            throw GenError(where + ": cannot parse field " + word);
        Field f;
        f.name = word.substr(0, colon);
        std::string type = word.substr(colon + 1);
        if (const auto q = type.find('?'); q != std::string::npos) {
            const std::string cond = type.substr(0, q);
            const auto dot = cond.find('.');
            if (dot == std::string::npos)
                throw GenError(where + ": bad condition " + cond);
            const std::string flagName = cond.substr(0, dot);
            f.bit = static_cast<unsigned>(std::stoul(cond.substr(dot + 1)));
            // A flag word has 32 bits, so 0 to 31 are the valid positions.
            if (f.bit > 31)
                throw GenError(where + ": bit out of range in " + word);
            // Only fields already parsed are searched, so a flag word must come before the fields
            // it guards. The stored index stays valid because fields are only ever appended.
            for (std::size_t i = 0; i < c.fields.size(); ++i)
                if (c.fields[i].name == flagName && c.fields[i].type.kind == Kind::Flags)
                    f.flagField = i;
            if (!f.flagField)
                throw GenError(where + ": condition on unknown flag word " + flagName);
            type = type.substr(q + 1);
        }
        f.type = parseType(type, where);
        // A true field carries its value solely in its flag bit, so without a condition there
        // would be nothing to read.
        if (f.type.kind == Kind::True && !f.flagField)
            throw GenError(where + ": unconditional true field " + f.name);
        c.fields.push_back(std::move(f));
    }
    return c;
}

} // namespace

// Constructors come back in file order, and duplicates are kept.
std::vector<Constructor> parseSchema(const std::string& path, const std::vector<std::string>& commentNames) {
    std::ifstream in(path);
    if (!in)
        throw GenError("cannot open " + path);
    std::vector<Constructor> out;
    // Declarations before any section marker count as types.
    bool functions = false;
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = trim(raw);
        const std::string where = path + ":" + std::to_string(lineNo);
        if (line == "---functions---") {
            functions = true;
            continue;
        }
        if (line == "---types---") {
            functions = false;
            continue;
        }
        if (startsWith(line, "//")) {
            // A few service constructors are read by hand elsewhere and stand
            // only on comment lines; take those that were asked for.
            std::string body = trim(line.substr(2));
            const auto hash = body.find('#');
            const bool wanted =
                std::find(commentNames.begin(), commentNames.end(), "*") != commentNames.end() ||
                (hash != std::string::npos &&
                 std::find(commentNames.begin(), commentNames.end(), body.substr(0, hash)) != commentNames.end());
            if (hash == std::string::npos || !wanted)
                continue;
            if (const auto tail = body.find("//"); tail != std::string::npos)
                body = trim(body.substr(0, tail));
            // From here an accepted comment line goes through the same checks as an ordinary
            // declaration.
            line = body;
        }
        if (line.empty() || line.find('#') == std::string::npos || line.find('=') == std::string::npos)
            continue;
        // Declarations without an id (built-in types, tls*) have no wire id; the
        // generic vector declaration keeps its id but has no fields to read.
        const std::string head = line.substr(0, line.find(' '));
        if (head.find('#') == std::string::npos)
            continue;
        Constructor c;
        // parseLine would throw on the bare "#" and "[" words of this declaration, so name and id
        // are taken from the head directly.
        if (line.find(" [ ") != std::string::npos) {
            c.name = head.substr(0, head.find('#'));
            c.id = static_cast<std::uint32_t>(std::stoul(head.substr(head.find('#') + 1), nullptr, 16));
            c.type = "Vector";
            c.source = where;
        } else {
            c = parseLine(line, where);
        }
        // Set after both branches, since parseLine does not know which section the line is in.
        c.function = functions;
        out.push_back(std::move(c));
    }
    return out;
}

std::string pascalName(const std::string& schemaName) {
    std::string out;
    bool raise = true;
    for (char ch : schemaName) {
        if (ch == '.' || ch == '_') {
            raise = true;
            continue;
        }
        // toupper is undefined for negative values other than EOF, hence the cast through unsigned
        // char.
        out += raise ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
        raise = false;
    }
    return out;
}

std::string camelName(const std::string& fieldName) {
    std::string out;
    bool raise = false;
    for (char ch : fieldName) {
        if (ch == '_') {
            // Leading underscores are dropped without raising the next letter, so "_ttl_seconds"
            // becomes "ttlSeconds".
            raise = !out.empty();
            continue;
        }
        out += raise ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
        raise = false;
    }
    return out;
}

} // namespace tlgen
