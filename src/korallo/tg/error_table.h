#pragma once

#include <cstddef>

namespace korallo::detail {

struct ErrorTableEntry {
    const char* name;
    const char* description; // nullptr: no sentence for this name
};

extern const ErrorTableEntry kErrorTable[];
extern const std::size_t kErrorTableSize;

} // namespace korallo::detail
