/*
 * Builds, reads and applies single changes to a drive index, each held as a JSON object whose "op"
 * text selects the change. Factory functions write the object; apply reads it back and returns a
 * resulting index without altering the one it was given, so one operation can be replayed on
 * another index. Deleting for good has two stages: the first works out which files and folders go,
 * from what the deleting device recorded of them, and the second takes them out and notes their
 * ids. Keys the factories write must match those read here.
 */
#include "data/index/index_op.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace kelpbox {

namespace {

// {"op":kind, key:value}: every operation object starts this way.
Json op(const char* kind, const char* key, Json value) {
    Json j = Json::object();
    j["op"] = kind;
    j[key] = std::move(value);
    return j;
}

// Rebuilds an entry through its JSON object with `fields` patched in.
template <typename Entry>
Entry patched(const Entry& entry, const Json& fields) {
    Json object = entry.toJson();
    for (const auto& [key, value] : fields.items()) {
        // A null erases an optional key, so {"trashed":null} takes the entry out of the trash,
        // while parentId and folderId stay in the object as an explicit null.
        if (value.is_null() && key != "parentId" && key != "folderId")
            object.erase(key);
        else
            object[key] = value;
    }
    return Entry::fromJson(object);
}

// Patches in place, so the list keeps its order. An unknown id changes no entry, and duplicates of
// the id are all patched.
template <typename Entry>
QList<Entry> withPatch(const QList<Entry>& list, const QString& id, const Json& fields) {
    QList<Entry> out;
    out.reserve(list.size());
    for (const auto& e : list)
        out.append(e.id == id ? patched(e, fields) : e);
    return out;
}

// The list is taken by value, so removing from it leaves the caller's index untouched.
template <typename Entry>
QList<Entry> without(QList<Entry> list, const QString& id) {
    list.removeIf([&](const Entry& e) { return e.id == id; });
    return list;
}

// Every entry with the id gives way to `entry`, which goes to the end.
template <typename Entry>
QList<Entry> put(const QList<Entry>& list, const Entry& entry) {
    QList<Entry> out = without(list, entry.id);
    out.append(entry);
    return out;
}

Json textList(const QList<QString>& texts) {
    Json list = Json::array();
    for (const QString& t : texts)
        list.push_back(toStd(t));
    return list;
}

QList<QString> texts(const Json& json, const char* key) {
    QList<QString> out;
    for (const Json& t : jsonArray(json, key))
        out.append(jsonAsString(t, key));
    return out;
}

template <typename Entry>
bool contains(const QList<Entry>& list, const QString& id) {
    return std::any_of(list.begin(), list.end(), [&](const Entry& e) { return e.id == id; });
}

} // namespace

// The kind and its keys are not checked here: a missing or mistyped key shows up when the
// operation is applied or queried.
IndexOp IndexOp::fromJson(const Json& json) { return IndexOp(jsonAsObject(json, "op")); }

// A missing or non-text "op" gives a null string, which equals no known kind, so apply hands the
// index back as it was.
QString IndexOp::kind() const {
    auto it = json_.find("op");
    if (it == json_.end() || !it->is_string())
        return {};
    return fromStd(it->get_ref<const std::string&>());
}

IndexOp IndexOp::putFile(const StoredFile& file) { return IndexOp(op("putFile", "file", file.toJson())); }

IndexOp IndexOp::putFolder(const StoredFolder& folder) { return IndexOp(op("putFolder", "folder", folder.toJson())); }

IndexOp IndexOp::patchFile(const QString& id, Json fields) {
    Json j = op("patchFile", "id", toStd(id));
    j["fields"] = std::move(fields);
    return IndexOp(std::move(j));
}

IndexOp IndexOp::patchFolder(const QString& id, Json fields) {
    Json j = op("patchFolder", "id", toStd(id));
    j["fields"] = std::move(fields);
    return IndexOp(std::move(j));
}

IndexOp IndexOp::removeFile(const QString& id) { return IndexOp(op("removeFile", "id", toStd(id))); }

IndexOp IndexOp::removeFolder(const QString& id) { return IndexOp(op("removeFolder", "id", toStd(id))); }

IndexOp IndexOp::addFileIfAbsent(const StoredFile& file) {
    return IndexOp(op("addFileIfAbsent", "file", file.toJson()));
}

// The "again" key is written just when true, and apply reads its absence as false.
IndexOp IndexOp::addFolderIfAbsent(const StoredFolder& folder, bool again) {
    Json j = op("addFolderIfAbsent", "folder", folder.toJson());
    if (again)
        j["again"] = true;
    return IndexOp(std::move(j));
}

IndexOp IndexOp::importedUpTo(std::int64_t value) { return IndexOp(op("importedUpTo", "value", value)); }

// No folder is written as null, which apply takes as dropping the rule for this kind. Pointing a
// rule at the top level is a different request and needs a text value.
IndexOp IndexOp::setSortRule(const QString& kind, const std::optional<QString>& folderId) {
    Json j = op("setSortRule", "kind", toStd(kind));
    j["folder"] = jsonOrNull(folderId);
    return IndexOp(std::move(j));
}

IndexOp IndexOp::setCrypto(const CryptoConfig& crypto) { return IndexOp(op("setCrypto", "crypto", crypto.toJson())); }

// Each optional part is a guard that narrows the deletion, and leaving it out drops that guard.
// For `seen`, none and an empty list differ: none treats everything inside a named folder as seen,
// while an empty list lets just the named ids go. The same holds for `at`, where an empty lineage
// is still written and still checked.
IndexOp IndexOp::deleteForever(const QList<QString>& ids, const std::optional<QList<QString>>& seen,
                               const QMap<QString, QString>& setBy,
                               const std::optional<QMap<QString, std::int64_t>>& at, const QMap<QString, Json>& as) {
    Json j = op("deleteForever", "ids", textList(ids));
    if (seen)
        j["seen"] = textList(*seen);
    if (!setBy.isEmpty()) {
        Json by = Json::object();
        for (auto it = setBy.cbegin(); it != setBy.cend(); ++it)
            by[toStd(it.key())] = toStd(it.value());
        j["by"] = std::move(by);
    }
    if (at)
        j["at"] = DriveIndex::lineageJson(*at);
    if (!as.isEmpty()) {
        Json items = Json::object();
        for (auto it = as.cbegin(); it != as.cend(); ++it)
            items[toStd(it.key())] = it.value();
        j["as"] = std::move(items);
    }
    return IndexOp(std::move(j));
}

namespace {

Json dateOrNull(const std::optional<DateTime>& at) { return at ? Json(toStd(toIso8601(*at))) : Json(nullptr); }

} // namespace

// The snapshot is compared as a whole with the one stored under "as", so adding, renaming or
// dropping a key here makes operations already stored mismatch and spare their items. Fields left
// out, such as fav and modified, do not count as a difference.
Json IndexOp::seenAs(const StoredFile& file) {
    Json messages = Json::array();
    for (std::int64_t id : file.messageIds())
        messages.push_back(id);
    Json j = Json::object();
    j["name"] = toStd(file.name);
    j["in"] = jsonOrNull(file.folderId);
    j["trashed"] = dateOrNull(file.trashed);
    j["size"] = file.size;
    j["m"] = std::move(messages);
    return j;
}

Json IndexOp::seenAs(const StoredFolder& folder) {
    Json j = Json::object();
    j["name"] = toStd(folder.name);
    j["in"] = jsonOrNull(folder.parentId);
    j["trashed"] = dateOrNull(folder.trashed);
    return j;
}

QMap<QString, QString> IndexOp::seenSetBy() const {
    QMap<QString, QString> out;
    if (kind() != QLatin1String("deleteForever"))
        return out;
    if (const Json* by = jsonOptObject(json_, "by"))
        for (const auto& [id, stamp] : by->items())
            if (stamp.is_string())
                out.insert(fromStd(id), fromStd(stamp.get<std::string>()));
    return out;
}

QList<QString> IndexOp::deletedIds() const {
    if (kind() != QLatin1String("deleteForever"))
        return {};
    return texts(json_, "ids");
}

// The put kinds carry the id inside their entry and the patch kinds at the top of the object.
// Other kinds give none, even those that name an id, such as removeFile.
std::optional<QString> IndexOp::itemId() const {
    const QString k = kind();
    const Json* item = &json_;
    if (k == QLatin1String("putFile"))
        item = jsonOptObject(json_, "file");
    else if (k == QLatin1String("putFolder"))
        item = jsonOptObject(json_, "folder");
    else if (k != QLatin1String("patchFile") && k != QLatin1String("patchFolder"))
        return std::nullopt;
    return item ? jsonOptString(*item, "id") : std::nullopt;
}

// None means that no list was recorded, which deletionOf treats as having seen everything; an
// empty set means that nothing beyond the named ids was seen.
std::optional<QSet<QString>> IndexOp::seenIds() const {
    if (kind() != QLatin1String("deleteForever") || !json_.contains("seen"))
        return std::nullopt;
    const QList<QString> seen = texts(json_, "seen");
    return QSet<QString>(seen.begin(), seen.end());
}

// Tells whether the deleting device knew the change that last touched the entry. Without "at"
// there is nothing to compare, so the answer is yes. A stamp equal to the one recorded under "by"
// is enough by itself; otherwise the recorded lineage decides. With "at" {"a":7}, an entry stamped
// "a:8" was changed after the device looked and counts as unseen, unless "by" holds "a:8" for that
// id.
bool IndexOp::sawVersion(const QString& id, const std::optional<QString>& changedBy) const {
    const Json* at = kind() == QLatin1String("deleteForever") ? jsonOptObject(json_, "at") : nullptr;
    if (!at)
        return true;
    if (const Json* by = jsonOptObject(json_, "by"))
        if (const auto it = by->find(toStd(id)); it != by->end() && it->is_string() &&
                                                 fromStd(it->get<std::string>()) == changedBy.value_or(QString()))
            return true;
    QMap<QString, std::int64_t> lineage;
    for (const auto& [device, seq] : at->items())
        if (seq.is_number_integer())
            lineage.insert(fromStd(device), seq.get<std::int64_t>());
    return DriveIndex::lineageHolds(lineage, changedBy);
}

// A recorded snapshot can only veto: if it differs from the item, the answer is no whatever the
// stamps say. If it matches, or none was recorded for the id, sawVersion still has to agree.
bool IndexOp::sawAsItIs(const QString& id, const std::optional<QString>& changedBy, const Json& item) const {
    // A stamp alone cannot tell: a writer that keeps only the written keys drops it.
    if (const Json* as = kind() == QLatin1String("deleteForever") ? jsonOptObject(json_, "as") : nullptr)
        if (const auto it = as->find(toStd(id)); it != as->end() && *it != item)
            return false;
    return sawVersion(id, changedBy);
}

// A check passed by the caller replaces the operation's own one entirely, so "at", "by" and "as"
// are then not consulted here; the "seen" list still applies.
IndexOp::Deletion IndexOp::deletionIn(const DriveIndex& index, const SawVersion& version) const {
    if (version)
        return deletionOf(index, deletedIds(), seenIds(), version);
    return deletionOf(index, deletedIds(), seenIds(),
                      [this](const QString& id, const std::optional<QString>& by, const Json& item) {
                          return sawAsItIs(id, by, item);
                      });
}

IndexOp::Deletion IndexOp::deletionOf(const DriveIndex& index, const QList<QString>& ids,
                                      const std::optional<QSet<QString>>& seen, const SawVersion& sawVersion) {
    Deletion d;
    const QSet<QString> given(ids.begin(), ids.end());
    auto saw = [&](const QString& id) { return !seen || given.contains(id) || seen->contains(id); };
    QHash<QString, QList<QString>> children;
    QHash<QString, const StoredFolder*> folders;
    for (const StoredFolder& f : index.folders) {
        if (f.parentId)
            children[*f.parentId].append(f.id);
        // With duplicate ids the first entry is the one checked, as in DriveIndex::folder. The
        // pointers refer into index.folders, which must outlive this call's use of them.
        if (!folders.contains(f.id))
            folders.insert(f.id, &f);
    }
    // The lookup cannot give null: ids come from a contains test or from `children`, whose folders
    // are all entered in this same map.
    auto folderAsSeen = [&](const QString& id) {
        const StoredFolder* f = folders.value(id);
        return !sawVersion || sawVersion(id, f->changedBy, seenAs(*f));
    };
    auto fileAsSeen = [&](const StoredFile& f) { return !sawVersion || sawVersion(f.id, f.changedBy, seenAs(f)); };
    // Down from each folder named, through the folders its device saw there
    // as they are still.
    QList<QString> walk;
    for (const QString& id : ids)
        if (folders.contains(id) && folderAsSeen(id))
            walk.append(id);
    while (!walk.isEmpty()) {
        const QString at = walk.takeLast();
        if (d.folders.contains(at))
            continue; // a cycle of parents ends the walk
        d.folders.insert(at);
        // A child that is spared is not walked, which shields what lies below it. With A holding B
        // and B holding C, a change to B unknown to the device means that deleting A takes A
        // alone; B and C stay, unless C was named itself.
        for (const QString& child : children.value(at))
            if (saw(child) && folderAsSeen(child))
                walk.append(child);
    }
    // A named file needs no deleted folder around it; another goes just when its folder goes and
    // the device saw it there. Both must pass the version check, and an id is listed once even if
    // the index holds it twice.
    for (const StoredFile& file : index.files)
        if (given.contains(file.id) || (file.folderId && d.folders.contains(*file.folderId) && saw(file.id)))
            if (!d.files.contains(file.id) && fileAsSeen(file))
                d.files.append(file.id);
    return d;
}

DriveIndex IndexOp::withDeletion(const DriveIndex& index, const Deletion& d, const Clock& clock) const {
    const QSet<QString> files(d.files.begin(), d.files.end());
    // What stays of a folder that goes comes back at the top level.
    auto kept = [&](std::optional<QString> folder) { return folder && d.folders.contains(*folder) ? std::nullopt : folder; };
    QList<StoredFile> keptFiles;
    for (StoredFile f : index.files)
        if (!files.contains(f.id)) {
            f.folderId = kept(f.folderId);
            keptFiles.append(f);
        }
    QList<StoredFolder> keptFolders;
    for (StoredFolder f : index.folders)
        if (!d.folders.contains(f.id)) {
            f.parentId = kept(f.parentId);
            keptFolders.append(f);
        }
    // A named item that stays is not deleted; one already gone still is.
    QList<QString> gone;
    for (const QString& id : deletedIds())
        if (files.contains(id) || d.folders.contains(id) || (!index.file(id) && !index.folder(id)))
            gone.append(id);
    const qsizetype named = gone.size();
    gone += d.files;
    gone += QList<QString>(d.folders.begin(), d.folders.end());
    // Another device's copy of an imported item goes with it.
    for (const StoredFile& f : index.files)
        if (files.contains(f.id) && f.origin)
            gone.append(*f.origin);
    // Set iteration order can differ between runs, so what follows the named ids is sorted to give
    // replays the same order. Order matters because removedWith drops the oldest ids beyond the
    // kept number.
    std::sort(gone.begin() + named, gone.end());
    return index.copyWith({.folders = keptFolders, .files = keptFiles, .removed = index.removedWith(gone)}, clock);
}

// Returning `index` itself leaves updatedAt alone, while going through copyWith sets it to the
// clock's now even if the lists come out equal. The branches that find nothing to do therefore
// return early.
DriveIndex IndexOp::apply(const DriveIndex& index, const Clock& clock) const {
    const QString k = kind();
    if (k == QLatin1String("putFile"))
        return index.copyWith({.files = put(index.files, StoredFile::fromJson(jsonObject(json_, "file")))}, clock);
    if (k == QLatin1String("putFolder"))
        return index.copyWith({.folders = put(index.folders, StoredFolder::fromJson(jsonObject(json_, "folder")))},
                              clock);
    if (k == QLatin1String("patchFile"))
        return index.copyWith({.files = withPatch(index.files, jsonString(json_, "id"), jsonObject(json_, "fields"))},
                              clock);
    if (k == QLatin1String("patchFolder"))
        return index.copyWith(
            {.folders = withPatch(index.folders, jsonString(json_, "id"), jsonObject(json_, "fields"))}, clock);
    if (k == QLatin1String("removeFile"))
        return index.copyWith({.files = without(index.files, jsonString(json_, "id"))}, clock);
    if (k == QLatin1String("removeFolder"))
        return index.copyWith({.folders = without(index.folders, jsonString(json_, "id"))}, clock);
    if (k == QLatin1String("addFileIfAbsent")) {
        const StoredFile file = StoredFile::fromJson(jsonObject(json_, "file"));
        // An entry already present wins over the one carried here, so a replay does not undo later
        // edits to it.
        if (contains(index.files, file.id))
            return index;
        return index.copyWith({.files = put(index.files, file)}, clock);
    }
    if (k == QLatin1String("addFolderIfAbsent")) {
        const StoredFolder folder = StoredFolder::fromJson(jsonObject(json_, "folder"));
        if (contains(index.folders, folder.id))
            return index;
        DriveIndex::Changes changes{.folders = put(index.folders, folder)};
        // Made again knowingly: it is not deleted any more.
        if (json_.value("again", false) && index.isRemoved(folder.id)) {
            QList<QString> removed = index.removed;
            removed.removeAll(folder.id);
            changes.removed = removed;
        }
        return index.copyWith(changes, clock);
    }
    if (k == QLatin1String("importedUpTo")) {
        const std::int64_t value = jsonInt(json_, "value");
        // The mark only rises: at 120, a value of 100 changes nothing and 150 replaces it, so
        // operations arriving out of order cannot lower it.
        if (value <= index.importedUpTo)
            return index;
        return index.copyWith({.importedUpTo = value}, clock);
    }
    if (k == QLatin1String("setSortRule")) {
        OrderedTextMap rules = index.sortRules;
        const QString ruleKind = jsonString(json_, "kind");
        if (auto folderId = jsonOptString(json_, "folder"))
            rules.set(ruleKind, *folderId);
        else
            rules.remove(ruleKind);
        return index.copyWith({.sortRules = std::move(rules)}, clock);
    }
    if (k == QLatin1String("setCrypto")) {
        const CryptoConfig crypto = CryptoConfig::fromJson(jsonObject(json_, "crypto"));
        // The first settings become the current ones and are not replaced; different ones join
        // `keys`, since files may be sealed with either. If settings X and then Y are applied, X
        // stays current and Y is added once, and replaying either changes nothing.
        if (!index.crypto)
            return index.copyWith({.crypto = crypto}, clock);
        if (*index.crypto == crypto || index.keys.contains(crypto))
            return index;
        return index.copyWith({.keys = index.keys + QList<CryptoConfig>{crypto}}, clock);
    }
    if (k == QLatin1String("deleteForever"))
        return withDeletion(index, deletionIn(index), clock);
    // An unknown kind is passed over without an error.
    return index;
}

} // namespace kelpbox
