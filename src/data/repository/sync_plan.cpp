#include "data/repository/sync_plan.h"

#include "data/repository/drive_import.h"

#include <QHash>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace kelpbox {

namespace {

const QLatin1String kImportedPrefix("tg-");

// The message an imported file's id names; none for any other id.
std::optional<std::int64_t> importedMessage(const QString& id) {
    if (!id.startsWith(kImportedPrefix))
        return std::nullopt;
    bool ok = false;
    const std::int64_t message = id.mid(kImportedPrefix.size()).toLongLong(&ok);
    return ok ? std::optional(message) : std::nullopt;
}

// One merge of operations over an index; `local` is where items missing
// from it come back from.
class Merge {
public:
    Merge(DriveIndex base, const DriveIndex& local, const Clock& clock)
        : index_(std::move(base)), local_(local), clock_(clock) {}

    void apply(const IndexOp& op) {
        const QString kind = op.kind();
        const Json& json = op.toJson();
        if (kind == QLatin1String("putFile") || kind == QLatin1String("addFileIfAbsent"))
            return addFile(StoredFile::fromJson(jsonObject(json, "file")), kind == QLatin1String("addFileIfAbsent"));
        if (kind == QLatin1String("putFolder") || kind == QLatin1String("addFolderIfAbsent"))
            return addFolder(StoredFolder::fromJson(jsonObject(json, "folder")), json.value("again", false));
        if (kind == QLatin1String("patchFile"))
            return patchFile(jsonString(json, "id"), jsonObject(json, "fields"));
        if (kind == QLatin1String("patchFolder"))
            return patchFolder(jsonString(json, "id"), jsonObject(json, "fields"));
        if (kind == QLatin1String("removeFile") || kind == QLatin1String("removeFolder") ||
            kind == QLatin1String("deleteForever"))
            return remove(op);
        index_ = op.apply(index_, clock_);
    }

    DriveIndex index() const { return index_; }
    const QList<RemovedFile>& removed() const { return removed_; }

private:
    void addFile(StoredFile file, bool imported) {
        if (index_.isRemoved(file.id) || index_.file(file.id))
            return;
        // Another device examined that message already. Not so a copy the
        // back end made: no scan gives it, and its item is told by its origin.
        if (imported && !file.origin)
            if (const auto message = importedMessage(file.id); message && *message <= index_.importedUpTo)
                return;
        if (inboxAgain_ && file.folderId == kFromTelegramId && !index_.folder(kFromTelegramId)) {
            // The import's own folder, made again for a file that needs it.
            index_ = IndexOp::addFolderIfAbsent(*std::exchange(inboxAgain_, std::nullopt), true).apply(index_, clock_);
        }
        file.folderId = place(file.folderId);
        index_ = IndexOp::putFile(file).apply(index_, clock_);
    }

    void addFolder(StoredFolder folder, bool again) {
        // The import's own folder is made again by an import that came after
        // its delete, once a file of that import goes into it.
        if (again && folder.id == kFromTelegramId && index_.isRemoved(folder.id)) {
            inboxAgain_ = folder;
            return;
        }
        if (index_.isRemoved(folder.id) || index_.folder(folder.id))
            return;
        folder.parentId = place(folder.parentId);
        index_ = IndexOp::putFolder(folder).apply(index_, clock_);
    }

    void patchFile(const QString& id, Json fields) {
        if (!present(id, false))
            return;
        if (auto it = fields.find("folderId"); it != fields.end() && it->is_string())
            *it = jsonOrNull(place(fromStd(it->get<std::string>())));
        index_ = IndexOp::patchFile(id, std::move(fields)).apply(index_, clock_);
    }

    void patchFolder(const QString& id, Json fields) {
        if (!present(id, true))
            return;
        if (auto it = fields.find("parentId"); it != fields.end() && it->is_string()) {
            const std::optional<QString> parent = place(fromStd(it->get<std::string>()));
            if (parent && index_.subtree(id).contains(*parent)) {
                // Into its own subtree on the merged index: the folder stays where it is.
                fields.erase("parentId");
                fields.erase("modified");
                if (fields.empty())
                    return;
            } else {
                *it = jsonOrNull(parent);
            }
        }
        index_ = IndexOp::patchFolder(id, std::move(fields)).apply(index_, clock_);
    }

    // What its device saw in a folder and is still there goes; the rest of
    // the folder stays, at the top level.
    void remove(const IndexOp& op) {
        const IndexOp forGood =
            op.kind() == QLatin1String("deleteForever") ? op : IndexOp::deleteForever({jsonString(op.toJson(), "id")});
        for (const QString& fileId : forGood.deletionIn(index_).files)
            addRemoved(removed_, RemovedFile{fileId, index_.file(fileId)->messageIds()});
        index_ = forGood.apply(index_, clock_);
    }

    // Whether the item is in the merged index, bringing it back from the
    // local one when an older publish only hid it.
    bool present(const QString& id, bool folder) {
        // Listed and deleted both (the import's folder made again by an
        // index that kept it deleted): what is listed takes the change.
        if (folder ? index_.folder(id).has_value() : index_.file(id).has_value())
            return true;
        if (index_.isRemoved(id))
            return false;
        if (folder) {
            const auto known = local_.folder(id);
            if (!known)
                return false;
            StoredFolder back = *known;
            back.parentId = place(back.parentId);
            index_ = IndexOp::putFolder(back).apply(index_, clock_);
            return true;
        }
        const auto known = local_.file(id);
        if (!known)
            return false;
        StoredFile back = *known;
        back.folderId = place(back.folderId);
        index_ = IndexOp::putFile(back).apply(index_, clock_);
        return true;
    }

    // The folder an item goes into: the given one when the merged index has
    // it (or can have it back), else the top level.
    std::optional<QString> place(std::optional<QString> folder) {
        if (!folder)
            return std::nullopt;
        if (placing_.contains(*folder))
            return std::nullopt; // a cycle among the folders brought back
        placing_.insert(*folder);
        const bool there = present(*folder, true);
        placing_.remove(*folder);
        return there ? folder : std::nullopt;
    }

    DriveIndex index_;
    const DriveIndex& local_;
    const Clock& clock_;
    QList<RemovedFile> removed_;
    QSet<QString> placing_;
    std::optional<StoredFolder> inboxAgain_;
};

} // namespace

Replay replayOver(const DriveIndex& base, const QList<IndexOp>& ops, const DriveIndex& local, const Clock& clock) {
    Merge merge(base, local, clock);
    for (const IndexOp& op : ops)
        merge.apply(op);
    QList<RemovedFile> removed = merge.removed();
    SingleImports single = withSingleImports(merge.index(), base, clock);
    for (const RemovedFile& r : single.dropped)
        addRemoved(removed, r);
    return Replay{walkable(single.index, clock), removed};
}

DriveIndex walkable(const DriveIndex& index, const Clock& clock) {
    QHash<QString, std::optional<QString>> parent;
    for (const StoredFolder& f : index.folders)
        parent.insert(f.id, f.parentId);
    bool changed = false;
    for (auto it = parent.begin(); it != parent.end(); ++it)
        if (it.value() && !parent.contains(*it.value())) {
            it.value().reset();
            changed = true;
        }
    // Every cycle is broken at its smallest id, so all devices break it alike.
    QStringList ids = parent.keys();
    std::sort(ids.begin(), ids.end());
    for (const QString& start : ids) {
        QList<QString> path;
        std::optional<QString> at = start;
        while (at && !path.contains(*at)) {
            path.append(*at);
            at = parent.value(*at);
        }
        if (!at)
            continue;
        const QList<QString> cycle = path.mid(path.indexOf(*at));
        parent[*std::min_element(cycle.begin(), cycle.end())].reset();
        changed = true;
    }
    QList<StoredFile> files = index.files;
    for (StoredFile& f : files)
        if (f.folderId && !parent.contains(*f.folderId)) {
            f.folderId.reset();
            changed = true;
        }
    if (!changed)
        return index;
    QList<StoredFolder> folders = index.folders;
    for (StoredFolder& f : folders)
        f.parentId = parent.value(f.id);
    return index.copyWith({.folders = folders, .files = files}, clock);
}

namespace {

// `fetched`, from another history than the one this device held, with what
// this device knows: an item either side holds and neither deleted stays,
// what either deleted goes. What this device knows deleted counts only when
// `fetched` misses a publish whose deletes this device cannot make again
// (`staleBeyond`); deletes that `replayed` makes again over the result are
// left to them: they take only what is still there to take. The fetched
// index keeps its own lineage, which claims no more than it holds; devices
// whose publishes only `held` had bring their changes again.
DriveIndex unionWith(const DriveIndex& fetched, const DriveIndex& held, bool staleBeyond,
                     const QList<IndexOp>& replayed, const Clock& clock) {
    QSet<QString> goneHere;
    if (staleBeyond)
        goneHere = QSet<QString>(held.removed.begin(), held.removed.end());
    for (const IndexOp& op : replayed) {
        for (const QString& id : op.deletedIds())
            goneHere.remove(id);
        for (const QString& id : op.seenIds().value_or(QSet<QString>{}))
            goneHere.remove(id);
    }
    const QSet<QString> goneThere(fetched.removed.begin(), fetched.removed.end());
    // The import's own folder is made again by an import after its delete.
    auto keep = [&](const QString& id) { return !goneHere.contains(id) || id == kFromTelegramId; };
    // The fetched entries this side kept, then those only this side holds.
    // Of an entry both hold, this side's is taken when it carries a change
    // the fetched history never saw over one this side did.
    auto unite = [&](const auto& there, const auto& here) {
        std::decay_t<decltype(there)> out;
        QHash<QString, qsizetype> heldAt;
        for (qsizetype i = 0; i < here.size(); ++i)
            heldAt.insert(here[i].id, i);
        QSet<QString> ids;
        for (const auto& e : there)
            if (keep(e.id)) {
                const qsizetype at = heldAt.value(e.id, -1);
                const bool later = at >= 0 && here[at] != e && !fetched.holds(here[at].changedBy) &&
                                   held.holds(e.changedBy);
                out.append(later ? here[at] : e);
                ids.insert(e.id);
            }
        for (const auto& e : here)
            if (!ids.contains(e.id) && !goneThere.contains(e.id))
                out.append(e);
        return out;
    };
    QList<StoredFolder> folders = unite(fetched.folders, held.folders);
    QList<StoredFile> files = unite(fetched.files, held.files);
    QList<QString> removed;
    for (const QString& id : held.removed)
        if (goneHere.contains(id))
            removed.append(id);
    QList<QString> allRemoved = fetched.removedWith(removed);
    // Kept, the import's folder is made again: not deleted any more.
    if (std::any_of(folders.cbegin(), folders.cend(), [](const StoredFolder& f) { return f.id == kFromTelegramId; }))
        allRemoved.removeAll(kFromTelegramId);
    DriveIndex::Changes changes{.folders = folders, .files = files, .removed = allRemoved};
    // Settings this device knows stay the drive's: files are sealed under them.
    const std::optional<CryptoConfig> crypto = fetched.crypto ? fetched.crypto : held.crypto;
    QList<CryptoConfig> keys = fetched.keys;
    for (const CryptoConfig& k : held.allKeySettings())
        if (k != crypto && !keys.contains(k))
            keys.append(k);
    changes.crypto = crypto;
    changes.keys = keys;
    changes.importedUpTo = std::max(fetched.importedUpTo, held.importedUpTo);
    OrderedTextMap rules = fetched.sortRules;
    for (const auto& [kind, folder] : held.sortRules.entries())
        if (!rules.value(kind))
            rules.set(kind, folder);
    changes.sortRules = rules;
    return fetched.copyWith(changes, clock);
}

// Of this device's own changes, those `held` still shows: a field another
// device set later, and this device took, is not set back to its own value.
QList<IndexOp> stillHeld(const QList<IndexOp>& changes, const DriveIndex& held) {
    QList<IndexOp> kept;
    for (const IndexOp& op : changes) {
        const bool onFile = op.kind() == QLatin1String("patchFile");
        if (!onFile && op.kind() != QLatin1String("patchFolder")) {
            kept.append(op);
            continue;
        }
        const QString id = *op.itemId();
        Json entry;
        if (onFile) {
            if (const auto f = held.file(id))
                entry = f->toJson();
        } else if (const auto f = held.folder(id)) {
            entry = f->toJson();
        }
        if (entry.is_null())
            continue;
        Json fields = Json::object();
        for (const auto& [key, value] : op.toJson().at("fields").items()) {
            const auto there = entry.find(key);
            // A flag or date the entry leaves out is false or none.
            const bool same = there != entry.end() ? *there == value : value.is_null() || value == Json(false);
            if (same)
                fields[key] = value;
        }
        if (fields.empty())
            continue;
        kept.append(onFile ? IndexOp::patchFile(id, std::move(fields)) : IndexOp::patchFolder(id, std::move(fields)));
    }
    return kept;
}

bool sameContent(const DriveIndex& a, const DriveIndex& b) {
    return a.folders == b.folders && a.files == b.files && a.crypto == b.crypto && a.keys == b.keys &&
           a.removed == b.removed && a.importedUpTo == b.importedUpTo && a.sortRules == b.sortRules;
}

} // namespace

SyncPlan planSync(const LocalDriveState& state, const std::optional<FetchedIndex>& remote, const Clock& clock) {
    const QString& me = state.deviceId;
    SyncPlan plan;
    LocalDriveState next = state;
    // Lineage before adoption: an index that does not hold every publish
    // the one this device last held did is another history, merged with
    // what this device knows, never taken as it stands.
    const bool another = remote && !remote->index.descendsFrom(state.index);
    // Another message is the drive's index now: the one this device knew lost
    // its pin. It goes once nothing is left that only it records.
    std::optional<std::int64_t> retired;
    if (remote && remote->pinned) {
        if (state.indexMessageId && *state.indexMessageId != remote->messageId)
            retired = *state.indexMessageId;
        next.indexMessageId = remote->messageId;
    }

    // The messages of a file this device deleted for good go once a fetched
    // index lists it deleted; while one still shows it (an older publish
    // moved it out of the folder first) or might bring it back, they wait.
    QList<RemovedFile> awaiting;
    auto settle = [&](const RemovedFile& r) {
        if (!remote->index.isRemoved(r.id) || remote->index.file(r.id)) {
            addRemoved(awaiting, r);
            return;
        }
        for (std::int64_t id : r.messageIds)
            next.deleteLater(id);
    };
    if (remote)
        for (const RemovedFile& r : state.awaitingRemoval)
            settle(r);
    else
        awaiting = state.awaitingRemoval;

    // This device's publishes that the fetched lineage holds have landed:
    // the messages of the files they deleted for good go as above, and so do
    // index messages they retired; what they changed is kept in the own
    // changes. The others go again.
    const std::int64_t held = remote ? remote->index.lineage.value(me, 0) : 0;
    QList<OwnPublish> own;
    QList<IndexOp> carried = remote ? state.ownChanges.after(held) : QList<IndexOp>{};
    // Over another history every own change looks unheard of; only those
    // this device still holds go again.
    if (another)
        carried = stillHeld(carried, state.index);
    QList<RemovedFile> carriedRemoved;
    for (OwnPublish p : state.ownPublishes) {
        if (remote && p.seq <= held) {
            for (const RemovedFile& r : p.removed)
                settle(r);
            for (std::int64_t id : p.retired)
                if (id != remote->messageId)
                    next.deleteLater(id);
            for (const IndexOp& op : p.ops)
                next.ownChanges.fold(op, p.seq);
            continue;
        }
        p.landedAt.reset();
        if (remote) {
            carried += p.ops;
            if (!p.purged.isEmpty())
                carried.append(IndexOp::deleteForever(p.purged));
            carriedRemoved += p.removed;
        }
        own.append(p);
    }
    next.ownPublishes = own;
    next.awaitingRemoval = awaiting;

    std::optional<DriveIndex> merged;
    QList<RemovedFile> mergeDropped;
    if (another) {
        // Whether the fetched index misses a publish this device holds and
        // does not carry again: another device's, or one of its own that
        // landed and left only what it changed.
        bool staleBeyond = false;
        const DriveIndex& fetched = remote->index;
        for (auto it = state.index.lineage.cbegin(); it != state.index.lineage.cend(); ++it) {
            const std::int64_t there = fetched.lineage.value(it.key(), 0);
            if (it.key() != me) {
                staleBeyond = staleBeyond || there < it.value();
                continue;
            }
            QSet<std::int64_t> kept;
            for (const OwnPublish& p : own)
                kept.insert(p.seq);
            for (std::int64_t seq = there + 1; seq <= it.value() && !staleBeyond; ++seq)
                staleBeyond = !kept.contains(seq);
        }
        // Both histories may hold a copy of one imported item; the one the
        // chat's index lists is kept.
        SingleImports single =
            withSingleImports(unionWith(fetched, state.index, staleBeyond, carried + state.pendingOps, clock),
                              fetched, clock);
        merged = std::move(single.index);
        mergeDropped = std::move(single.dropped);
        if (sameContent(*merged, remote->index))
            merged.reset(); // it holds all this device does
    }
    const bool pending = next.hasPendingChanges() || !carried.isEmpty() || merged;
    const bool republish = remote ? !remote->pinned : !state.index.isEmpty() || state.index.crypto.has_value();
    if (!pending && !republish) {
        if (remote) {
            const DriveIndex fetched = walkable(remote->index, clock);
            if (fetched != state.index || state.indexMessageId != remote->messageId) {
                plan.action = SyncPlan::Action::adopt;
                next.index = fetched;
                next.indexMessageId = remote->messageId;
            }
        }
        // The index taken holds all that the old message did.
        if (retired)
            next.deleteLater(*retired);
        next.ownChanges = next.ownChanges.within(next.index);
        plan.changed = next != state;
        plan.next = std::move(next);
        return plan;
    }

    DriveIndex base = walkable(state.index, clock);
    QList<RemovedFile> removed = state.pendingRemoved;
    if (remote && !state.forcePush) {
        Replay replay = replayOver(merged.value_or(remote->index), carried + state.pendingOps, state.index, clock);
        base = replay.index;
        for (const RemovedFile& r : replay.removed)
            addRemoved(removed, r);
        for (const RemovedFile& r : carriedRemoved)
            addRemoved(removed, r);
        for (const RemovedFile& r : mergeDropped)
            addRemoved(removed, r);
    }
    // The items this publish's operations set.
    QSet<QString> touched;
    for (const QList<IndexOp>* ops : {&std::as_const(carried), &state.pendingOps})
        for (const IndexOp& op : *ops)
            if (const std::optional<QString> id = op.itemId())
                touched.insert(*id);
    // What this device's delete for good saw, and the index lacks because an
    // older publish landed over this device's own change to it (or the
    // change has yet to go out), is listed deleted: the messages of a file
    // can go once it lands, and no stale history brings the item back. What
    // another device set last is left to that device, which puts its change
    // out again.
    if (remote) {
        const QString mine = me + QLatin1Char(':');
        QList<QString> unlisted;
        for (const QList<IndexOp>* ops : {&std::as_const(carried), &state.pendingOps})
            for (const IndexOp& op : *ops) {
                const QMap<QString, QString> setBy = op.seenSetBy();
                for (const QString& id : op.seenIds().value_or(QSet<QString>{})) {
                    const QString by = setBy.value(id);
                    const bool own = (by.startsWith(mine) && !remote->index.holds(by)) || touched.contains(id);
                    if (own && !base.file(id) && !base.folder(id) && !base.isRemoved(id))
                        unlisted.append(id);
                }
            }
        if (!unlisted.isEmpty())
            base = base.copyWith({.removed = base.removedWith(unlisted)}, clock);
    }
    const std::int64_t seq = state.publishSeq + 1;
    // What the publish is built over: the fetched index, or this device's own.
    const DriveIndex& over = remote ? remote->index : state.index;
    QMap<QString, std::int64_t> lineage = over.lineage;
    lineage.insert(me, seq);
    const std::int64_t revision = std::max(remote ? remote->index.revision : 0, state.index.revision) + 1;
    plan.published = base.copyWith({.revision = revision, .lineage = lineage}, clock);
    // The entries this publish's operations set carry it as their change.
    if (!touched.isEmpty()) {
        const QString stamp = me + QLatin1Char(':') + QString::number(seq);
        for (StoredFolder& f : plan.published.folders)
            if (touched.contains(f.id))
                f.changedBy = stamp;
        for (StoredFile& f : plan.published.files)
            if (touched.contains(f.id))
                f.changedBy = stamp;
    }

    OwnPublish publish;
    publish.seq = seq;
    publish.ops = state.pendingOps;
    publish.removed = removed;
    if (retired) {
        // What only the old message records is in this publish now.
        if (another)
            publish.retired = {*retired};
        else
            next.deleteLater(*retired);
    }
    next.ownPublishes.append(publish);
    next.publishSeq = seq;
    next.index = plan.published;
    next.ownChanges = next.ownChanges.within(next.index);
    next.pendingOps.clear();
    next.pendingRemoved.clear();
    next.forcePush = false;

    plan.action = SyncPlan::Action::publish;
    if (remote) {
        if (remote->pinned)
            plan.edit = remote->messageId;
    } else {
        plan.edit = state.indexMessageId;
        plan.pinAfterEdit = true;
    }
    plan.changed = true;
    plan.next = std::move(next);
    return plan;
}

} // namespace kelpbox
