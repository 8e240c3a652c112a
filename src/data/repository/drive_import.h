#pragma once

// Media that land in the storage chat from outside the drive become files,
// sorted by kind into folders; items too big to import are remembered. The
// step is pure: a scan's result and the local state give the next state.

#include "base/clock.h"
#include "data/index/local_drive_state.h"

#include <QSet>

namespace kelpbox {

inline const QString kFromTelegramId = QStringLiteral("from-telegram");
inline const QString kFromTelegramName = QStringLiteral("From Telegram");
inline constexpr int kMaxSkippedImports = 50;

// Where files of `kind` go: the folder of its rule when that folder is there
// and not in the trash, the top level for a rule of "", else `fallback`.
std::optional<QString> importDestination(const DriveIndex& index, const QSet<QString>& hidden, FileKind kind,
                                         const std::optional<QString>& fallback);
// The source stamps of the files not in the trash.
QSet<QString> sourceStampsIn(const DriveIndex& index);
// The origins of the imported copies, trashed ones included.
QSet<QString> originsIn(const DriveIndex& index);
// The same, with the origins of copies deleted for good.
QSet<QString> importedOrigins(const DriveIndex& index);

// `index` with one file of each origin: the one `base` holds, else the one
// stored first; the others are deleted for good, in `dropped` with their
// messages. Two devices that copied one item each publish their copy; this
// keeps one wherever the publishes meet. A copy of an item deleted for good
// goes as well. So does every import out of the trash but the first stored
// of one source stamp, unless `base` lists them all; a post in the chat
// goes from the index only, its message staying.
struct SingleImports {
    DriveIndex index;
    QList<RemovedFile> dropped;
};
SingleImports withSingleImports(const DriveIndex& index, const DriveIndex& base, const Clock& clock);
// Whether `index` lists two copies of one item, or one of an item deleted
// for good: what withSingleImports drops.
bool holdsCopiesOfOneItem(const DriveIndex& index);

// `state` with what `scan` found: the items too big to import or given up
// remembered, the count of an item's failed scans kept, and the new media
// recorded as operations applied to the index.
LocalDriveState withImported(const LocalDriveState& state, const ForwardedScan& scan, const Clock& clock);

} // namespace kelpbox
