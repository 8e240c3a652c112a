#pragma once

// The registry as the generator builds it: which constructors get an entry,
// their class names, their TL types, and which fields their classes keep.

#include "schema.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tlgen {

// A method the client sends: `request <method> [field=value]... [field:ctor]... [a~b]...`.
// A constant is written as given and is no constructor argument (a number,
// a "text", [] for an empty vector, or a field-less constructor); a flags
// constant decides which optional fields are present. `field:ctor` narrows
// an object argument to one constructor's class; `a~b` makes two vector
// arguments parallel (same length).
struct RequestLine {
    std::string method;
    std::map<std::string, std::string> constants;
    std::map<std::string, std::string> narrowed;
    std::vector<std::pair<std::string, std::string>> parallel;
    std::string where;
};

struct Manifest {
    std::vector<std::string> exclude;
    std::vector<std::string> service;
    std::map<std::string, std::vector<std::string>> kept;  // outside the catalogue
    std::map<std::string, std::vector<std::string>> keep;  // catalogue classes with members
    std::set<std::string> encode;
    std::map<std::string, long> expect;
    std::vector<RequestLine> requests;
    // The key exchange's objects: those the client writes, those it reads.
    std::vector<std::string> handshakeSend;
    std::vector<std::string> handshakeReceive;
};

Manifest readManifest(const std::string& path);

struct Entry {
    Constructor ctor;
    std::string className;
    std::string typeClass;
    unsigned typeIndex = 0;
    bool catalogue = true;
    bool encodable = false;
    std::vector<bool> keptFields;  // per field of ctor
    bool keepsAny() const;
};

struct Registry {
    std::vector<Entry> entries;               // sorted by id
    std::vector<std::string> typeClasses;     // by type index
    std::map<std::string, unsigned> typeIndexBySchemaName;
    unsigned objectType = 0;
    std::map<std::string, long> counts;
};

// Builds and checks the registry; throws GenError on any disagreement.
Registry buildRegistry(const std::vector<Constructor>& api, const std::vector<Constructor>& service,
                       const Manifest& manifest);

// Checks "name 0xid" lines against every declaration of both schemas.
void checkNamedIds(const std::string& path, const std::vector<Constructor>& all);

// Writes the generated sources into `outDir` (only files whose text changed).
void emitSources(const Registry& registry, const std::string& outDir, int catalogueFiles);
// korallo/tg/tl_requests.{h,cpp}: one class per `request` line.
void emitRequests(const Registry& registry, const std::vector<Constructor>& all, const Manifest& manifest,
                  const std::string& outDir);
// korallo/mtproto/handshake_objects.{h,cpp}: plain structs of the key exchange.
void emitHandshake(const std::vector<Constructor>& all, const Manifest& manifest, const std::string& outDir);

// The first line of every generated file.
extern const char* const kBanner;
// A field's member name: camelCase, with `_` after a C++ keyword or a name
// every class already has.
std::string memberName(const std::string& field);

// Replaces the file only when its text changed (keeps ninja's restat useful).
void writeIfChanged(const std::string& path, const std::string& text);

} // namespace tlgen
