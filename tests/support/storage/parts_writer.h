#pragma once

// A device that follows the drive's written rules alone, as another program
// may: it reads the pinned index (keys it does not know ignored), replays
// its own operations over it with plain apply, publishes one revision above
// the larger of the one it read and its own, and writes back only the keys
// those rules name. It deletes for good with one "removeFile" per file and
// one "removeFolder" per folder, and deletes their messages itself.

#include "data/index/index_op.h"

#include <QList>

#include <algorithm>

namespace kelpbox::testing {

// `index` as such a device writes it: without the keys this system adds.
inline DriveIndex partsOnly(DriveIndex index) {
    index.lineage.clear();
    index.removed.clear();
    index.keys.clear();
    for (StoredFolder& f : index.folders)
        f.changedBy.reset();
    for (StoredFile& f : index.files) {
        f.changedBy.reset();
        f.origin.reset();
    }
    return index;
}

// What it publishes after reading `read`: its operations applied in order,
// with a revision one above the larger of `read`'s and its own.
inline DriveIndex partsPublish(const DriveIndex& read, const QList<IndexOp>& ops, std::int64_t ownRevision,
                               const Clock& clock) {
    DriveIndex index = read;
    for (const IndexOp& op : ops)
        index = op.apply(index, clock);
    return partsOnly(index.copyWith({.revision = std::max(read.revision, ownRevision) + 1}, clock));
}

// Its delete for good of `ids` over what it holds: the operations and the
// messages it deletes.
struct PartsDeletion {
    QList<IndexOp> ops;
    QList<std::int64_t> messages;
};

inline PartsDeletion partsDeleteForever(const DriveIndex& index, const QList<QString>& ids) {
    PartsDeletion out;
    QSet<QString> folders;
    for (const QString& id : ids)
        if (index.folder(id))
            folders.unite(index.subtree(id));
    QList<QString> files;
    for (const QString& id : ids)
        if (index.file(id) && !files.contains(id))
            files.append(id);
    for (const StoredFile& f : index.files)
        if (f.folderId && folders.contains(*f.folderId) && !files.contains(f.id))
            files.append(f.id);
    for (const QString& id : files) {
        out.ops.append(IndexOp::removeFile(id));
        out.messages += index.file(id)->messageIds();
    }
    QList<QString> sorted(folders.begin(), folders.end());
    std::sort(sorted.begin(), sorted.end());
    for (const QString& id : sorted)
        if (index.folder(id))
            out.ops.append(IndexOp::removeFolder(id));
    return out;
}

} // namespace kelpbox::testing
