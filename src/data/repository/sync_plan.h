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
};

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
//   there in the merged index; what else they hold stays, at the top level.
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

} // namespace kelpbox
