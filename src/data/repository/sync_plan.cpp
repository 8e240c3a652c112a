#include "data/repository/sync_plan.h"

#include "data/repository/drive_import.h"

#include <QHash>

#include <algorithm>
#include <limits>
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
    // An item another publish changed since its device saw it stays.
    void remove(const IndexOp& op) {
        const IndexOp forGood =
            op.kind() == QLatin1String("deleteForever") ? op : IndexOp::deleteForever({jsonString(op.toJson(), "id")});
        const IndexOp::Deletion d = forGood.deletionIn(index_);
        for (const QString& fileId : d.files)
            addRemoved(removed_, RemovedFile{fileId, index_.file(fileId)->messageIds()});
        index_ = forGood.withDeletion(index_, d, clock_);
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

// Encryption is never turned off, and key settings are never taken away:
// files sealed under a key stay listed. A writer of the written keys alone
// that never read the sealed index (its own was older, and nothing was
// pinned) publishes without them, and so does a device that joined after it.
bool lacksKeySettings(const DriveIndex& fetched, const DriveIndex& mine) {
    if (mine.crypto && !fetched.crypto)
        return true;
    const QList<CryptoConfig> there = fetched.allKeySettings();
    const QList<CryptoConfig> known = mine.allKeySettings();
    return std::any_of(known.cbegin(), known.cend(), [&](const CryptoConfig& k) { return !there.contains(k); });
}

void keepKeySettings(DriveIndex& taken, const DriveIndex& mine) {
    if (!taken.crypto)
        taken.crypto = mine.crypto;
    for (const CryptoConfig& k : mine.allKeySettings())
        if (k != taken.crypto && !taken.keys.contains(k))
            taken.keys.append(k);
}

// An imported copy's item is dropped by a writer of the written keys alone,
// and by every index built over its since. A file keeps its item for good,
// so one this device knows is taken again: two copies of one item are then
// told apart wherever they meet, whoever read them last.
void keepOrigins(DriveIndex& taken, const DriveIndex& mine) {
    QHash<QString, QString> known;
    for (const StoredFile& f : mine.files)
        if (f.origin)
            known.insert(f.id, *f.origin);
    if (known.isEmpty())
        return;
    for (StoredFile& f : taken.files)
        if (!f.origin)
            if (const auto it = known.constFind(f.id); it != known.cend())
                f.origin = *it;
}

// The seq of a publish of `device`'s own that `changedBy` names; 0 for another's.
// A bare index's writer's change names its revision.
std::int64_t ownSeq(const std::optional<QString>& changedBy, const QString& device) {
    const QString mine = device + QLatin1Char(':');
    if (!changedBy || !changedBy->startsWith(mine))
        return 0;
    return changedBy->mid(mine.size()).toLongLong();
}

// `fetched`, from another history than the one this device held, with what
// this device knows: an item either side holds and neither deleted stays,
// what either deleted goes. What this device knows deleted counts only when
// `fetched` misses a publish whose deletes this device cannot make again
// (`staleBeyond`); deletes that `replayed` makes again over the result are
// left to them: they take only what is still there to take. The fetched
// index keeps its own lineage, which claims no more than it holds; devices
// whose publishes only `held` had bring their changes again, unless the
// result kept all of `held` and the publish over it names them. `unseen`
// stamps the entries a bare index's writer changed from what this device
// holds: changes this side never saw. `since`, when given, is what this
// side held where `fetched` was written: what it took in after that is
// later than anything there. `older`, when `fetched` sits in an older
// message pinned again: a bare index's change this side took, of a
// revision above it, was made after all it holds.
DriveIndex unionWith(const DriveIndex& fetched, const DriveIndex& held, bool staleBeyond,
                     const QList<IndexOp>& replayed, const std::optional<QString>& unseen,
                     const QMap<QString, std::int64_t>* since, bool older, const Clock& clock) {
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
                                   ((held.holds(e.changedBy) && (!unseen || e.changedBy != unseen)) ||
                                    (since && !DriveIndex::lineageHolds(*since, here[at].changedBy)) ||
                                    (older && ownSeq(here[at].changedBy, kBareBase) > fetched.revision));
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
    changes.importedUpTo = std::max(fetched.importedUpTo, held.importedUpTo);
    OrderedTextMap rules = fetched.sortRules;
    for (const auto& [kind, folder] : held.sortRules.entries())
        if (!rules.value(kind))
            rules.set(kind, folder);
    changes.sortRules = rules;
    DriveIndex merged = fetched.copyWith(changes, clock);
    keepKeySettings(merged, held);
    return merged;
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

namespace {

// The latest of this device's publishes that `bare`, of revision
// `revision`, written in `message`, holds: those that went out (the chat
// took them) with a lower revision, but for one that deleted for good an
// item `bare` lists, which it never read, nor any later one. An id is
// never made again, bar the import's own folder. A delete leaves an item
// that another device changed since its device saw it: one this device
// still lists tells nothing. Revisions run on in each message apart: a
// publish made after this device found `message` deleted went out
// elsewhere, and a bare index written there never read it.
std::int64_t heldBelow(const LocalDriveState& state, const DriveIndex& bare, std::int64_t revision,
                       std::int64_t message) {
    const std::int64_t goneFrom = state.goneIndexes.value(message, std::numeric_limits<std::int64_t>::max());
    std::int64_t held = 0;
    for (auto it = state.ownChanges.revisions.cbegin(); it != state.ownChanges.revisions.cend(); ++it)
        if (it.value() < revision && it.key() < goneFrom)
            held = std::max(held, it.key());
    for (const OwnPublish& p : state.ownPublishes)
        if (p.answered && p.revision > 0 && p.revision < revision && p.seq < goneFrom)
            held = std::max(held, p.seq);
    auto unread = [&](std::int64_t seq, const IndexOp& op) {
        if (seq > held)
            return;
        for (const QString& id : op.deletedIds())
            if (id != kFromTelegramId && (bare.file(id) || bare.folder(id)) && !state.index.file(id) &&
                !state.index.folder(id)) {
                held = seq - 1;
                return;
            }
    };
    for (const auto& [seq, op] : state.ownChanges.deletes)
        unread(seq, op);
    for (const OwnPublish& p : state.ownPublishes)
        for (const IndexOp& op : p.ops)
            unread(p.seq, op);
    return held;
}

// The ids of the items that operations make (uploads, folders, imports).
QSet<QString> madeBy(const QList<IndexOp>& ops) {
    QSet<QString> ids;
    for (const IndexOp& op : ops) {
        const QString kind = op.kind();
        const char* key = kind == QLatin1String("putFile") || kind == QLatin1String("addFileIfAbsent") ? "file"
                          : kind == QLatin1String("putFolder") || kind == QLatin1String("addFolderIfAbsent") ? "folder"
                                                                                                             : nullptr;
        if (key)
            if (const Json* item = jsonOptObject(op.toJson(), key))
                if (const auto id = jsonOptString(*item, "id"))
                    ids.insert(*id);
    }
    return ids;
}

// The items this device made in publishes after `held`, landed or not, and
// in changes not yet out: an index of a revision below those never saw them.
QSet<QString> madeAfter(const LocalDriveState& state, std::int64_t held) {
    QList<IndexOp> since = state.pendingOps;
    for (const OwnPublish& p : state.ownPublishes)
        if (p.seq > held)
            since += p.ops;
    QSet<QString> ids = madeBy(since);
    for (auto it = state.ownChanges.made.cbegin(); it != state.ownChanges.made.cend(); ++it)
        if (it.value() > held)
            ids.insert(it.key());
    return ids;
}

// The ids of the files and folders `index` lists.
QSet<QString> listedIn(const DriveIndex& index) {
    QSet<QString> ids;
    for (const StoredFile& f : index.files)
        ids.insert(f.id);
    for (const StoredFolder& f : index.folders)
        ids.insert(f.id);
    return ids;
}

// What this device holds and `bare` lacks, but for what it made since
// `held`: its writer deleted it. Only what its writer read: what this
// device set or made by `held`, or anything when this device held nothing
// newer than `bare`. A later change of this device's, or one in a message
// that writer never read, it cannot have deleted.
QList<QString> deletedThere(const LocalDriveState& state, const DriveIndex& bare, std::int64_t revision,
                            std::int64_t held) {
    const DriveIndex& mine = state.index;
    const QSet<QString> there = listedIn(bare);
    const QSet<QString> made = madeAfter(state, held);
    const bool readAll = mine.revision < revision;
    QList<QString> gone;
    auto look = [&](const QString& id, const std::optional<QString>& changedBy) {
        const std::int64_t madeIn = state.ownChanges.made.value(id, 0);
        const std::int64_t setIn = ownSeq(changedBy, state.deviceId);
        const bool read = readAll || (setIn > 0 && setIn <= held) || (madeIn > 0 && madeIn <= held);
        if (!there.contains(id) && !made.contains(id) && read)
            gone.append(id);
    };
    for (const StoredFile& f : mine.files)
        look(f.id, f.changedBy);
    for (const StoredFolder& f : mine.folders)
        look(f.id, f.changedBy);
    return gone;
}

template <typename Entry>
bool sameEntry(Entry a, Entry b) {
    a.changedBy.reset();
    b.changedBy.reset();
    if constexpr (std::is_same_v<Entry, StoredFile>) {
        a.origin.reset();
        b.origin.reset();
    }
    return a == b;
}

// A device that took a bare index knowing nothing lists each entry with no
// one's stamp. The same entry this device holds stamped, by a change the
// fetched index holds, keeps that stamp: an older index message pinned again
// must still tell it from what that message holds.
template <typename Entry>
void keepStamps(QList<Entry>& taken, const QList<Entry>& mine, const DriveIndex& fetched) {
    if (std::all_of(taken.cbegin(), taken.cend(), [](const Entry& e) { return e.changedBy.has_value(); }))
        return;
    QHash<QString, const Entry*> stamped;
    for (const Entry& e : mine)
        if (e.changedBy)
            stamped.insert(e.id, &e);
    for (Entry& e : taken)
        if (!e.changedBy)
            if (const Entry* known = stamped.value(e.id);
                known && sameEntry(*known, e) && fetched.holds(known->changedBy))
                e.changedBy = known->changedBy;
}

// `bare`, of revision `revision`, as this device takes it: with what its
// writer dropped and this device knows (the settings of other keys, who set
// each entry it left as it was), the entries
// it changed as its own change, and what it deleted listed deleted. What it
// does say (an index from before lineages) stands.
DriveIndex takenBare(const DriveIndex& bare, const LocalDriveState& state, std::int64_t revision, std::int64_t message,
                      std::int64_t held, bool knownMessage) {
    const DriveIndex& mine = state.index;
    DriveIndex taken = bare;
    taken.lineage = {{kBareBase, revision}, {kBareMessage, message}};
    // Its writer read that message only, which held this device's drive.
    if (knownMessage && mine.lineage.contains(kBegunAfresh))
        taken.lineage.insert(kBegunAfresh, mine.lineage.value(kBegunAfresh));
    if (held > 0)
        taken.lineage.insert(state.deviceId, held);
    keepKeySettings(taken, mine);
    const QString stamp = kBareBase + QLatin1Char(':') + QString::number(revision);
    QHash<QString, const StoredFile*> knownFiles;
    for (const StoredFile& f : mine.files)
        knownFiles.insert(f.id, &f);
    QHash<QString, const StoredFolder*> knownFolders;
    for (const StoredFolder& f : mine.folders)
        knownFolders.insert(f.id, &f);
    QSet<QString> listed;
    for (StoredFile& f : taken.files) {
        listed.insert(f.id);
        if (const StoredFile* known = knownFiles.value(f.id); known && !f.changedBy)
            f.changedBy = sameEntry(*known, f) ? known->changedBy : stamp;
    }
    for (StoredFolder& f : taken.folders) {
        listed.insert(f.id);
        if (const StoredFolder* known = knownFolders.value(f.id); known && !f.changedBy)
            f.changedBy = sameEntry(*known, f) ? known->changedBy : stamp;
    }
    // Listed again, an item is not deleted: made again, or read before its delete.
    QList<QString> removed;
    for (const QString& id : mine.removed)
        if (!listed.contains(id))
            removed.append(id);
    taken.removed = taken.removedWith(removed + deletedThere(state, bare, revision, held));
    return taken;
}

// The items this device's landed publishes after `held` made, as it holds
// them, that `fetched` lacks and does not list deleted: made again over it.
QList<IndexOp> madeSince(const LocalDriveState& state, const DriveIndex& fetched, std::int64_t held) {
    QList<IndexOp> ops;
    for (auto it = state.ownChanges.made.cbegin(); it != state.ownChanges.made.cend(); ++it) {
        if (it.value() <= held || fetched.isRemoved(it.key()))
            continue;
        if (const auto folder = state.index.folder(it.key()); folder && !fetched.folder(it.key()))
            ops.append(IndexOp::putFolder(*folder));
        else if (const auto file = state.index.file(it.key()); file && !fetched.file(it.key()))
            ops.append(IndexOp::putFile(*file));
    }
    return ops;
}

// What a replay over `bare` may bring back from this device: what it holds
// that `bare` lists, and what it made since `held`. The rest `bare` lacks
// was deleted there, its messages with it.
DriveIndex madeOnly(const LocalDriveState& state, const DriveIndex& bare, std::int64_t held) {
    const QSet<QString> made = madeAfter(state, held);
    const QSet<QString> listed = listedIn(bare);
    DriveIndex local = state.index;
    local.files.removeIf([&](const StoredFile& f) { return !listed.contains(f.id) && !made.contains(f.id); });
    local.folders.removeIf([&](const StoredFolder& f) { return !listed.contains(f.id) && !made.contains(f.id); });
    return local;
}

// Whether `fetched` sits in a message older than the one this device held:
// pinned again once a later one went.
bool inOlderMessage(const LocalDriveState& state, const FetchedIndex& fetched) {
    return state.indexMessageId && fetched.messageId < *state.indexMessageId;
}

// Whether `index` holds every publish `held` does: it was built over it, or
// over an index that was. The mark of a drive begun afresh names no publish,
// nor does the message of a bare index, and a writer that took a bare index
// in another message leaves them out.
bool holdsEveryPublish(const DriveIndex& index, const DriveIndex& held) {
    for (auto it = held.lineage.cbegin(); it != held.lineage.cend(); ++it)
        if (namesPublishes(it.key()) && index.lineage.value(it.key(), 0) < it.value())
            return false;
    return true;
}

} // namespace

FetchedReading readFetched(const LocalDriveState& state, const std::optional<FetchedIndex>& remote) {
    FetchedReading reading;
    if (!remote)
        return reading;
    reading.fetched = remote;
    keepOrigins(reading.fetched->index, state.index);
    if (DriveIndex& taken = reading.fetched->index; !taken.lineage.isEmpty()) {
        keepStamps(taken.files, state.index.files, taken);
        keepStamps(taken.folders, state.index.folders, taken);
    }
    const DriveIndex& fetched = reading.fetched->index;
    if (remote->pinned && state.indexMessageId && *state.indexMessageId != remote->messageId)
        reading.retired = *state.indexMessageId;
    reading.held = fetched.lineage.value(state.deviceId, 0);
    // Lineage before adoption: an index that does not hold every publish the
    // one this device last held did is another history.
    const bool descends = holdsEveryPublish(fetched, state.index);
    reading.relation = descends ? FetchedReading::Relation::successor : FetchedReading::Relation::anotherHistory;
    const bool bare = fetched.lineage.isEmpty();
    if (bare)
        reading.bareBase = fetched.revision;
    else if (fetched.lineage.contains(kBareBase))
        reading.bareBase = fetched.lineage.value(kBareBase);
    const std::int64_t bareMessage = bare ? remote->messageId : fetched.lineage.value(kBareMessage, 0);
    if (!reading.bareBase)
        return reading;
    const std::int64_t base = *reading.bareBase;
    const bool knownMessage = state.indexMessageId == remote->messageId;
    if (!descends) {
        // It holds every publish its writer could read: the index in the
        // message this device knew, or one above its last landed publish.
        // Another message with no higher revision cannot have read them. A
        // device that never published holds only what it took: another
        // message holds that when above it. A drive begun afresh in another
        // message, other than the one this device holds, holds what this
        // device published only through a writer that names it; the revision
        // of a bare index it stands on spans messages, what that holds does not.
        const bool afresh = !knownMessage && fetched.lineage.contains(kBegunAfresh) &&
                            !fetched.lineage.contains(state.deviceId) &&
                            fetched.lineage.value(kBegunAfresh) != state.index.lineage.value(kBegunAfresh, 0);
        const bool older = bare && inOlderMessage(state, *remote);
        const auto [landed, landedRevision] = state.ownChanges.lastLanded();
        const bool neverPublished =
            landed == 0 && state.ownPublishes.isEmpty() && !state.index.lineage.contains(state.deviceId);
        const std::int64_t knew = neverPublished ? state.index.revision : landedRevision;
        const bool above = base > knew && !afresh;
        const bool newerBase = bare || base > state.index.lineage.value(kBareBase, 0);
        if (!(knownMessage || above) || !newerBase) {
            // Another history, or one built over a bare index this device
            // took already. Either way a bare index's writer read one of a
            // lower revision, which may have held this device's publishes
            // below it: those are not put out again over what it changed
            // since. The ones it cannot have read go again. Not so for a bare
            // one in a message older than the one this device knew, pinned
            // again: its writer published there over what that message held,
            // whatever revision it knew from the later ones. Nor for a drive
            // begun afresh that never took this one.
            if (!older && !afresh)
                reading.held = std::max(reading.held, heldBelow(state, fetched, base, bareMessage));
            if (!bare) {
                reading.bareBase.reset();
                return reading;
            }
            reading.fetched->index = takenBare(fetched, state, base, remote->messageId, reading.held, knownMessage);
            return reading;
        }
        reading.relation = FetchedReading::Relation::successor;
    }
    reading.held = std::max(reading.held, heldBelow(state, fetched, base, bareMessage));
    DriveIndex& taken = reading.fetched->index;
    if (bare) {
        taken = takenBare(fetched, state, base, remote->messageId, reading.held, knownMessage);
    } else if (!descends) {
        if (reading.held > 0)
            taken.lineage.insert(state.deviceId, reading.held);
        taken.removed = taken.removedWith(deletedThere(state, fetched, base, reading.held));
    }
    return reading;
}

Settlement settle(const LocalDriveState& state, const FetchedReading& reading) {
    Settlement out;
    LocalDriveState& next = out.next;
    next = state;
    const std::optional<FetchedIndex>& remote = reading.fetched;
    if (remote && remote->pinned) {
        next.indexMessageId = remote->messageId;
        if (state.indexMessageId && remote->messageId > *state.indexMessageId) {
            next.leftIndex(*state.indexMessageId, state.index.lineage);
        }
        // An index message whose pin went unanswered is the index if it is
        // the one pinned. Another goes once a successor is pinned; under
        // another history it waits, as what it holds goes out in the merge.
        next.unpinnedIndexes.removeAll(remote->messageId);
        if (!reading.another()) {
            for (std::int64_t id : next.unpinnedIndexes)
                next.deleteLater(id);
            next.unpinnedIndexes.clear();
        }
    }

    // The messages of a file this device deleted for good go once a fetched
    // index lists it deleted; while one still shows it (an older publish
    // moved it out of the folder first) or might bring it back, they wait.
    // A bare index's writer keeps no list of deleted ids: over one, a file
    // neither listed nor listed deleted is deleted again, so that the next
    // publish lists it deleted and its messages go once that is read.
    QList<RemovedFile> awaiting;
    QList<QString> unrecorded;
    auto settleRemoval = [&](const RemovedFile& r) {
        if (!remote->index.isRemoved(r.id) || remote->index.file(r.id)) {
            if (reading.bareBase && !remote->index.file(r.id) && !unrecorded.contains(r.id))
                unrecorded.append(r.id);
            addRemoved(awaiting, r);
            return;
        }
        for (std::int64_t id : r.messageIds)
            next.deleteLater(id);
    };
    if (remote)
        for (const RemovedFile& r : state.awaitingRemoval)
            settleRemoval(r);
    else
        awaiting = state.awaitingRemoval;

    // This device's publishes that the fetched lineage holds have landed:
    // the messages of the files they deleted for good go as above, and so do
    // index messages they retired; what they changed is kept in the own
    // changes. The others go again. Over a bare index, those of a revision
    // not below it: what they made comes back from what this device holds.
    if (remote && reading.bareBase)
        out.carried = madeSince(state, remote->index, reading.held);
    if (remote)
        out.carried += state.ownChanges.after(reading.held);
    if (remote && reading.bareBase)
        out.carried += state.ownChanges.deletesAfter(reading.held);
    // Over another history every own change looks unheard of; only those
    // this device still holds go again.
    if (reading.another())
        out.carried = stillHeld(out.carried, state.index);
    QList<OwnPublish> own;
    for (OwnPublish p : state.ownPublishes) {
        if (remote && p.seq <= reading.held) {
            for (const RemovedFile& r : p.removed)
                settleRemoval(r);
            for (std::int64_t id : p.retired)
                if (id != remote->messageId)
                    next.deleteLater(id);
            for (const IndexOp& op : p.ops)
                next.ownChanges.fold(op, p.seq);
            // Their messages go: made again over an index that lists them
            // after all, these files go again whatever changed them since.
            if (!p.removed.isEmpty()) {
                QList<QString> files;
                for (const RemovedFile& r : p.removed)
                    files.append(r.id);
                next.ownChanges.deletes.append({p.seq, IndexOp::deleteForever(files)});
            }
            if (p.revision > 0)
                next.ownChanges.revisions.insert(p.seq, p.revision);
            continue;
        }
        p.landedAt.reset();
        if (remote) {
            out.carried += p.ops;
            if (!p.purged.isEmpty())
                out.carried.append(IndexOp::deleteForever(p.purged));
            out.carriedRemoved += p.removed;
        }
        own.append(p);
    }
    next.ownPublishes = own;
    next.awaitingRemoval = awaiting;
    if (!unrecorded.isEmpty())
        out.carried.append(IndexOp::deleteForever(unrecorded));
    return out;
}

MergedHistories mergeHistories(const LocalDriveState& state, const FetchedReading& reading,
                               const Settlement& settled, const Clock& clock) {
    MergedHistories out;
    if (!reading.another())
        return out;
    const QString& me = state.deviceId;
    const DriveIndex& fetched = reading.fetched->index;
    // Whether the fetched index misses a publish this device holds and does
    // not carry again: another device's, or one of its own that landed and
    // left only what it changed.
    bool staleBeyond = false;
    for (auto it = state.index.lineage.cbegin(); it != state.index.lineage.cend(); ++it) {
        if (!namesPublishes(it.key()))
            continue;
        const std::int64_t there = fetched.lineage.value(it.key(), 0);
        if (it.key() != me) {
            staleBeyond = staleBeyond || there < it.value();
            continue;
        }
        QSet<std::int64_t> kept;
        for (const OwnPublish& p : settled.next.ownPublishes)
            kept.insert(p.seq);
        for (std::int64_t seq = there + 1; seq <= it.value() && !staleBeyond; ++seq)
            staleBeyond = !kept.contains(seq);
    }
    // A bare index read here: its entries that differ from this device's
    // are its writer's changes. Not so for one in a message older than the
    // one this device held, pinned again once that went: it never read the
    // drive as it went on there, so what was set since stays. Its writer's
    // changes above every bare index this device took still stand.
    const bool olderMessage = inOlderMessage(state, *reading.fetched);
    std::optional<QString> unseen;
    if (reading.bareBase && !olderMessage)
        unseen = kBareBase + QLatin1Char(':') + QString::number(*reading.bareBase);
    // Written in a message between one this device went on from and the
    // next, it never read what this device took in after it last left such
    // a message, whatever its revision.
    const QMap<QString, std::int64_t>* since = nullptr;
    if (reading.bareBase && olderMessage)
        for (const LocalDriveState::LeftMessage& left : state.leftMessages)
            if (left.message <= reading.fetched->messageId)
                since = &left.lineage;
    // Both histories may hold a copy of one imported item; the one the
    // chat's index lists is kept.
    SingleImports single = withSingleImports(
        unionWith(fetched, state.index, staleBeyond, settled.carried + state.pendingOps, unseen, since, olderMessage,
                  clock),
        fetched,
        clock);
    out.index = std::move(single.index);
    out.dropped = std::move(single.dropped);
    if (sameContent(*out.index, fetched))
        out.index.reset(); // it holds all this device does
    return out;
}

namespace {

// Whether `merged` keeps every entry of `held` as it held it and lists
// deleted all it did: then it holds every publish `held` did.
bool keepsAllOf(const DriveIndex& merged, const DriveIndex& held) {
    auto keepsEach = [](const auto& there, const auto& here) {
        QHash<QString, qsizetype> at;
        for (qsizetype i = 0; i < there.size(); ++i)
            at.insert(there[i].id, i);
        return std::all_of(here.cbegin(), here.cend(), [&](const auto& e) {
            const qsizetype i = at.value(e.id, -1);
            return i >= 0 && there[i] == e;
        });
    };
    const QSet<QString> removed(merged.removed.cbegin(), merged.removed.cend());
    return keepsEach(merged.folders, held.folders) && keepsEach(merged.files, held.files) &&
           std::all_of(held.removed.cbegin(), held.removed.cend(), [&](const QString& id) { return removed.contains(id); });
}

// Nothing to publish: the fetched index is taken when it differs from what
// this device holds.
SyncPlan adoptPlan(const LocalDriveState& state, const FetchedReading& reading, LocalDriveState next,
                   const Clock& clock) {
    SyncPlan plan;
    if (const std::optional<FetchedIndex>& remote = reading.fetched) {
        DriveIndex fetched = walkable(remote->index, clock);
        keepKeySettings(fetched, state.index);
        if (fetched != state.index || state.indexMessageId != remote->messageId) {
            plan.action = SyncPlan::Action::adopt;
            next.index = fetched;
            next.indexMessageId = remote->messageId;
        }
    }
    // The index taken holds all that the old message did.
    if (reading.retired)
        next.deleteLater(*reading.retired);
    // Another history that holds all this device does: what the messages its
    // publishes that never landed retired recorded is there too. Nothing
    // goes out again to land and settle them, so they go now.
    if (reading.another())
        for (OwnPublish& p : next.ownPublishes) {
            for (std::int64_t id : p.retired)
                if (id != reading.fetched->messageId)
                    next.deleteLater(id);
            p.retired.clear();
        }
    next.ownChanges = next.ownChanges.within(next.index);
    plan.changed = next != state;
    plan.next = std::move(next);
    return plan;
}

} // namespace

SyncPlan publishPlan(const LocalDriveState& state, const FetchedReading& reading, Settlement settled,
                     const MergedHistories& merged, const Clock& clock) {
    const QString& me = state.deviceId;
    const std::optional<FetchedIndex>& remote = reading.fetched;
    const QList<IndexOp>& carried = settled.carried;
    LocalDriveState& next = settled.next;
    SyncPlan plan;

    DriveIndex base = walkable(state.index, clock);
    QList<RemovedFile> removed = state.pendingRemoved;
    if (remote && !state.forcePush) {
        const DriveIndex local = reading.bareBase ? madeOnly(state, remote->index, reading.held) : state.index;
        Replay replay = replayOver(merged.index.value_or(remote->index), carried + state.pendingOps, local, clock);
        base = replay.index;
        for (const RemovedFile& r : replay.removed)
            addRemoved(removed, r);
        for (const RemovedFile& r : settled.carriedRemoved)
            addRemoved(removed, r);
        for (const RemovedFile& r : merged.dropped)
            addRemoved(removed, r);
    }
    // The items this publish's operations set.
    QSet<QString> touched;
    for (const QList<IndexOp>* ops : {&carried, &state.pendingOps})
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
        for (const QList<IndexOp>* ops : {&carried, &state.pendingOps})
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
    // A merge over another history that kept all this device held holds the
    // publishes its lineage named too: their devices need not bring those
    // changes again over what was changed since.
    if (remote && reading.another() && !reading.bareBase &&
        keepsAllOf(merged.index.value_or(remote->index), state.index))
        for (auto it = state.index.lineage.cbegin(); it != state.index.lineage.cend(); ++it)
            if (namesPublishes(it.key()) && it.key() != kBareBase && lineage.value(it.key(), 0) < it.value())
                lineage.insert(it.key(), it.value());
    if (!remote && lineage.isEmpty())
        lineage.insert(kBegunAfresh, std::max<std::int64_t>(1, toEpochMicros(clock.now())));
    lineage.insert(me, seq);
    const std::int64_t revision = std::max(remote ? remote->index.revision : 0, state.index.revision) + 1;
    keepKeySettings(base, state.index);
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

    // Messages go only with files this publish shows deleted for good: a
    // delete that found an item changed since leaves it, and its messages.
    removed.removeIf([&](const RemovedFile& r) {
        return !plan.published.isRemoved(r.id) || plan.published.file(r.id).has_value();
    });

    // What earlier publishes of this device changed goes out again in this
    // one (none of them is seen landed): a reader that keeps no lineage can
    // have read it only as this one.
    for (OwnPublish& p : next.ownPublishes) {
        p.revision = revision;
        p.answered = false;
    }
    OwnPublish publish;
    publish.seq = seq;
    publish.revision = revision;
    publish.ops = state.pendingOps;
    publish.removed = removed;
    if (reading.retired) {
        // What only the old message records is in this publish now.
        if (reading.another())
            publish.retired = {*reading.retired};
        else
            next.deleteLater(*reading.retired);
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

SyncPlan planSync(const LocalDriveState& state, const std::optional<FetchedIndex>& remote, const Clock& clock) {
    const FetchedReading reading = readFetched(state, remote);
    Settlement settled = settle(state, reading);
    const MergedHistories merged = mergeHistories(state, reading, settled, clock);
    // With nothing pinned, a drive with anything in it is the chat's index
    // again, one revision up, and one found by a look goes out in a message
    // of this device's.
    auto holdsDrive = [](const DriveIndex& index) { return !index.isEmpty() || index.crypto.has_value(); };
    const bool republish =
        remote ? !remote->pinned || (remote->repinned && (holdsDrive(remote->index) || holdsDrive(state.index)))
               : holdsDrive(state.index);
    // An index without settings this device knows goes out again with them,
    // so that every device can open what was sealed under them; one that
    // lists two copies of one imported item goes out with one.
    const bool pending = settled.next.hasPendingChanges() || !settled.carried.isEmpty() || merged.index ||
                         (remote && lacksKeySettings(remote->index, state.index)) ||
                         (reading.fetched && holdsCopiesOfOneItem(reading.fetched->index));
    if (!pending && !republish)
        return adoptPlan(state, reading, std::move(settled.next), clock);
    return publishPlan(state, reading, std::move(settled), merged, clock);
}

} // namespace kelpbox
