#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace korallo {

// The largest payload a gzip_packed may unpack to, replies and updates alike.
inline constexpr qsizetype kMaxInflated = qsizetype(32) << 20;

// gzip framing, level 6, window bits 15, memory level 8, default strategy.
QByteArray gzipCompress(QByteArrayView data);
// Inflates as a stream and stops at `limit` bytes: FormatError "Compressed
// payload exceeds its limit" beyond it, "Bad compressed payload" for data
// that is not complete gzip.
QByteArray gzipInflate(QByteArrayView data, qsizetype limit = kMaxInflated);

} // namespace korallo
