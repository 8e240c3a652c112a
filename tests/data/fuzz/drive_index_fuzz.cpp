// libFuzzer target: the drive index and local state readers over arbitrary
// text. Every failure must be one of the system's own exceptions, and what
// was read must survive a write and a second read unchanged.

#include "data/index/drive_index.h"
#include "data/index/local_drive_state.h"

#include "base/errors.h"

#include <cstddef>
#include <cstdint>

using namespace kelpbox;

namespace {

template <typename T>
void roundTrip(const Json& json) {
    T value;
    try {
        value = T::fromJson(json);
    } catch (const Exception&) {
        return;
    }
    if (!(T::fromJson(jsonParse(jsonDump(value.toJson()))) == value))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    Json json;
    try {
        json = jsonParse(bytes);
    } catch (const Exception&) {
        return 0;
    }
    roundTrip<DriveIndex>(json);
    roundTrip<LocalDriveState>(json);
    return 0;
}
