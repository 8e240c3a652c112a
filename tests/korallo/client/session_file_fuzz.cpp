// libFuzzer target: the session file reader over arbitrary bytes (plain JSON,
// and the sealed form under a fixed file key), then the peer cache loading
// what it read and writing it out again. Failures must be the library's own
// exceptions.

#include "korallo/client/peer_cache.h"
#include "korallo/client/session_file.h"

#include "base/errors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    static const QByteArray fileKey(32, 'F');
    for (const QByteArray& key : {QByteArray(), fileKey}) {
        try {
            bool wasPlain = false;
            const korallo::SessionData d = korallo::readSessionFileBytes(bytes, key, &wasPlain);
            if (d.peers) {
                korallo::PeerCache cache;
                cache.loadJson(*d.peers);
                kelpbox::jsonDump(cache.toJson());
            }
            d.toJsonBytes(true);
        } catch (const kelpbox::Exception&) {
        }
    }
    return 0;
}
