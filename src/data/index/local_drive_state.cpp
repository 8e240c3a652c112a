/*
 * Converts a device's local drive state to JSON and back and answers questions about it, such as
 * whether changes are pending and which messages are accounted for. Many empty or default values
 * are left out when writing, and the readers turn a missing key back into that default, so writer
 * and reader of a type have to change together. Published operations are folded into a record that
 * keeps, for each changed field, the last value and the sequence number it was folded with;
 * patches newer than a given number can be rebuilt from it. The state's document is the index text
 * with the remaining keys spliced in behind it.
 */
#include "data/index/local_drive_state.h"

#include "base/errors.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace kelpbox {

namespace {

Json idsJson(const QList<std::int64_t>& ids) {
    Json out = Json::array();
    for (std::int64_t id : ids)
        out.push_back(id);
    return out;
}

// A list that may be missing or null; every element goes through `read`.
template <typename Read>
void readList(const Json& json, const char* key, Read&& read) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return;
    for (const auto& element : jsonArray(json, key))
        read(element);
}

} // namespace

// Sums the recorded parts, so it is 0 before the first one; parts of 512 and 100 bytes give 612.
// The thumbnail is not counted.
std::int64_t PendingUpload::uploadedBytes() const {
    std::int64_t total = 0;
    for (const auto& p : parts)
        total += p.size;
    return total;
}

// An argument that is not given keeps the present value. An empty list therefore clears the parts,
// while a thumbnail can be set or replaced here but not taken away.
PendingUpload PendingUpload::copyWith(std::optional<QList<StoredPart>> newParts,
                                      std::optional<StoredPart> newThumb) const {
    PendingUpload next = *this;
    if (newParts)
        next.parts = std::move(*newParts);
    if (newThumb)
        next.thumb = std::move(newThumb);
    return next;
}

Json PendingUpload::toJson() const {
    Json j = Json::object();
    j["id"] = toStd(id);
    j["name"] = toStd(name);
    j["size"] = size;
    j["folderId"] = jsonOrNull(folderId);
    j["partSize"] = partSize;
    j["enc"] = enc;
    j["parts"] = storedPartsToJson(parts);
    if (thumb)
        j["thumb"] = storedPartToJson(*thumb);
    j["started"] = toStd(toIso8601(started));
    jsonPutOpt(j, "source", source);
    jsonPutOpt(j, "sentAfter", sentAfter);
    jsonPutOpt(j, "lookedUpTo", lookedUpTo);
    jsonPutOpt(j, "sourceModified", sourceModified);
    if (!partHashes.isEmpty()) {
        // JSON text cannot carry arbitrary bytes, so each hash is written as hex: the bytes 0x0A
        // 0xFF become 0aff. The list keeps its order, and fromJson appends in that same order.
        Json hashes = Json::array();
        for (const QByteArray& h : partHashes)
            hashes.push_back(h.toHex().toStdString());
        j["partHashes"] = std::move(hashes);
    }
    return j;
}

PendingUpload PendingUpload::fromJson(const Json& json) {
    PendingUpload u;
    u.id = jsonString(json, "id");
    u.name = jsonString(json, "name");
    u.size = jsonInt(json, "size");
    u.folderId = jsonOptString(json, "folderId");
    u.partSize = jsonInt(json, "partSize");
    // An upload recorded without this key reads as not encrypted.
    u.enc = jsonOptBool(json, "enc").value_or(false);
    u.parts = storedPartsFromJson(json, "parts");
    u.thumb = optStoredPartFromJson(json, "thumb");
    u.started = jsonDate(json, "started");
    u.source = jsonOptString(json, "source");
    u.sentAfter = jsonOptInt(json, "sentAfter");
    u.lookedUpTo = jsonOptInt(json, "lookedUpTo");
    u.sourceModified = jsonOptInt(json, "sourceModified");
    readList(json, "partHashes",
             [&](const Json& e) { u.partHashes.append(QByteArray::fromHex(jsonAsString(e, "partHashes").toLatin1())); });
    return u;
}

Json RemovedFile::toJson() const {
    return {{"id", toStd(id)}, {"messages", idsJson(messageIds)}};
}

RemovedFile RemovedFile::fromJson(const Json& json) {
    RemovedFile r;
    r.id = jsonString(json, "id");
    readList(json, "messages", [&](const Json& e) { r.messageIds.append(jsonAsInt(e, "messages")); });
    return r;
}

// Keeps one entry per file id by merging the message ids. With a: [1, 2] in the list, adding a:
// [2, 3] leaves a: [1, 2, 3]. A file not yet listed is appended as it is.
void addRemoved(QList<RemovedFile>& list, const RemovedFile& file) {
    for (RemovedFile& known : list)
        if (known.id == file.id) {
            for (std::int64_t id : file.messageIds)
                if (!known.messageIds.contains(id))
                    known.messageIds.append(id);
            return;
        }
    list.append(file);
}

// The sequence number and the operations are written in all cases, the rest only when set. A
// revision of 0 means there is none, which is also what fromJson returns for a missing key, so
// leaving it out loses nothing.
Json OwnPublish::toJson() const {
    Json j = Json::object();
    j["seq"] = seq;
    if (revision > 0)
        j["revision"] = revision;
    j["ops"] = toJsonList(ops);
    if (!removed.isEmpty())
        j["removed"] = toJsonList(removed);
    if (!purged.isEmpty()) {
        Json ids = Json::array();
        for (const QString& id : purged)
            ids.push_back(toStd(id));
        j["purged"] = std::move(ids);
    }
    if (!retired.isEmpty())
        j["retired"] = idsJson(retired);
    if (answered)
        j["answered"] = true;
    if (landedAt)
        j["landed"] = toStd(toIso8601(*landedAt));
    return j;
}

OwnPublish OwnPublish::fromJson(const Json& json) {
    OwnPublish p;
    p.seq = jsonInt(json, "seq");
    p.revision = jsonOptInt(json, "revision").value_or(0);
    readList(json, "ops", [&](const Json& e) { p.ops.append(IndexOp::fromJson(jsonAsObject(e, "ops"))); });
    readList(json, "removed", [&](const Json& e) { p.removed.append(RemovedFile::fromJson(jsonAsObject(e, "removed"))); });
    readList(json, "purged", [&](const Json& e) { p.purged.append(jsonAsString(e, "purged")); });
    readList(json, "retired", [&](const Json& e) { p.retired.append(jsonAsInt(e, "retired")); });
    p.answered = jsonOptBool(json, "answered").value_or(false);
    p.landedAt = jsonOptDate(json, "landed");
    return p;
}

namespace {

// [[key, value], ...], in key order.
Json pairsJson(const QMap<std::int64_t, std::int64_t>& pairs) {
    // A list of pairs rather than an object, because JSON object keys are text and these keys are
    // integers.
    Json list = Json::array();
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it)
        list.push_back(Json::array({it.key(), it.value()}));
    return list;
}

// Each [key, value] of the list under `key`.
void readPairs(const Json& json, const char* key, const std::function<void(std::int64_t, const Json&)>& take) {
    // The key is checked as an integer here, but the value is passed on raw: for the deletes it is
    // an operation object, for the other lists a number that the callback checks itself. The size
    // test comes first because both positions are indexed afterwards.
    readList(json, key, [&](const Json& e) {
        if (!e.is_array() || e.size() != 2)
            throw TypeError(QStringLiteral("%1: an entry is [key, value]").arg(QLatin1String(key)));
        take(jsonAsInt(e[0], key), e[1]);
    });
}

// Patches, by field, for one entry.
void foldFields(OwnChanges::Fields& into, const Json& fields, std::int64_t seq) {
    // A later change of the same field replaces the value and its number: a name folded with 3 and
    // again with 5 is kept only as the one of 5. The stored number is not compared, so operations
    // must be folded in publish order for the newest value to win. Null values are kept too, since
    // in a patch they remove a key.
    for (const auto& [field, value] : fields.items())
        into[fromStd(field)] = OwnChanges::Field{value, seq};
}

// The comparison is strict: with a name from 3 and a parentId from 5, asking for what came after 3
// gives the parentId alone. An empty object means there is nothing to patch.
Json fieldsAfter(const OwnChanges::Fields& fields, std::int64_t seq) {
    Json out = Json::object();
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        if (it.value().seq > seq)
            out[toStd(it.key())] = it.value().value;
    return out;
}

// {field: [seq, value]}
Json fieldsJson(const OwnChanges::Fields& fields) {
    Json out = Json::object();
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        out[toStd(it.key())] = Json::array({it.value().seq, it.value().value});
    return out;
}

// The number comes first in the stored pair but second in Field, hence the swapped positions.
// fieldsJson writes the same order and has to stay in step.
OwnChanges::Fields fieldsFrom(const Json& json, const char* what) {
    OwnChanges::Fields fields;
    for (const auto& [field, entry] : jsonAsObject(json, what).items()) {
        if (!entry.is_array() || entry.size() != 2)
            throw TypeError(QStringLiteral("%1: a change is [seq, value]").arg(QLatin1String(what)));
        fields.insert(fromStd(field), OwnChanges::Field{entry[1], jsonAsInt(entry[0], what)});
    }
    return fields;
}

Json entriesJson(const QMap<QString, OwnChanges::Fields>& entries) {
    Json out = Json::object();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        out[toStd(it.key())] = fieldsJson(it.value());
    return out;
}

QMap<QString, OwnChanges::Fields> entriesFrom(const Json& json, const char* key) {
    QMap<QString, OwnChanges::Fields> entries;
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return entries;
    for (const auto& [id, fields] : jsonAsObject(*it, key).items())
        entries.insert(fromStd(id), fieldsFrom(fields, key));
    return entries;
}

} // namespace

// Records one operation under the publish number `seq`. Patches are merged field by field, a sort
// rule replaces the earlier one of its kind, and a delete is kept whole because it carries what
// its device saw. Of puts and adds only the item's id is kept, with the first number: a file put
// with 4 and again with 6 stays at 4. Kinds not matched here leave no trace.
void OwnChanges::fold(const IndexOp& op, std::int64_t seq) {
    const QString kind = op.kind();
    const Json& json = op.toJson();
    // Indexing the map creates the entry on the first patch of an id and finds it again on later
    // ones, so an item's patches gather in one place. For a sort rule, a missing folder is stored
    // as null, which after() turns back into the removal of that rule.
    if (kind == QLatin1String("patchFile"))
        foldFields(files[jsonString(json, "id")], jsonObject(json, "fields"), seq);
    else if (kind == QLatin1String("patchFolder"))
        foldFields(folders[jsonString(json, "id")], jsonObject(json, "fields"), seq);
    else if (kind == QLatin1String("setSortRule"))
        sortRules[jsonString(json, "kind")] = Field{json.value("folder", Json()), seq};
    else if (kind == QLatin1String("deleteForever"))
        deletes.append({seq, op});
    else if (const char* key = kind == QLatin1String("putFile") || kind == QLatin1String("addFileIfAbsent") ? "file"
                               : kind == QLatin1String("putFolder") || kind == QLatin1String("addFolderIfAbsent")
                                   ? "folder"
                                   : nullptr)
        if (const Json* item = jsonOptObject(json, key))
            if (const auto id = jsonOptString(*item, "id"); id && !made.contains(*id))
                made.insert(*id, seq);
    // Settings need no entry: the index's list of keys keeps them.
}

// The map is ordered by sequence number, so its last entry has the highest one. Numbers 2 and 5
// with revisions 10 and 14 give {5, 14}; {0, 0} stands for none.
std::pair<std::int64_t, std::int64_t> OwnChanges::lastLanded() const {
    if (revisions.isEmpty())
        return {0, 0};
    return {revisions.lastKey(), revisions.last()};
}

// Rebuilds the folded changes as fresh operations, at most one patch per item however many were
// folded. If a file's name was last changed with 3 and its folderId with 6, after(4) gives one
// patch with the folderId alone. Deletes are not among them, deletesAfter returns those, and items
// in `made` yield no operation.
QList<IndexOp> OwnChanges::after(std::int64_t seq) const {
    QList<IndexOp> ops;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        if (Json fields = fieldsAfter(it.value(), seq); !fields.empty())
            ops.append(IndexOp::patchFolder(it.key(), std::move(fields)));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (Json fields = fieldsAfter(it.value(), seq); !fields.empty())
            ops.append(IndexOp::patchFile(it.key(), std::move(fields)));
    for (auto it = sortRules.cbegin(); it != sortRules.cend(); ++it)
        if (it.value().seq > seq) {
            // Only text names a folder, and the empty text is the top level. A stored null must
            // become an absent folder instead, because that is what removes the rule.
            const Json& folder = it.value().value;
            ops.append(IndexOp::setSortRule(it.key(), folder.is_string() ? std::optional(fromStd(folder.get<std::string>()))
                                                                         : std::nullopt));
        }
    return ops;
}

// Gives the recorded deletes back unchanged and in the order they were folded. As in after(), a
// delete made with `seq` itself is left out.
QList<IndexOp> OwnChanges::deletesAfter(std::int64_t seq) const {
    QList<IndexOp> ops;
    for (const auto& [at, op] : deletes)
        if (at > seq)
            ops.append(op);
    return ops;
}

// Returns a copy trimmed to what still matters for `index`, which keeps the record from growing
// without end. Patches and made items go once their file or folder is not in the index; sort rules
// stay as they are. The object itself is not changed.
OwnChanges OwnChanges::within(const DriveIndex& index) const {
    OwnChanges kept = *this;
    QSet<QString> fileIds, folderIds;
    for (const StoredFile& f : index.files)
        fileIds.insert(f.id);
    for (const StoredFolder& f : index.folders)
        folderIds.insert(f.id);
    // erase returns the entry after the erased one, so each round moves on exactly once. Advancing
    // in the loop header as well would skip an entry after each erase.
    for (auto it = kept.files.begin(); it != kept.files.end();)
        it = fileIds.contains(it.key()) ? std::next(it) : kept.files.erase(it);
    for (auto it = kept.folders.begin(); it != kept.folders.end();)
        it = folderIds.contains(it.key()) ? std::next(it) : kept.folders.erase(it);
    // Files and folders share this map, so an id found in either set keeps its entry.
    for (auto it = kept.made.begin(); it != kept.made.end();)
        it = fileIds.contains(it.key()) || folderIds.contains(it.key()) ? std::next(it) : kept.made.erase(it);
    // A delete stays while an item it named is listed deleted: made again, it is another item.
    const QSet<QString> removed(index.removed.begin(), index.removed.end());
    // One id still listed is enough: a delete of a and b stays while the index lists just a as
    // removed. A delete that names no ids is dropped, since none_of holds for an empty list.
    kept.deletes.removeIf([&](const std::pair<std::int64_t, IndexOp>& d) {
        const QList<QString> ids = d.second.deletedIds();
        return std::none_of(ids.begin(), ids.end(), [&](const QString& id) { return removed.contains(id); });
    });
    // Gathers the sequence numbers that the trimmed record still refers to. It has to run after
    // the removals above, or revisions of dropped changes would be kept.
    QSet<std::int64_t> named;
    for (const QMap<QString, Fields>* entries : {&kept.files, &kept.folders})
        for (const Fields& fields : *entries)
            for (const Field& f : fields)
                named.insert(f.seq);
    for (const Field& f : kept.sortRules)
        named.insert(f.seq);
    for (const auto& d : kept.deletes)
        named.insert(d.first);
    for (std::int64_t seq : kept.made)
        named.insert(seq);
    // The last revision stays even when nothing refers to it, because lastLanded reads it. With
    // revisions for 2, 5 and 9 and only 5 in use, 2 goes while 5 and 9 stay.
    for (auto it = kept.revisions.begin(); it != kept.revisions.end();)
        it = named.contains(it.key()) || std::next(it) == kept.revisions.end() ? std::next(it) : kept.revisions.erase(it);
    return kept;
}

Json OwnChanges::toJson() const {
    Json j = Json::object();
    if (!files.isEmpty())
        j["files"] = entriesJson(files);
    if (!folders.isEmpty())
        j["folders"] = entriesJson(folders);
    if (!sortRules.isEmpty())
        j["rules"] = fieldsJson(sortRules);
    if (!deletes.isEmpty()) {
        Json list = Json::array();
        // Written in the [key, value] form that readPairs expects, with the operation as the
        // value. A list keeps two deletes with the same number apart, which an object keyed by
        // number could not.
        for (const auto& [seq, op] : deletes)
            list.push_back(Json::array({seq, op.toJson()}));
        j["deletes"] = std::move(list);
    }
    if (!made.isEmpty()) {
        Json items = Json::object();
        for (auto it = made.cbegin(); it != made.cend(); ++it)
            items[toStd(it.key())] = it.value();
        j["made"] = std::move(items);
    }
    if (!revisions.isEmpty())
        j["revisions"] = pairsJson(revisions);
    return j;
}

OwnChanges OwnChanges::fromJson(const Json& json) {
    OwnChanges c;
    c.files = entriesFrom(json, "files");
    c.folders = entriesFrom(json, "folders");
    if (auto rules = json.find("rules"); rules != json.end() && !rules->is_null())
        c.sortRules = fieldsFrom(*rules, "rules");
    // The value is not checked here because IndexOp::fromJson itself refuses anything but an
    // object.
    readPairs(json, "deletes", [&](std::int64_t seq, const Json& op) { c.deletes.append({seq, IndexOp::fromJson(op)}); });
    readPairs(json, "revisions",
              [&](std::int64_t seq, const Json& revision) { c.revisions.insert(seq, jsonAsInt(revision, "revisions")); });
    if (const Json* made = jsonOptObject(json, "made"))
        for (const auto& [id, seq] : made->items())
            c.made.insert(fromStd(id), jsonAsInt(seq, "made"));
    return c;
}

// The optional keys depend on presence, not on value: a revision of 0 is written and reads back as
// 0, distinct from none. This differs from OwnPublish, where 0 is the absent value.
Json StrayHunt::toJson() const {
    Json j = {{"tag", toStd(tag)}, {"after", after}};
    if (until)
        j["until"] = toStd(toIso8601(*until));
    if (revision)
        j["revision"] = *revision;
    if (publish)
        j["publish"] = *publish;
    return j;
}

StrayHunt StrayHunt::fromJson(const Json& json) {
    // An earlier import scan's record ("imports", "readAbove") is no longer read.
    return StrayHunt{jsonString(json, "tag"), jsonInt(json, "after"), jsonOptDate(json, "until"),
                     jsonOptInt(json, "revision"), jsonOptInt(json, "publish")};
}

// A publish counts as pending only while it is neither answered nor landed; either mark alone
// settles it. Unfinished uploads and messages waiting for deletion do not count here.
bool LocalDriveState::hasPendingChanges() const {
    if (!pendingOps.isEmpty() || forcePush)
        return true;
    for (const OwnPublish& p : ownPublishes)
        if (!p.answered && !p.landedAt)
            return true;
    return false;
}

// The result is at least 0, since a missing index message counts as 0. With importedUpTo at 40,
// the index in message 55 and a file part in 61, it is 61. Unlike accountedMessages, this ignores
// messages of removed files and those waiting for deletion.
std::int64_t LocalDriveState::highestKnownMessageId() const {
    std::int64_t highest = std::max(index.importedUpTo, indexMessageId.value_or(0));
    for (const StoredFile& f : index.files)
        for (std::int64_t id : f.messageIds())
            highest = std::max(highest, id);
    for (const PendingUpload& u : pendingUploads) {
        for (const StoredPart& p : u.parts)
            highest = std::max(highest, p.messageId);
        if (u.thumb)
            highest = std::max(highest, u.thumb->messageId);
    }
    for (std::int64_t id : unpinnedIndexes)
        highest = std::max(highest, id);
    return highest;
}

// Collects the message ids this state can explain: index messages, parts and thumbnails of
// uploads, messages of files in the index, and those queued for deletion. The retired messages of
// own publishes are not included; movedToAnotherChat adds them itself.
QSet<std::int64_t> LocalDriveState::accountedMessages() const {
    QSet<std::int64_t> known(pendingDeletes.begin(), pendingDeletes.end());
    if (indexMessageId)
        known.insert(*indexMessageId);
    known.unite(QSet<std::int64_t>(unpinnedIndexes.begin(), unpinnedIndexes.end()));
    for (const StoredFile& f : index.files)
        for (std::int64_t id : f.messageIds())
            known.insert(id);
    for (const PendingUpload& u : pendingUploads) {
        for (const StoredPart& p : u.parts)
            known.insert(p.messageId);
        if (u.thumb)
            known.insert(u.thumb->messageId);
    }
    // A removed file may be recorded in one of three places, on its own or inside a publish. Its
    // messages have to stay accounted for in each of them.
    auto removed = [&](const QList<RemovedFile>& files) {
        for (const RemovedFile& r : files)
            for (std::int64_t id : r.messageIds)
                known.insert(id);
    };
    removed(pendingRemoved);
    removed(awaitingRemoval);
    for (const OwnPublish& p : ownPublishes)
        removed(p.removed);
    return known;
}

// Message ids have meaning only within their chat. The old chat's ids are therefore gathered into
// oldChatMessages, and the fields that would apply them to the new chat are emptied. Pending
// operations, publishes and the index entries are carried over as they are.
LocalDriveState LocalDriveState::movedToAnotherChat() const {
    LocalDriveState next = *this;
    // Taken from this object, whose fields are still full, and not from the copy that is emptied
    // below. Adding the ids from earlier moves lets several moves in a row accumulate.
    QSet<std::int64_t> old = accountedMessages();
    old.unite(QSet<std::int64_t>(oldChatMessages.begin(), oldChatMessages.end()));
    for (const OwnPublish& p : ownPublishes)
        for (std::int64_t id : p.retired)
            old.insert(id);
    next.oldChatMessages = QList<std::int64_t>(old.begin(), old.end());
    // A QSet has no defined order, so sorting makes the stored list the same for the same ids.
    std::sort(next.oldChatMessages.begin(), next.oldChatMessages.end());
    next.indexMessageId.reset();
    next.pendingDeletes.clear();
    next.hunts.clear();
    next.unpinnedIndexes.clear();
    next.leftMessages.clear();
    next.goneIndexes.clear();
    // Both marks were taken in the old chat, so they are dropped. The parts recorded so far stay
    // in the upload.
    for (PendingUpload& u : next.pendingUploads) {
        u.sentAfter.reset();
        u.lookedUpTo.reset();
    }
    return next;
}

// Appends at the end, so the list runs from oldest to newest and is cut from the front. With eight
// entries held, a ninth pushes out the first.
void LocalDriveState::leftIndex(std::int64_t message, const QMap<QString, std::int64_t>& lineage) {
    constexpr qsizetype kKept = 8;
    leftMessages.append({message, lineage});
    if (leftMessages.size() > kKept)
        leftMessages.remove(0, leftMessages.size() - kKept);
}

// The first number recorded for a message stays; a second call for the same message changes
// nothing. The map is ordered by message id, so beyond 16 entries the lowest ids go first,
// whatever order they were added in.
void LocalDriveState::indexGone(std::int64_t message, std::int64_t fromSeq) {
    constexpr qsizetype kKept = 16;
    if (!goneIndexes.contains(message))
        goneIndexes.insert(message, fromSeq);
    while (goneIndexes.size() > kKept)
        goneIndexes.erase(goneIndexes.begin());
}

// `c` is taken by value so that its lists can be moved into the copy. A field left unset keeps its
// present value, which also means indexMessageId can be replaced here but not cleared. Fields
// without a counterpart below, such as deviceId, come over with the initial copy.
LocalDriveState LocalDriveState::copyWith(Changes c) const {
    LocalDriveState next = *this;
    if (c.index)
        next.index = std::move(*c.index);
    if (c.pendingOps)
        next.pendingOps = std::move(*c.pendingOps);
    if (c.pendingRemoved)
        next.pendingRemoved = std::move(*c.pendingRemoved);
    if (c.forcePush)
        next.forcePush = *c.forcePush;
    if (c.indexMessageId)
        next.indexMessageId = c.indexMessageId;
    if (c.pendingDeletes)
        next.pendingDeletes = std::move(*c.pendingDeletes);
    if (c.pendingUploads)
        next.pendingUploads = std::move(*c.pendingUploads);
    if (c.skippedImports)
        next.skippedImports = std::move(*c.skippedImports);
    if (c.ownPublishes)
        next.ownPublishes = std::move(*c.ownPublishes);
    if (c.ownChanges)
        next.ownChanges = std::move(*c.ownChanges);
    if (c.awaitingRemoval)
        next.awaitingRemoval = std::move(*c.awaitingRemoval);
    if (c.publishSeq)
        next.publishSeq = *c.publishSeq;
    if (c.hunts)
        next.hunts = std::move(*c.hunts);
    return next;
}

Json LocalDriveState::toJson() const {
    Json j = Json::object();
    j["index"] = index.toJson();
    Json rest = keysAfterIndex();
    for (auto it = rest.begin(); it != rest.end(); ++it)
        j[it.key()] = std::move(*it);
    return j;
}

QByteArray LocalDriveState::toDocument() const {
    // The index is nearly all of the file: written straight to text and spliced in.
    const QByteArray rest = jsonDump(keysAfterIndex()); // {"ops":...}
    // mid(1) drops the opening brace of the rest, so {"ops":[]} becomes "ops":[]}, and its closing
    // brace ends the whole document. This needs at least one key in the rest, or the comma would
    // be followed by a bare brace.
    return QByteArray("{\"index\":") + index.toDocument() + ',' + rest.mid(1);
}

Json LocalDriveState::keysAfterIndex() const {
    Json j = Json::object();
    j["ops"] = toJsonList(pendingOps);
    j["forcePush"] = forcePush;
    j["indexMessageId"] = jsonOrNull(indexMessageId);
    j["pendingDeletes"] = idsJson(pendingDeletes);
    j["uploads"] = toJsonList(pendingUploads);
    j["skipped"] = toJsonList(skippedImports);
    if (!pendingRemoved.isEmpty())
        j["removedFiles"] = toJsonList(pendingRemoved);
    if (!deviceId.isEmpty())
        j["device"] = toStd(deviceId);
    if (publishSeq > 0)
        j["publishSeq"] = publishSeq;
    if (!ownPublishes.isEmpty())
        j["publishes"] = toJsonList(ownPublishes);
    if (!ownChanges.isEmpty())
        j["changes"] = ownChanges.toJson();
    if (!awaitingRemoval.isEmpty())
        j["awaiting"] = toJsonList(awaitingRemoval);
    if (!hunts.isEmpty())
        j["hunts"] = toJsonList(hunts);
    if (!unpinnedIndexes.isEmpty())
        j["unpinned"] = idsJson(unpinnedIndexes);
    if (lookedEmpty)
        j["lookedEmpty"] = true;
    if (!oldChatMessages.isEmpty())
        j["oldChat"] = idsJson(oldChatMessages);
    if (failingImport)
        j["failingImport"] = Json{{"update", failingImport->update}, {"scans", failingImport->scans}};
    if (!leftMessages.isEmpty()) {
        Json list = Json::array();
        for (const LeftMessage& left : leftMessages)
            list.push_back(Json{{"message", left.message}, {"lineage", DriveIndex::lineageJson(left.lineage)}});
        j["left"] = std::move(list);
    }
    if (!goneIndexes.isEmpty())
        j["gone"] = pairsJson(goneIndexes);
    return j;
}

LocalDriveState LocalDriveState::fromJson(const Json& json) {
    LocalDriveState s;
    s.index = DriveIndex::fromJson(jsonObject(json, "index"));
    readList(json, "ops", [&](const Json& e) { s.pendingOps.append(IndexOp::fromJson(jsonAsObject(e, "ops"))); });
    // The older key counts only when the newer one gives no value, so a stored forcePush of false
    // is not overridden by it.
    if (auto force = jsonOptBool(json, "forcePush"))
        s.forcePush = *force;
    else
        s.forcePush = jsonOptBool(json, "dirty").value_or(false); // the flag's older name
    s.indexMessageId = jsonOptInt(json, "indexMessageId");
    readList(json, "pendingDeletes", [&](const Json& e) { s.pendingDeletes.append(jsonAsInt(e, "pendingDeletes")); });
    readList(json, "uploads",
             [&](const Json& e) { s.pendingUploads.append(PendingUpload::fromJson(jsonAsObject(e, "uploads"))); });
    readList(json, "skipped",
             [&](const Json& e) { s.skippedImports.append(SkippedImport::fromJson(jsonAsObject(e, "skipped"))); });
    readList(json, "removedFiles",
             [&](const Json& e) { s.pendingRemoved.append(RemovedFile::fromJson(jsonAsObject(e, "removedFiles"))); });
    s.deviceId = jsonOptString(json, "device").value_or(QString());
    // Read as written: only a value above 0 ever is.
    s.publishSeq = std::max<std::int64_t>(0, jsonOptInt(json, "publishSeq").value_or(0));
    readList(json, "publishes", [&](const Json& e) {
        // An earlier form named publishes by random ids; it tells nothing a device can use now.
        if (e.is_object() && e.contains("seq"))
            s.ownPublishes.append(OwnPublish::fromJson(e));
    });
    if (auto changes = json.find("changes"); changes != json.end() && !changes->is_null())
        s.ownChanges = OwnChanges::fromJson(jsonAsObject(*changes, "changes"));
    readList(json, "awaiting",
             [&](const Json& e) { s.awaitingRemoval.append(RemovedFile::fromJson(jsonAsObject(e, "awaiting"))); });
    readList(json, "hunts", [&](const Json& e) { s.hunts.append(StrayHunt::fromJson(jsonAsObject(e, "hunts"))); });
    readList(json, "unpinned", [&](const Json& e) { s.unpinnedIndexes.append(jsonAsInt(e, "unpinned")); });
    s.lookedEmpty = jsonOptBool(json, "lookedEmpty").value_or(false);
    // A list, oldest first; a state written before kept only the last, as an object.
    auto readLeft = [&](const Json& e) {
        // The lineage maps each device to a sequence number. The type check comes first because
        // the entry is then read as an object, both here and in the loop.
        LeftMessage left{jsonInt(jsonAsObject(e, "left"), "message"), {}};
        for (const auto& [device, seq] : jsonObject(e, "lineage").items())
            left.lineage.insert(fromStd(device), jsonAsInt(seq, "left"));
        s.leftMessages.append(std::move(left));
    };
    // The single object has to be caught before readList, which expects a list under the key. A
    // missing or null value also goes to readList, which then adds nothing.
    if (auto left = json.find("left"); left != json.end() && left->is_object())
        readLeft(*left);
    else
        readList(json, "left", readLeft);
    readList(json, "oldChat", [&](const Json& e) { s.oldChatMessages.append(jsonAsInt(e, "oldChat")); });
    // Read straight into the map, without the limit that indexGone applies, so a longer stored
    // list is trimmed only at the next call of that method.
    readPairs(json, "gone", [&](std::int64_t message, const Json& seq) { s.goneIndexes.insert(message, jsonAsInt(seq, "gone")); });
    if (const Json* failing = jsonOptObject(json, "failingImport"))
        s.failingImport = FailingImport{jsonInt(*failing, "update"), int(jsonInt(*failing, "scans"))};
    return s;
}

} // namespace kelpbox
