#pragma once

// The merge of this device's drive with the index pinned in the chat, as a
// pure function: from the local state and the fetched index (or none) it
// decides whether to publish, to take the fetched index, or to do nothing.
// It makes no call and writes nothing; the sync run carries the plan out.
//
// There is no compare-and-swap on the pinned index: any device's publish may
// land over another's that it was not built on. So a publish is recorded,
// with its operations, before it is sent, and whether it landed is read only
// from a fetched index's lineage; its operations go again over any index
// that does not hold it. Operations are merged so that replaying them is
// safe: nothing deleted for good comes back, a move never closes a cycle,
// and nothing is left in a folder that is gone.

#include "base/clock.h"
#include "data/index/local_drive_state.h"

#include <optional>

namespace kelpbox {

struct FetchedIndex {
    DriveIndex index;
    std::int64_t messageId = 0;
    // False for one found by a look through the chat, nothing being pinned:
    // it is only read, and the drive goes out in a message of this device's.
    bool pinned = true;
    // This device's own index message, pinned again by it as nothing was
    // pinned: once read, the drive goes out in it one revision up, as it
    // would have with nothing pinned.
    bool repinned = false;
};

// Devices that follow the drive's written rules alone keep only the keys
// those name, so the index they publish has no lineage: one that replays its
// changes over the pinned index it read and publishes one revision above the
// largest it knew holds every publish it could read. An index built over
// such a bare one carries its revision in the lineage under this name.
inline const QString kBareBase = QStringLiteral("*");
// Beside it, the message that bare index stood in.
inline const QString kBareMessage = QStringLiteral("*@");
// A drive begun with nothing pinned, knowing no other, carries this name in
// its lineage for as long as it stays in its message and those it goes on
// to: what its index holds of a device's publishes came through a writer
// that named that device, or through a merge that kept what either side had.
// Its value, the time it was begun, tells that drive sent on in a new
// message from one begun afresh beside it.
inline const QString kBegunAfresh = QStringLiteral("+");

// Whether a lineage key counts publishes: a device's, or the revision of a
// bare index, not the mark of a drive begun afresh nor a bare index's message.
inline bool namesPublishes(const QString& key) { return key != kBegunAfresh && key != kBareMessage; }

// `ops` applied in order over `base` as a merge:
// - an upload or import never brings back what `base` shows deleted for
//   good, nor adds a file `base` already has; an import is skipped when
//   `base`'s importedUpTo already covers its message, unless it is a copy
//   the back end made;
// - an item missing from `base` that `local` still has (an older publish
//   landed over the one that held it) comes back from `local` before an
//   operation changes it;
// - a folder move that would close a cycle is left out, and an item whose
//   folder is gone goes to the top level;
// - a delete for good takes what its device saw in its folders and is still
//   there in the merged index as it saw it; what else they hold, and what
//   another publish changed since, stays, at the top level.
// - of two copies of one item (withSingleImports), one is kept.
struct Replay {
    DriveIndex index;
    // The files the operations deleted for good, with their messages as `base` had them.
    QList<RemovedFile> removed;
};
Replay replayOver(const DriveIndex& base, const QList<IndexOp>& ops, const DriveIndex& local, const Clock& clock);

// `index` as a tree a user can walk: a folder or file whose folder is gone
// goes to the top level, and a cycle of folders is broken at its folder
// with the smallest id.
DriveIndex walkable(const DriveIndex& index, const Clock& clock);

struct SyncPlan {
    enum class Action { nothing, adopt, publish };
    Action action = Action::nothing;
    // The state to make current before acting: a publish is recorded in it.
    LocalDriveState next;
    bool changed = false; // `next` differs from the state planned from
    // For a publish: the index as it goes out, the message to edit (none:
    // send a new one) and whether to pin after the edit.
    DriveIndex published;
    std::optional<std::int64_t> edit;
    bool pinAfterEdit = false;
};

SyncPlan planSync(const LocalDriveState& state, const std::optional<FetchedIndex>& remote, const Clock& clock);

// The phases of planSync, each pure, in the order it runs them.

// 1. What the fetched index is to this device's drive.
struct FetchedReading {
    enum class Relation {
        nothingPinned,
        // It holds every publish the index this device holds does: taken as
        // it stands, with this device's changes replayed over it.
        successor,
        // Another history (the pin went and a device started over, or an
        // older publish landed after this device forgot its own): merged
        // with what this device knows, never taken as it stands.
        anotherHistory,
    };
    Relation relation = Relation::nothingPinned;
    // The fetched index as this device takes it: a bare one (or one built
    // over a bare one) with what this device knows that its writer dropped.
    std::optional<FetchedIndex> fetched;
    // The revision of the bare index it was read over: this device's
    // publishes of a lower revision are held, the others go again.
    std::optional<std::int64_t> bareBase;
    // The latest of this device's publishes the fetched index holds.
    std::int64_t held = 0;
    // The index message this device knew, when another one holds the drive
    // now: it lost its pin, and goes once nothing is left that only it records.
    std::optional<std::int64_t> retired;

    bool another() const { return relation == Relation::anotherHistory; }
};
FetchedReading readFetched(const LocalDriveState& state, const std::optional<FetchedIndex>& remote);

// 2. What goes and when: the messages of files deleted for good once a
// fetched index lists them deleted, of the publishes the fetched index holds
// (with the index messages they retired); which of this device's publishes
// landed and which go again.
struct Settlement {
    // The state with the deletes that are due queued, and its own publishes,
    // own changes and files awaiting removal as they stand now.
    LocalDriveState next;
    // This device's changes the fetched index lacks: they go again.
    QList<IndexOp> carried;
    // The files the publishes carried again deleted for good.
    QList<RemovedFile> carriedRemoved;
};
Settlement settle(const LocalDriveState& state, const FetchedReading& reading);

// 3. Another history with what this device knows: an item either side holds
// and neither deleted stays, and of two copies of one imported item the one
// the fetched index lists is kept. None when the fetched index already holds
// everything this device knows.
struct MergedHistories {
    std::optional<DriveIndex> index;
    QList<RemovedFile> dropped; // copies of one item left out, with their messages
};
MergedHistories mergeHistories(const LocalDriveState& state, const FetchedReading& reading,
                               const Settlement& settled, const Clock& clock);

// 4. The publish: this device's changes replayed over what the drive's index
// is now (the fetched index, the merge, or with nothing pinned its own), as
// it goes out and as this device records it before sending it.
SyncPlan publishPlan(const LocalDriveState& state, const FetchedReading& reading, Settlement settled,
                     const MergedHistories& merged, const Clock& clock);

} // namespace kelpbox
