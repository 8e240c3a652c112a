/*
 * Packs and unpacks gzip data in memory with zlib. Compression is one call into a buffer sized for
 * the worst case, while inflation runs in steps so that a small input cannot claim much more
 * memory than the limit.
 */
#include "korallo/session/gzip.h"

#include "base/errors.h"

#include <zlib.h>

#include <algorithm>

namespace korallo {

namespace {

// In zlib, adding 16 to the window bits selects the gzip header and trailer instead of the zlib
// ones.
constexpr int kGzipWindow = 15 + 16;
constexpr qsizetype kStep = 64 * 1024;

} // namespace

QByteArray gzipCompress(QByteArrayView data) {
    z_stream s{};
    if (deflateInit2(&s, 6, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw kelpbox::StateError(QStringLiteral("gzip encoder unavailable"));
    // deflateBound covers the worst case, so a single Z_FINISH call must reach Z_STREAM_END and
    // any other result is an error.
    QByteArray out(qsizetype(deflateBound(&s, uLong(data.size()))), Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    const int rc = deflate(&s, Z_FINISH);
    const qsizetype written = qsizetype(s.total_out);
    deflateEnd(&s);
    if (rc != Z_STREAM_END)
        throw kelpbox::StateError(QStringLiteral("gzip encoder failed"));
    out.resize(written);
    return out;
}

QByteArray gzipInflate(QByteArrayView data, qsizetype limit) {
    z_stream s{};
    if (inflateInit2(&s, kGzipWindow) != Z_OK)
        throw kelpbox::StateError(QStringLiteral("gzip decoder unavailable"));
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = uInt(data.size());
    QByteArray out;
    int rc = Z_OK;
    // Room grows with what arrives, never past the limit plus one step.
    while (rc != Z_STREAM_END) {
        const qsizetype have = out.size();
        if (have > limit) {
            inflateEnd(&s);
            throw kelpbox::FormatError(QStringLiteral("Compressed payload exceeds its limit"));
        }
        // The one byte beyond the limit tells a full payload from an oversized one: with limit 10,
        // room for 11 is given, and an 11th byte proves the excess.
        out.resize(have + std::min(kStep, limit + 1 - have));
        s.next_out = reinterpret_cast<Bytef*>(out.data() + have);
        s.avail_out = uInt(out.size() - have);
        rc = inflate(&s, Z_NO_FLUSH);
        out.resize(qsizetype(s.total_out));
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&s);
            throw kelpbox::FormatError(QStringLiteral("Bad compressed payload"));
        }
        // Input used up with room to spare means the stream was cut short. With no room left,
        // output may still be waiting inside zlib, so the loop goes on.
        if (rc == Z_OK && s.avail_in == 0 && s.avail_out != 0) {
            inflateEnd(&s);
            throw kelpbox::FormatError(QStringLiteral("Bad compressed payload"));
        }
    }
    inflateEnd(&s);
    // A stream that ends exactly on the extra byte leaves the loop before the check at its top.
    if (out.size() > limit)
        throw kelpbox::FormatError(QStringLiteral("Compressed payload exceeds its limit"));
    return out;
}

} // namespace korallo
