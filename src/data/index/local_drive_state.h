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
#include <QSet>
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
    // The source as it was read: its modification time (ms since the epoch)
    // and the hash (`PartHash`) of each stored part's plain bytes, in part
    // order. A record from before these were kept has neither.
    std::optional<std::int64_t> sourceModified{};
    QList<QByteArray> partHashes{};
    // Set once a part went out: every message of this upload sent after
    // this id is its own, whether or not the answer to its send arrived.
    std::optional<std::int64_t> sentAfter{};
    // Set when a look settled `sentAfter` while the upload was paused: it
    // found every message up to this id. A send of an earlier run that the
    // chat stores later still lands above it, so a resume looks from here.
    std::optional<std::int64_t> lookedUpTo{};

    std::int64_t uploadedBytes() const;
    PendingUpload copyWith(std::optional<QList<StoredPart>> parts = std::nullopt,
                           std::optional<StoredPart> thumb = std::nullopt) const;

    Json toJson() const;
    static PendingUpload fromJson(const Json& json);
    bool operator==(const PendingUpload&) const = default;
};

// The stored messages of a file that a publish deleted for good: they go
// once a fetched index shows that publish and no such file.
struct RemovedFile {
    QString id;
    QList<std::int64_t> messageIds;

    Json toJson() const;
    static RemovedFile fromJson(const Json& json);
    bool operator==(const RemovedFile&) const = default;
};

// Adds `file` to `list`; an entry with its id takes its messages.
void addRemoved(QList<RemovedFile>& list, const RemovedFile& file);

// One of this device's publishes, recorded before it is sent. It counts as
// landed only when a fetched index's lineage holds it; until then its
// operations go again over whatever is pinned. Once landed, what it changed
// is kept in OwnChanges: a publish built on an older index may still land
// over it.
struct OwnPublish {
    std::int64_t seq = 0;
    QList<IndexOp> ops; // the operations it published first, oldest first
    QList<RemovedFile> removed;
    bool answered = false;            // the chat took it
    std::optional<DateTime> landedAt; // first seen in a fetched lineage
    // Files whose messages went once this publish was seen landed: should an
    // older publish land over it after all, they are deleted for good again,
    // as nothing of them is left to list.
    QList<QString> purged{};
    // Index messages that lost their pin to another history: this publish
    // holds what they recorded, and they go once it has landed.
    QList<std::int64_t> retired{};
    // The index's revision as it went out; 0 where an older record has none.
    std::int64_t revision = 0;

    Json toJson() const;
    static OwnPublish fromJson(const Json& json);
    bool operator==(const OwnPublish&) const = default;
};

// The changes to items and sort rules this device's landed publishes made:
// for each field, the latest value this device gave it and the publish that
// carried it, and their deletes for good. A fetched index that lacks that
// publish (an older publish landed over it, however much later) gets them
// again. It holds no more than one entry per field of an item, drops items
// deleted for good and deletes of items no longer listed deleted.
struct OwnChanges {
    struct Field {
        Json value;
        std::int64_t seq = 0;
        bool operator==(const Field&) const = default;
    };
    using Fields = QMap<QString, Field>;
    QMap<QString, Fields> files;   // by file id, then field
    QMap<QString, Fields> folders; // by folder id, then field
    Fields sortRules;              // by kind: the folder, or null for no rule
    QList<std::pair<std::int64_t, IndexOp>> deletes; // by publish, oldest first
    QMap<QString, std::int64_t> made;                // items made (uploads, folders, imports), by publish
    // The revision each landed publish went out with, for those that the
    // entries above name and the last one: an index without the lineage
    // tells what it holds by its revision alone.
    QMap<std::int64_t, std::int64_t> revisions;

    bool isEmpty() const {
        return files.isEmpty() && folders.isEmpty() && sortRules.isEmpty() && deletes.isEmpty() && made.isEmpty() &&
               revisions.isEmpty();
    }
    // Takes in what `op` of publish `seq` changed.
    void fold(const IndexOp& op, std::int64_t seq);
    // The latest landed publish and the revision it went out with; 0 for none.
    std::pair<std::int64_t, std::int64_t> lastLanded() const;
    // The changes of the publishes after `seq`, as operations.
    QList<IndexOp> after(std::int64_t seq) const;
    // Their deletes for good. Another history holds what this device deleted
    // in its list of deleted ids; an index that has none gets them again.
    QList<IndexOp> deletesAfter(std::int64_t seq) const;
    // Without the items `index` no longer holds.
    OwnChanges within(const DriveIndex& index) const;

    Json toJson() const;
    static OwnChanges fromJson(const Json& json);
    bool operator==(const OwnChanges&) const = default;
};

// Messages this device may have sent without learning their ids: a send
// whose answer never came. Those after `after` whose caption starts with
// `tag`, that are no forward and that nothing references are its own strays.
// An index message is one only when it holds what that send held: a device
// of the same account writes the same caption.
struct StrayHunt {
    QString tag;
    std::int64_t after = 0;
    // A send cut off by a kill may be stored by the chat well after the
    // device has started again: no look before this time ends the hunt.
    std::optional<DateTime> until{};
    // An index send's revision and this device's publish in its lineage.
    std::optional<std::int64_t> revision{};
    std::optional<std::int64_t> publish{};

    Json toJson() const;
    static StrayHunt fromJson(const Json& json);
    bool operator==(const StrayHunt&) const = default;
};

struct LocalDriveState {
    DriveIndex index;
    QList<IndexOp> pendingOps; // oldest first
    // Messages of the files the pending operations deleted for good, as this
    // device saw them: they go once a fetched index shows the deletion.
    QList<RemovedFile> pendingRemoved;
    // Publish the local index itself at the next sync. Nothing here sets it;
    // only a state file can, and the next publish clears it.
    bool forcePush = false;
    std::optional<std::int64_t> indexMessageId;
    QList<std::int64_t> pendingDeletes;
    QList<PendingUpload> pendingUploads; // in the order they started
    QList<SkippedImport> skippedImports;
    // The item the last scans failed on, counted across restarts.
    std::optional<FailingImport> failingImport;
    QList<OwnPublish> ownPublishes; // oldest first, until each has landed
    OwnChanges ownChanges;          // what the landed ones changed
    // Files the landed ones deleted for good that a fetched index did not
    // yet list deleted: their messages go once one does.
    QList<RemovedFile> awaitingRemoval;
    QString deviceId;                // this device's name in the lineage
    std::int64_t publishSeq = 0;     // the last publish number used
    QList<StrayHunt> hunts;
    // Index messages this device sent whose pin's answer never came: each is
    // the index once a fetch finds it pinned, and goes once one finds another.
    QList<std::int64_t> unpinnedIndexes;
    // The index messages this device went on from to newer ones, each with
    // the lineage it held there, oldest first (the latest few): what it took
    // in since, an index pinned again in a message written before the next
    // one cannot have read.
    struct LeftMessage {
        std::int64_t message = 0;
        QMap<QString, std::int64_t> lineage;
        bool operator==(const LeftMessage&) const = default;
    };
    QList<LeftMessage> leftMessages;
    // Index messages this device found deleted, each with the first of its
    // publishes made after: a bare index written there was written before
    // it went, so it read none of those, whatever its revision.
    QMap<std::int64_t, std::int64_t> goneIndexes;
    // A look through the chat found no index: it is not made again until
    // this device has something to publish.
    bool lookedEmpty = false;
    // Message ids of the chat the drive lived in before it moved (a basic
    // group that became a supergroup): that chat refuses every call now and
    // the same ids name other messages here, so none of them is deleted.
    QList<std::int64_t> oldChatMessages;

    // Changes not yet published, or a publish whose answer never came.
    bool hasPendingChanges() const;
    // No index of the drive was ever read here, nor one published.
    bool knowsNoDrive() const { return index.lineage.isEmpty() && !indexMessageId; }
    // The highest message id this state knows of.
    std::int64_t highestKnownMessageId() const;
    // The messages the drive accounts for: its index, the parts and
    // thumbnails of its files (trash included) and of unfinished uploads,
    // pending deletes, and the messages of files deleted for good, which
    // stay until an index shows the delete.
    QSet<std::int64_t> accountedMessages() const;
    // This state in the chat the drive moved to: the index message, the
    // deletes and the looks it recorded name messages of the old chat.
    LocalDriveState movedToAnotherChat() const;
    // Notes that this device went on from index message `message`, holding
    // `lineage` there.
    void leftIndex(std::int64_t message, const QMap<QString, std::int64_t>& lineage);
    // Notes that index message `message` was found deleted before this
    // device's publish `fromSeq` went out; the latest few are kept.
    void indexGone(std::int64_t message, std::int64_t fromSeq);
    // Queues a message for the next delete, once.
    void deleteLater(std::int64_t messageId) {
        if (!pendingDeletes.contains(messageId))
            pendingDeletes.append(messageId);
    }

    // A field not given keeps its value, so `indexMessageId` cannot be cleared here.
    struct Changes {
        std::optional<DriveIndex> index{};
        std::optional<QList<IndexOp>> pendingOps{};
        std::optional<QList<RemovedFile>> pendingRemoved{};
        std::optional<bool> forcePush{};
        std::optional<std::int64_t> indexMessageId{};
        std::optional<QList<std::int64_t>> pendingDeletes{};
        std::optional<QList<PendingUpload>> pendingUploads{};
        std::optional<QList<SkippedImport>> skippedImports{};
        std::optional<QList<OwnPublish>> ownPublishes{};
        std::optional<OwnChanges> ownChanges{};
        std::optional<QList<RemovedFile>> awaitingRemoval{};
        std::optional<std::int64_t> publishSeq{};
        std::optional<QList<StrayHunt>> hunts{};
    };
    LocalDriveState copyWith(Changes changes) const;

    // The state file: {"index","ops","forcePush","indexMessageId","pendingDeletes","uploads","skipped"},
    // then "device", "publishSeq", "publishes", "changes", "awaiting", "hunts", "unpinned", "lookedEmpty", "oldChat", "failingImport", "left" and "gone" when they
    // hold anything. Keys of earlier versions ("dirty"; "spares" and "lookBelow", from when the bot road read
    // the chat by forwarding) still read.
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
