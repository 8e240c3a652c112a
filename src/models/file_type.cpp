/*
 * Sorts files into types by extension, types into broader kinds, and gives both their names, with
 * badge text, accent colours and readable sizes for display. A file name goes through
 * `fromFileName` to a type, and `FileKind::of` maps that type to a kind. The name tables are
 * indexed by enum value, so the enums in the header and the arrays here must change together.
 */
#include "models/file_type.h"

#include <array>

namespace kelpbox {

namespace {

struct Extensions {
    FileType::Value type;
    std::initializer_list<const char*> names;
};

// Entries must be in lower case, because `fromFileName` lowers the extension before comparing.
// `other` has no row: it is the result when nothing matches.
const std::array<Extensions, 12> kExtensions{{
    {FileType::pdf, {"pdf"}},
    {FileType::doc, {"doc"}},
    {FileType::docx, {"docx"}},
    {FileType::xlsx, {"xlsx", "xls", "csv"}},
    {FileType::zip, {"zip", "rar", "7z", "tar", "gz"}},
    {FileType::png, {"png"}},
    {FileType::jpg, {"jpg", "jpeg", "webp", "gif", "heic", "bmp"}},
    {FileType::mp4, {"mp4", "mov", "mkv", "webm", "m4v", "avi", "3gp"}},
    {FileType::mp3, {"mp3", "wav", "m4a", "ogg", "oga", "opus", "flac", "aac"}},
    {FileType::txt, {"txt"}},
    {FileType::json, {"json"}},
    {FileType::code, {"dart", "js", "ts", "py", "html", "css"}},
}};

// Same order as `FileType::Value`; an entry out of place would misname every type it shifts.
const char* const kTypeNames[] = {"pdf", "doc", "docx", "xlsx", "zip", "png", "jpg",
                                  "mp4", "mp3", "txt", "json", "code", "other"};
const char* const kKindNames[] = {"photos", "videos", "documents", "audio", "archives"};

} // namespace

// Only the text after the last dot counts: "a.tar.gz" gives "gz" and so `zip`, and ".pdf" counts
// as a pdf.
FileType FileType::fromFileName(QStringView name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return other;
    const QString ext = name.mid(dot + 1).toString().toLower();
    for (const auto& row : kExtensions)
        for (const char* e : row.names)
            if (ext == QLatin1String(e))
                return row.type;
    return other;
}

QString FileType::label(QStringView name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        return name.mid(dot + 1).toString().toUpper();
    // Without a dot the type is `other`, so the badge reads "OTHER".
    return fromFileName(name).name().toUpper();
}

QColor FileType::color(const QColor& onSurface) const {
    switch (v_) {
    case pdf:
        return QColor(0xE5, 0x48, 0x4D);
    case doc:
    case docx:
        return QColor(0x4C, 0x7D, 0xE0);
    case xlsx:
        return QColor(0x2F, 0xB3, 0x7C);
    case zip:
        return QColor(0xC9, 0x8A, 0x2C);
    case png:
    case jpg:
        return QColor(0x3B, 0x9B, 0xE0);
    case mp4:
        return QColor(0xDB, 0x4B, 0x9F);
    case mp3:
        return QColor(0x37, 0xB0, 0xC9);
    default: {
        QColor c = onSurface;
        c.setAlphaF(0.6f);
        return c;
    }
    }
}

QString FileType::name() const { return QLatin1String(kTypeNames[v_]); }

FileKind FileKind::of(FileType type) {
    switch (type) {
    case FileType::png:
    case FileType::jpg:
        return photos;
    case FileType::mp4:
        return videos;
    case FileType::mp3:
        return audio;
    case FileType::zip:
        return archives;
    // Also takes in text, code and unknown types, so every file has a kind.
    default:
        return documents;
    }
}

QString FileKind::name() const { return QLatin1String(kKindNames[v_]); }

// The match is exact and case-sensitive; `out` keeps its old value when the result is false.
bool FileKind::fromName(QStringView name, FileKind& out) {
    for (int i = 0; i < count; ++i)
        if (name == QLatin1String(kKindNames[i])) {
            out = FileKind(Value(i));
            return true;
        }
    return false;
}

QString formatBytes(std::int64_t bytes) {
    if (bytes > 1'073'741'823)
        return QString::number(double(bytes) / 1'073'741'824.0, 'f', 1) + QStringLiteral(" GB");
    if (bytes > 1'048'575)
        return QString::number(double(bytes) / 1'048'576.0, 'f', 1) + QStringLiteral(" MB");
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

} // namespace kelpbox
