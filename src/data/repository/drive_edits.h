#pragma once

// The changes a user makes to the drive, as pure functions from the index
// to the operations that record them, and the recording itself. The
// repository and the model check build every change through here.

#include "base/clock.h"
#include "data/index/local_drive_state.h"

#include <functional>

namespace kelpbox::edits {

using Build = std::function<QList<IndexOp>(const DriveIndex&)>;

Build createFolder(StoredFolder folder);
Build renameFolder(QString id, QString name, DateTime now);
Build renameFile(QString id, QString name, DateTime now);
Build moveFile(QString id, std::optional<QString> folderId, DateTime now);
Build moveFolder(QString id, std::optional<QString> parentId, DateTime now);
Build setFavorite(QString id, bool favorite);
Build trashFile(QString id, DateTime now);
Build trashFolder(QString id, DateTime now);
// An item whose folder is gone or still in the trash comes back at the top level.
Build restore(QString id);
// `ids` and what this device sees in them now, deleted for good wherever the
// merge finds them; what another device puts in them meanwhile stays.
Build deleteForever(QList<QString> ids);
// Every entry of the trash, deleted for good.
Build emptyTrash();

// Trashed folders not inside another trashed folder, with the size of
// every file below them, then such trashed files; newest first.
QList<TrashedItem> trashOf(const DriveIndex& index);

// `state` with `ops` applied to its index and waiting to be published; the
// files they delete for good are remembered with their messages.
LocalDriveState recorded(const LocalDriveState& state, const QList<IndexOp>& ops, const Clock& clock);

// Uploads' records: a record saved again, the file of a finished upload put
// in its place in one step (with a look for strays when a send's answer may
// have been lost), and a paused upload given up with its stored messages.
// Messages of parts the record no longer holds go with the next sync.
LocalDriveState withUploadRecord(const LocalDriveState& state, const PendingUpload& record,
                                 const QList<std::int64_t>& dropped = {});
LocalDriveState withFinishedUpload(const LocalDriveState& state, const StoredFile& file,
                                   const std::optional<StrayHunt>& hunt, const Clock& clock);
LocalDriveState withoutUpload(const LocalDriveState& state, const QString& uploadId, const Clock& clock);
// How every caption of an upload's messages begins.
QString captionTag(const QString& uploadId);
// The look for messages of upload `uploadId` after `after` whose sends may
// have lost their answers. A send a killed process made may still be stored
// after the upload went on in a new one: the look goes on for a while.
StrayHunt partHunt(const QString& uploadId, std::int64_t after, const Clock& clock);
constexpr std::chrono::seconds kLateSendWindow{60};

} // namespace kelpbox::edits
