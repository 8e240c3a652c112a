#pragma once

// The decisions of the file preview that need no screen: which view a file
// gets, which panel a stored file gets, how a failed download and a file's
// details read, and which files must not open without asking.

#include "models/file_type.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <optional>

namespace kelpbox {

// Text-type files above this many bytes are handed to another application.
constexpr std::int64_t kTextSizeLimit = 524'288;

enum class PreviewKind { notFound, song, gallery, stored, demoPdf, demoVideo, demoImage, unsupported };

// The view of the preview screen for a file (none: no file has the routed id).
PreviewKind previewKindFor(std::optional<FileType> type, bool connected);
QString previewKindName(PreviewKind kind);

// Pdf of any size; txt, json and code up to the text limit.
bool readsInApp(FileType type, std::int64_t size);

enum class StoredPanel { text, pdf, video, open };
StoredPanel storedPanelFor(FileType type, std::int64_t size);
QString storedPanelName(StoredPanel panel);

struct PreviewFlags {
    bool image = false;
    bool mediaMode = false;
    bool detailsButton = false;
};
PreviewFlags previewFlags(FileType type, std::int64_t size, bool connected);

// The one sentence a failed download shows.
QString describeTransferError(const std::exception_ptr& error);

// "Mar 5, 2024 · 3:07 PM", from the time's own local fields.
QString formatModifiedTime(const QDateTime& time);

// "Home", or "Home / Projects / Work" for the names from the top level down.
QString locationText(const QStringList& folderNames);

// Types that run code when opened, by extension: opening one asks first.
bool opensAsProgram(const QString& fileName);

// A name to suggest in a save dialog: no separators or control characters,
// no reserved device names, never empty.
QString safeFileName(const QString& name);

// The text of a file's bytes; fails with "Binary file" when any byte is 0.
QString decodeText(const QByteArray& bytes);

} // namespace kelpbox
