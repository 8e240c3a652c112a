#include "data/index/drive_index.h"

#include "base/errors.h"

namespace kelpbox {

namespace {

bool flag(const Json& json, const char* key) { return jsonOptBool(json, key).value_or(false); }

} // namespace

Json storedPartToJson(const StoredPart& part) {
    Json j = Json::object();
    j["m"] = part.messageId;
    jsonPutOpt(j, "f", part.fileId);
    j["s"] = part.size;
    if (part.isPhoto)
        j["p"] = true;
    jsonPutOpt(j, "t", part.sizeType);
    return j;
}

StoredPart storedPartFromJson(const Json& json) {
    StoredPart p;
    p.messageId = jsonInt(json, "m");
    p.fileId = jsonOptString(json, "f");
    p.size = jsonInt(json, "s");
    p.isPhoto = flag(json, "p");
    p.sizeType = jsonOptString(json, "t");
    return p;
}

Json storedPartsToJson(const QList<StoredPart>& parts) {
    Json list = Json::array();
    for (const auto& p : parts)
        list.push_back(storedPartToJson(p));
    return list;
}

QList<StoredPart> storedPartsFromJson(const Json& json, const char* key) {
    QList<StoredPart> parts;
    for (const auto& p : jsonArray(json, key))
        parts.append(storedPartFromJson(jsonAsObject(p, key)));
    return parts;
}

std::optional<StoredPart> optStoredPartFromJson(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    return storedPartFromJson(jsonAsObject(*it, key));
}

Folder StoredFolder::toFolder() const { return Folder{id, name, parentId, modified, fav}; }

Json StoredFolder::toJson() const {
    Json j = Json::object();
    j["id"] = toStd(id);
    j["name"] = toStd(name);
    j["parentId"] = jsonOrNull(parentId);
    j["modified"] = toStd(toIso8601(modified));
    if (trashed)
        j["trashed"] = toStd(toIso8601(*trashed));
    if (fav)
        j["fav"] = true;
    return j;
}

StoredFolder StoredFolder::fromJson(const Json& json) {
    StoredFolder f;
    f.id = jsonString(json, "id");
    f.name = jsonString(json, "name");
    f.parentId = jsonOptString(json, "parentId");
    f.modified = jsonDate(json, "modified");
    f.trashed = jsonOptDate(json, "trashed");
    f.fav = flag(json, "fav");
    return f;
}

QList<std::int64_t> StoredFile::messageIds() const {
    QList<std::int64_t> ids;
    auto add = [&](std::int64_t id) {
        if (!ids.contains(id))
            ids.append(id);
    };
    for (const auto& p : parts)
        add(p.messageId);
    if (thumb)
        add(thumb->messageId);
    return ids;
}

FileItem StoredFile::toFileItem() const {
    return FileItem{id, name, folderId, size, modified, fav, thumb.has_value(), enc};
}

Json StoredFile::toJson() const {
    Json j = Json::object();
    j["id"] = toStd(id);
    j["name"] = toStd(name);
    j["folderId"] = jsonOrNull(folderId);
    j["size"] = size;
    j["modified"] = toStd(toIso8601(modified));
    j["parts"] = storedPartsToJson(parts);
    if (trashed)
        j["trashed"] = toStd(toIso8601(*trashed));
    if (fav)
        j["fav"] = true;
    if (enc)
        j["enc"] = true;
    if (thumb)
        j["thumb"] = storedPartToJson(*thumb);
    jsonPutOpt(j, "src", src);
    return j;
}

StoredFile StoredFile::fromJson(const Json& json) {
    StoredFile f;
    f.id = jsonString(json, "id");
    f.name = jsonString(json, "name");
    f.folderId = jsonOptString(json, "folderId");
    f.size = jsonInt(json, "size");
    f.modified = jsonDate(json, "modified");
    f.parts = storedPartsFromJson(json, "parts");
    f.trashed = jsonOptDate(json, "trashed");
    f.fav = flag(json, "fav");
    f.enc = flag(json, "enc");
    f.thumb = optStoredPartFromJson(json, "thumb");
    f.src = jsonOptString(json, "src");
    return f;
}

std::optional<QString> OrderedTextMap::value(const QString& key) const {
    for (const auto& [k, v] : entries_)
        if (k == key)
            return v;
    return std::nullopt;
}

void OrderedTextMap::set(const QString& key, const QString& value) {
    for (auto& entry : entries_)
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    entries_.append({key, value});
}

void OrderedTextMap::remove(const QString& key) {
    entries_.removeIf([&](const Entry& e) { return e.first == key; });
}

DriveIndex DriveIndex::empty() { return DriveIndex{}; }

bool DriveIndex::isEmpty() const { return folders.isEmpty() && files.isEmpty(); }

std::optional<StoredFile> DriveIndex::file(const QString& id) const {
    for (const auto& f : files)
        if (f.id == id)
            return f;
    return std::nullopt;
}

std::optional<StoredFolder> DriveIndex::folder(const QString& id) const {
    for (const auto& f : folders)
        if (f.id == id)
            return f;
    return std::nullopt;
}

QSet<QString> DriveIndex::subtree(const QString& folderId) const { return folderSubtree(folders, folderId); }

QSet<QString> DriveIndex::hiddenFolderIds() const {
    QSet<QString> hidden;
    for (const auto& f : folders)
        if (f.trashed)
            hidden.unite(subtree(f.id));
    return hidden;
}

DriveIndex DriveIndex::copyWith(const Changes& changes, const Clock& clock) const {
    DriveIndex next = *this;
    if (changes.revision)
        next.revision = *changes.revision;
    if (changes.folders)
        next.folders = *changes.folders;
    if (changes.files)
        next.files = *changes.files;
    if (changes.crypto)
        next.crypto = *changes.crypto;
    if (changes.importedUpTo)
        next.importedUpTo = *changes.importedUpTo;
    if (changes.sortRules)
        next.sortRules = *changes.sortRules;
    next.updatedAt = clock.now();
    return next;
}

bool DriveIndex::isNewerThan(const DriveIndex& other) const {
    return revision > other.revision || (revision == other.revision && updatedAt > other.updatedAt);
}

Json DriveIndex::toJson() const {
    Json j = Json::object();
    j["app"] = "kelpbox";
    j["version"] = 2;
    j["revision"] = revision;
    j["updatedAt"] = toStd(toIso8601(updatedAt));
    if (crypto)
        j["crypto"] = crypto->toJson();
    if (importedUpTo > 0)
        j["importedUpTo"] = importedUpTo;
    if (!sortRules.isEmpty()) {
        Json rules = Json::object();
        for (const auto& [kind, folderId] : sortRules.entries())
            rules[toStd(kind)] = toStd(folderId);
        j["sortRules"] = std::move(rules);
    }
    j["folders"] = toJsonList(folders);
    j["files"] = toJsonList(files);
    return j;
}

DriveIndex DriveIndex::fromJson(const Json& json) {
    jsonAsObject(json, "index");
    auto app = json.find("app");
    if (app == json.end() || !app->is_string() || app->get_ref<const std::string&>() != "kelpbox")
        throw FormatError(QStringLiteral("Not a Kelpbox index"));
    DriveIndex index;
    index.revision = jsonOptInt(json, "revision").value_or(0);
    index.updatedAt = jsonDate(json, "updatedAt");
    auto crypto = json.find("crypto");
    if (crypto != json.end() && !crypto->is_null())
        index.crypto = CryptoConfig::fromJson(jsonAsObject(*crypto, "crypto"));
    index.importedUpTo = jsonOptInt(json, "importedUpTo").value_or(0);
    auto rules = json.find("sortRules");
    if (rules != json.end() && !rules->is_null())
        for (const auto& [kind, folderId] : jsonAsObject(*rules, "sortRules").items())
            index.sortRules.set(fromStd(kind), jsonAsString(folderId, "sortRules"));
    for (const auto& f : jsonArray(json, "folders"))
        index.folders.append(StoredFolder::fromJson(jsonAsObject(f, "folders")));
    for (const auto& f : jsonArray(json, "files"))
        index.files.append(StoredFile::fromJson(jsonAsObject(f, "files")));
    return index;
}

} // namespace kelpbox
