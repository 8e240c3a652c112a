#pragma once

// What this device knows of one drive: the last known index with the local
// operations applied, the operations not yet published, the index message,
// messages still to delete, unfinished uploads and skipped imports.

#include "base/json.h"
#include "data/index/drive_index.h"
#include "data/index/index_op.h"
#include "models/storage_records.h"
#include "models/drive_records.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace kelpbox {

// An upload that has not finished; kept so that it can resume after a restart.
struct PendingUpload {
    QString id; // becomes the file's id in the index
    QString name;
    std::int64_t size = 0;
    std::optional<QString> folderId;
    std::int64_t partSize = 0; // chosen when the upload started
    bool enc = false;
    QList<StoredPart> parts; // already stored, in content order
    std::optional<StoredPart> thumb;
    DateTime started;
    std::optional<QString> source; // local path, for resuming

    std::int64_t uploadedBytes() const;
    PendingUpload copyWith(std::optional<QList<StoredPart>> parts = std::nullopt,
                           std::optional<StoredPart> thumb = std::nullopt) const;

    Json toJson() const;
    static PendingUpload fromJson(const Json& json);
    bool operator==(const PendingUpload&) const = default;
};

// One of this device's recent publishes. A publish that another device's
// later one was not built on is lost, and its operations go again: seeing it
// pinned once proves nothing, as a publish built on an older index may still
// land over it.
struct OwnPublish {
    QString id;
    std::int64_t revision = 0;
    QList<IndexOp> ops; // the operations it published first, oldest first

    Json toJson() const;
    static OwnPublish fromJson(const Json& json);
    bool operator==(const OwnPublish&) const = default;
};

struct LocalDriveState {
    DriveIndex index;
    QList<IndexOp> pendingOps; // oldest first
    // Publish the local index itself at the next sync. Nothing here sets it;
    // only a state file can, and the next publish clears it.
    bool forcePush = false;
    std::optional<std::int64_t> indexMessageId;
    QList<std::int64_t> pendingDeletes;
    QList<PendingUpload> pendingUploads; // in the order they started
    QList<SkippedImport> skippedImports;
    QList<OwnPublish> ownPublishes; // oldest first

    bool hasPendingChanges() const { return !pendingOps.isEmpty() || forcePush; }

    // A field not given keeps its value, so `indexMessageId` cannot be cleared here.
    struct Changes {
        std::optional<DriveIndex> index{};
        std::optional<QList<IndexOp>> pendingOps{};
        std::optional<bool> forcePush{};
        std::optional<std::int64_t> indexMessageId{};
        std::optional<QList<std::int64_t>> pendingDeletes{};
        std::optional<QList<PendingUpload>> pendingUploads{};
        std::optional<QList<SkippedImport>> skippedImports{};
        std::optional<QList<OwnPublish>> ownPublishes{};
    };
    LocalDriveState copyWith(Changes changes) const;

    // The state file: {"index","ops","forcePush","indexMessageId","pendingDeletes","uploads","skipped"},
    // and "publishes" when there are any.
    Json toJson() const;
    // The same as dumping toJson(), written faster.
    QByteArray toDocument() const;
    // Reads "dirty" as an older name of "forcePush".
    static LocalDriveState fromJson(const Json& json);
    bool operator==(const LocalDriveState&) const = default;

private:
    Json keysAfterIndex() const;
};

} // namespace kelpbox
