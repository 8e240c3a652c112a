/*
 * Reads files in pieces for uploads and works out the names of imported media from their MIME type
 * and date. An upload source wraps `readFileRange` in a function, so each attempt gets its own
 * file handle and starts again at the first byte.
 */
#include "models/storage_records.h"

#include "base/errors.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace kelpbox {

// A lazy coroutine: the file is opened, and a failure thrown, when the stream is first advanced,
// not at the call. `path` is taken by value because the body runs after the caller's argument may
// be gone.
ByteStream readFileRange(QString path, std::int64_t from, std::optional<std::int64_t> to) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || (from > 0 && !file.seek(from)))
        throw FileSystemError(QStringLiteral("Cannot open file"), path);
    constexpr std::int64_t kChunk = 256 * 1024;
    std::int64_t position = from;
    while (!to || position < *to) {
        // For 100000 to 400000 the reads ask for 262144 and then 37856 bytes. An empty read ends
        // the stream, so a range beyond the end of the file yields fewer bytes.
        QByteArray chunk = file.read(to ? std::min(kChunk, *to - position) : kChunk);
        if (chunk.isEmpty())
            break;
        position += chunk.size();
        co_yield chunk;
    }
}

UploadSource UploadSource::fromFile(const QString& path, const QString& name) {
    QFileInfo info(path);
    UploadSource s;
    s.name = name.isEmpty() ? info.fileName() : name;
    s.size = info.size();
    s.openRead = [path] { return readFileRange(path); };
    s.path = path;
    return s;
}

QString extensionForMime(const QString& mimeType) {
    static const std::pair<const char*, const char*> table[] = {
        {"image/jpeg", "jpg"},       {"image/png", "png"},       {"image/webp", "webp"},
        {"image/gif", "gif"},        {"image/heic", "heic"},     {"video/mp4", "mp4"},
        {"video/quicktime", "mov"},  {"video/webm", "webm"},     {"video/x-matroska", "mkv"},
        {"audio/mpeg", "mp3"},       {"audio/ogg", "ogg"},       {"audio/mp4", "m4a"},
        {"audio/x-m4a", "m4a"},      {"audio/m4a", "m4a"},       {"audio/flac", "flac"},
        {"audio/wav", "wav"},        {"audio/x-wav", "wav"},     {"application/pdf", "pdf"},
        {"application/zip", "zip"},  {"text/plain", "txt"},
    };
    // Only the whole string matches: "text/plain; charset=utf-8" falls through to "bin".
    const QString m = mimeType.toLower();
    for (const auto& [mime, ext] : table)
        if (m == QLatin1String(mime))
            return QLatin1String(ext);
    return QStringLiteral("bin");
}

// The stamp contains dots, so a name made from it needs an extension added; otherwise `FileType`
// would take the seconds for one.
QString forwardedStamp(DateTime date) {
    const CivilTime c = localParts(date);
    auto two = [](int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    return QString::number(c.year) + QLatin1Char('-') + two(c.month) + QLatin1Char('-') + two(c.day) +
           QLatin1Char(' ') + two(c.hour) + QLatin1Char('.') + two(c.minute) + QLatin1Char('.') + two(c.second);
}

} // namespace kelpbox
