// libFuzzer target: the drive index and local state readers over arbitrary
// text. Every failure must be one of the system's own exceptions, and what
// was read must survive a write and a second read unchanged: through the JSON
// library, and through the writer a publish and a save use (toDocument),
// which must give the same bytes. The index read from a parse of only what
// its reader keeps must be the one read from the whole parse, or fail alike.

#include "data/index/drive_index.h"
#include "data/index/local_drive_state.h"

#include "base/errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

using namespace kelpbox;

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "drive_index_fuzz: %s\n", what);
    __builtin_trap();
}

template <typename T>
void roundTrip(const Json& json) {
    T value;
    try {
        value = T::fromJson(json);
    } catch (const Exception&) {
        return;
    }
    const QByteArray dumped = jsonDump(value.toJson());
    if (!(T::fromJson(jsonParse(dumped)) == value))
        fail("the dump reads back as another value");
    const QByteArray document = value.toDocument();
    if (!(T::fromJson(jsonParse(document)) == value))
        fail("the document reads back as another value");
    if (document != dumped)
        fail("the document is not the bytes of the dump");
}

// The index read, written back, or the failure's type and text.
std::string readIndex(const Json& json) {
    try {
        return DriveIndex::fromJson(json).toDocument().toStdString();
    } catch (const TypeError& e) {
        return std::string("TypeError: ") + e.what();
    } catch (const FormatError& e) {
        return std::string("FormatError: ") + e.what();
    }
}

void sameWhenKept(const QByteArray& bytes, const Json& whole) {
    Json kept;
    try {
        kept = jsonParse(bytes, DriveIndex::documentShape());
    } catch (const Exception&) {
        fail("only what is kept does not parse");
    }
    if (readIndex(kept) != readIndex(whole))
        fail("only what is kept reads as another index");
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
    sameWhenKept(bytes, json);
    roundTrip<DriveIndex>(json);
    roundTrip<LocalDriveState>(json);
    return 0;
}
