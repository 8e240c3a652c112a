/*
 * Turns user edits into index operations in two steps: a function here returns a Build, and
 * running that on an index yields the operations, which recorded applies and queues. Simple edits
 * fix their operation when the Build is made, while favourites, restores and permanent deletes
 * look at the index they run on and may yield nothing. Upload records are changed on a copy of the
 * whole local state, together with the message deletions and hunts that follow from them.
 */
#include "data/repository/drive_edits.h"

#include <algorithm>

namespace kelpbox::edits {

namespace {

// A null value still puts its key in the object, so a patch can tell a field to clear from one it
// leaves alone.
Json fieldsOf(std::initializer_list<std::pair<const char*, Json>> entries) {
    Json fields = Json::object();
    for (const auto& [key, value] : entries)
        fields[key] = value;
    return fields;
}

Json at(DateTime now) { return toStd(toIso8601(now)); }

Build one(IndexOp op) {
    return [op](const DriveIndex&) { return QList<IndexOp>{op}; };
}

} // namespace

Build createFolder(StoredFolder folder) { return one(IndexOp::putFolder(folder)); }

Build renameFolder(QString id, QString name, DateTime now) {
    return one(IndexOp::patchFolder(id, fieldsOf({{"name", toStd(name)}, {"modified", at(now)}})));
}

Build renameFile(QString id, QString name, DateTime now) {
    return one(IndexOp::patchFile(id, fieldsOf({{"name", toStd(name)}, {"modified", at(now)}})));
}

Build moveFile(QString id, std::optional<QString> folderId, DateTime now) {
    return one(IndexOp::patchFile(id, fieldsOf({{"folderId", jsonOrNull(folderId)}, {"modified", at(now)}})));
}

Build moveFolder(QString id, std::optional<QString> parentId, DateTime now) {
    return one(IndexOp::patchFolder(id, fieldsOf({{"parentId", jsonOrNull(parentId)}, {"modified", at(now)}})));
}

Build setFavorite(QString id, bool favorite) {
    // Turning the mark off writes null instead of false, and the modified time is left as it is.
    const Json fields = fieldsOf({{"fav", favorite ? Json(true) : Json(nullptr)}});
    return [id, fields](const DriveIndex& index) {
        if (index.file(id))
            return QList<IndexOp>{IndexOp::patchFile(id, fields)};
        if (index.folder(id))
            return QList<IndexOp>{IndexOp::patchFolder(id, fields)};
        return QList<IndexOp>{};
    };
}

Build trashFile(QString id, DateTime now) { return one(IndexOp::patchFile(id, fieldsOf({{"trashed", at(now)}}))); }

// Only the folder itself is stamped, so an item below it that was trashed on its own stays trashed
// when the folder is restored.
Build trashFolder(QString id, DateTime now) { return one(IndexOp::patchFolder(id, fieldsOf({{"trashed", at(now)}}))); }

Build restore(QString id) {
    return [id](const DriveIndex& index) {
        const QSet<QString> hidden = index.hiddenFolderIds();
        // A container that is gone or still in the trash: the item comes back at the top level.
        auto lost = [&](const std::optional<QString>& parent) {
            // No parent means the top level already, so nothing is lost. With a file and its
            // folder both trashed, restoring the file first moves it to the top level; restoring
            // the folder first lets the file return into it.
            return parent && (!index.folder(*parent) || hidden.contains(*parent));
        };
        if (const auto file = index.file(id)) {
            Json fields = fieldsOf({{"trashed", nullptr}});
            if (lost(file->folderId))
                fields["folderId"] = nullptr;
            return QList<IndexOp>{IndexOp::patchFile(id, fields)};
        }
        if (const auto folder = index.folder(id)) {
            Json fields = fieldsOf({{"trashed", nullptr}});
            if (lost(folder->parentId))
                fields["parentId"] = nullptr;
            return QList<IndexOp>{IndexOp::patchFolder(id, fields)};
        }
        return QList<IndexOp>{};
    };
}

namespace {

// A delete for good of `ids` that names what this device sees in them now,
// and the version of each: anything another device puts there or changes
// meanwhile stays.
QList<IndexOp> deletionSeenIn(const DriveIndex& index, const QList<QString>& ids) {
    // Without this, an empty trash or a list of unknown ids would still record a delete operation.
    if (ids.isEmpty())
        return {};
    const IndexOp::Deletion all = IndexOp::deletionOf(index, ids);
    const QSet<QString> named(ids.begin(), ids.end());
    QList<QString> seen;
    QMap<QString, QString> setBy;
    QMap<QString, Json> as;
    auto see = [&](const QString& id, const std::optional<QString>& changedBy, Json item) {
        setBy.insert(id, changedBy.value_or(QString()));
        as.insert(id, std::move(item));
        // The two maps cover the named ids too, while seen lists only what was found besides them:
        // deleting folder A that holds file f names A, sees f and keeps the version of both.
        if (!named.contains(id))
            seen.append(id);
    };
    for (const QString& id : all.files) {
        const StoredFile f = *index.file(id);
        see(id, f.changedBy, IndexOp::seenAs(f));
    }
    QList<QString> folders(all.folders.begin(), all.folders.end());
    std::sort(folders.begin(), folders.end());
    for (const QString& id : folders) {
        const StoredFolder f = *index.folder(id);
        see(id, f.changedBy, IndexOp::seenAs(f));
    }
    return {IndexOp::deleteForever(ids, seen, setBy, index.lineage, as)};
}

} // namespace

Build deleteForever(QList<QString> ids) {
    return [ids](const DriveIndex& index) {
        QList<QString> known;
        for (const QString& id : ids)
            if (index.file(id) || index.folder(id))
                known.append(id);
        return deletionSeenIn(index, known);
    };
}

Build emptyTrash() {
    return [](const DriveIndex& index) {
        QList<QString> ids;
        for (const TrashedItem& item : trashOf(index))
            ids.append(item.id);
        return deletionSeenIn(index, ids);
    };
}

QList<TrashedItem> trashOf(const DriveIndex& index) {
    const QSet<QString> hidden = index.hiddenFolderIds();
    auto visible = [&](const std::optional<QString>& parent) { return !parent || !hidden.contains(*parent); };
    QList<TrashedItem> out;
    for (const StoredFolder& folder : index.folders) {
        if (!folder.trashed || !visible(folder.parentId))
            continue;
        // Files count whether or not they are trashed themselves. With A trashed, 10 bytes in it
        // and 5 in its trashed subfolder B, the list shows only A, at 15.
        const QSet<QString> below = index.subtree(folder.id);
        std::int64_t size = 0;
        for (const StoredFile& file : index.files)
            if (file.folderId && below.contains(*file.folderId))
                size += file.size;
        out.append(TrashedItem{folder.id, folder.name, true, *folder.trashed, size});
    }
    for (const StoredFile& file : index.files)
        if (file.trashed && visible(file.folderId))
            out.append(TrashedItem{file.id, file.name, false, *file.trashed, file.size});
    // Stable, so items with equal times keep the order built above, folders before files.
    std::stable_sort(out.begin(), out.end(),
                     [](const TrashedItem& a, const TrashedItem& b) { return a.trashedAt > b.trashedAt; });
    return out;
}

LocalDriveState recorded(const LocalDriveState& state, const QList<IndexOp>& ops, const Clock& clock) {
    LocalDriveState next = state;
    for (const IndexOp& op : ops) {
        // The message ids must be collected before apply takes the files out of the index. Looking
        // in next.index, not state.index, lets a delete cover a file that an earlier operation of
        // the same batch put there.
        if (!op.deletedIds().isEmpty())
            for (const QString& id : op.deletionIn(next.index).files)
                next.pendingRemoved.append(RemovedFile{id, next.index.file(id)->messageIds()});
        next.index = op.apply(next.index, clock);
    }
    next.pendingOps += ops;
    return next;
}

LocalDriveState withUploadRecord(const LocalDriveState& state, const PendingUpload& record,
                                 const QList<std::int64_t>& dropped) {
    QList<PendingUpload> uploads;
    for (const PendingUpload& u : state.pendingUploads)
        if (u.id != record.id)
            uploads.append(u);
    uploads.append(record);
    return state.copyWith({.pendingDeletes = state.pendingDeletes + dropped, .pendingUploads = uploads});
}

LocalDriveState withFinishedUpload(const LocalDriveState& state, const StoredFile& file,
                                   const std::optional<StrayHunt>& hunt, const Clock& clock) {
    QList<PendingUpload> uploads;
    for (const PendingUpload& u : state.pendingUploads)
        if (u.id != file.id)
            uploads.append(u);
    QList<StrayHunt> hunts = state.hunts;
    if (hunt)
        hunts.append(*hunt);
    // The file carries the upload's id, which is how its record was left out above. copyWith must
    // start from next, since state lacks the applied index and the new pending operation.
    LocalDriveState next = recorded(state, {IndexOp::putFile(file)}, clock);
    return next.copyWith({.pendingUploads = uploads, .hunts = hunts});
}

// Stored parts and the thumbnail are queued for deletion. With sentAfter 40 and lookedUpTo 30 the
// hunt starts after 40, without sentAfter after 30, and with neither no hunt is added. An unknown
// id changes nothing.
LocalDriveState withoutUpload(const LocalDriveState& state, const QString& uploadId, const Clock& clock) {
    QList<PendingUpload> kept;
    QList<std::int64_t> stored;
    QList<StrayHunt> hunts = state.hunts;
    for (const PendingUpload& u : state.pendingUploads) {
        if (u.id != uploadId) {
            kept.append(u);
            continue;
        }
        for (const StoredPart& part : u.parts)
            stored.append(part.messageId);
        if (u.thumb)
            stored.append(u.thumb->messageId);
        // A part may have gone out without its answer: it is looked for too.
        if (const auto after = u.sentAfter ? u.sentAfter : u.lookedUpTo)
            hunts.append(partHunt(u.id, *after, clock));
    }
    return state.copyWith({.pendingDeletes = state.pendingDeletes + stored, .pendingUploads = kept, .hunts = hunts});
}

QString captionTag(const QString& uploadId) {
    // The closing semicolon keeps one id from matching a longer one: the tag for ab is no prefix
    // of the tag for abc.
    return QStringLiteral("kx1;id=") + uploadId + QLatin1Char(';');
}

StrayHunt partHunt(const QString& uploadId, std::int64_t after, const Clock& clock) {
    // The window counts from this call, not from the send: a hunt made at 12:00:00 gets 12:01:00.
    return StrayHunt{captionTag(uploadId), after, clock.now() + kLateSendWindow};
}

} // namespace kelpbox::edits
