#pragma once

// The registry as the generator builds it: which constructors get an entry,
// their class names, their TL types, and which fields their classes keep.

#include "schema.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tlgen {

struct Manifest {
    std::vector<std::string> exclude;
    std::vector<std::string> service;
    std::map<std::string, std::vector<std::string>> kept;  // outside the catalogue
    std::map<std::string, std::vector<std::string>> keep;  // catalogue classes with members
    std::set<std::string> encode;
    std::map<std::string, long> expect;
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

} // namespace tlgen
