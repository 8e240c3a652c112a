#pragma once

#include <QColor>
#include <QString>
#include <QStringView>

#include <cstdint>

namespace kelpbox {

// The type of a file by its extension. Screens branch on the value's position,
// so the order is part of the contract.
class FileType {
public:
    enum Value : int { pdf, doc, docx, xlsx, zip, png, jpg, mp4, mp3, txt, json, code, other };

    constexpr FileType(Value v = other) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static FileType fromFileName(QStringView name);
    // Badge text: the extension in upper case, or the type's name when the file has none.
    static QString label(QStringView name);
    // Accent colour; the last four types take the theme's on-surface colour at 0.6 opacity.
    QColor color(const QColor& onSurface) const;
    QString name() const;

private:
    Value v_;
};

// The kind by which imported media are sorted into folders; the names are the
// keys of the index's sort rules.
class FileKind {
public:
    enum Value : int { photos, videos, documents, audio, archives };
    static constexpr int count = 5;

    constexpr FileKind(Value v = documents) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static FileKind of(FileType type);
    QString name() const;
    // The kind with the given name, or false when there is none.
    static bool fromName(QStringView name, FileKind& out);

private:
    Value v_;
};

QString formatBytes(std::int64_t bytes);

} // namespace kelpbox
