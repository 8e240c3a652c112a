// libFuzzer target: the stream server's request head and Range readers. They
// report bad input by status or none and must never throw.

#include "data/local/stream/local_stream_server.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace kelpbox::streamhttp;

namespace {

// A partial range that can be served lies inside the file; anything else is the whole file.
void checkRange(const std::optional<Range>& range, std::int64_t fileSize) {
    if (!range)
        return;
    if (!range->partial ? range->start != 0 || range->end != fileSize || !range->satisfiable
                        : range->satisfiable && (range->start < 0 || range->start >= range->end ||
                                                 range->end > fileSize))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first 8 bytes pick the file size for the range; the rest is the request.
    std::int64_t fileSize = 0;
    if (size >= sizeof fileSize) {
        std::memcpy(&fileSize, data, sizeof fileSize);
        data += sizeof fileSize;
        size -= sizeof fileSize;
    }
    if (fileSize < 0)
        fileSize = fileSize == std::numeric_limits<std::int64_t>::min() ? 0 : -fileSize;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    const HeadResult result = parseHead(bytes);
    if (result.consumed < 0 || result.consumed > bytes.size())
        __builtin_trap();
    if (result.status == HeadStatus::ok) {
        pathSegments(result.head.target);
        checkRange(resolveRange(result.head.range, fileSize), fileSize);
    }
    // The Range value on its own, without the head's checks around it.
    checkRange(resolveRange(bytes, fileSize), fileSize);
    return 0;
}
