#include "data/index/drive_index.h"

#include "base/errors.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace kelpbox {

namespace {

// A missing flag reads as false, which matches the writers: they put a flag down only when it is
// true.
bool flag(const Json& json, const char* key) { return jsonOptBool(json, key).value_or(false); }

// The keys this system adds beyond the index's own may be dropped, or left
// with anything in them, by devices that keep only those: a value of another
// type reads as if the key were missing.
std::optional<QString> addedText(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get<std::string>());
}

// Raises TypeError, one of the two errors addedValue() absorbs, so a wrong type here ends as an
// empty value and not as a failed read of the index.
const Json& asList(const Json& value, const char* what) {
    if (!value.is_array())
        throw TypeError(QStringLiteral("%1: expected a list").arg(QLatin1String(what)));
    return value;
}

// `read` over the value of `key`; nothing when any of it has another type.
template <typename T, typename Read>
T addedValue(const Json& json, const char* key, Read&& read) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return T{};
    // The reader builds its own local result, so a failure halfway discards everything gathered so
    // far. Errors of other types pass through to the caller.
    try {
        return read(*it);
    } catch (const TypeError&) {
        return T{};
    } catch (const FormatError&) {
        return T{};
    }
}

Json textListJson(const QList<QString>& texts) {
    Json list = Json::array();
    for (const QString& t : texts)
        list.push_back(toStd(t));
    return list;
}

Json keysJson(const QList<CryptoConfig>& keys) {
    Json list = Json::array();
    for (const CryptoConfig& k : keys)
        list.push_back(k.toJson());
    return list;
}

// Writes the index document straight to text, byte for byte what dumping
// toJson() gives, without building the tree: a large drive's index is
// written on every publish and every save.
class DocumentWriter {
public:
    // The size is only a starting allocation; the text grows past it when needed.
    explicit DocumentWriter(std::size_t reserve) { out_.reserve(reserve); }

    std::string take() { return std::move(out_); }

    // Commas depend on the one flag first_. Opening sets it, as nothing inside has been written
    // yet; closing clears it, because the closed object is itself an item of its parent. In
    // {"a":{},"b":1} that is what puts the comma before "b".
    void open() { out_ += '{'; first_ = true; }
    void close() { out_ += '}'; first_ = false; }
    void openList(const char* k) { key(k); out_ += '['; first_ = true; }
    void closeList() { out_ += ']'; first_ = false; }
    // Must be called before each list item. Object members get their comma from key() instead.
    void element() {
        if (!first_)
            out_ += ',';
        first_ = true;
    }

    // The name goes out unescaped, so pass only literals without quotes, backslashes or control
    // characters; names that come from data belong in textKey().
    void key(const char* k) {
        if (!first_)
            out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += k;
        out_ += "\":";
    }
    // A key that is data (the sort rules' kinds), escaped like any text.
    void textKey(const QString& k, const QString& v) {
        if (!first_)
            out_ += ',';
        first_ = false;
        string(k);
        out_ += ':';
        string(v);
    }
    void text(const char* k, const QString& v) {
        key(k);
        string(v);
    }
    void textOrNull(const char* k, const std::optional<QString>& v) {
        key(k);
        if (v)
            string(*v);
        else
            out_ += "null";
    }
    void integer(const char* k, std::int64_t v) {
        key(k);
        // The longest 64-bit value, -9223372036854775808, has 20 characters, so 24 always suffice.
        // No terminator is written, hence the append up to the end pointer.
        char buffer[24];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
        out_.append(buffer, end);
    }
    void date(const char* k, DateTime v) {
        key(k);
        out_ += '"';
        appendIso8601(out_, v);
        out_ += '"';
    }
    void yes(const char* k) {
        key(k);
        out_ += "true";
    }
    void json(const char* k, const Json& v) {
        key(k);
        // Compact output with non-ASCII text left as it is. Invalid UTF-8 is replaced, where the
        // library's default would throw.
        out_ += v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    // Escaped as the JSON library escapes: quote, backslash and control characters only.
    void string(const QString& v) {
        const QByteArray utf8 = v.toUtf8();
        out_ += '"';
        for (const char ch : utf8) {
            // Where char is signed, the bytes of multi-byte UTF-8 characters are negative and
            // would pass the test for control characters below. As unsigned values they are 0x80
            // or more and are copied unchanged.
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out_ += "\\u00";
                    out_ += hex[c >> 4];
                    out_ += hex[c & 0xf];
                } else {
                    out_ += ch;
                }
            }
        }
        out_ += '"';
    }

    // Keys, their order and the conditions for leaving them out follow storedPartToJson(). A
    // change to one needs the same change in the other; folder() and file() are tied to their
    // toJson() in the same way.
    void part(const StoredPart& p) {
        open();
        integer("m", p.messageId);
        if (p.fileId)
            text("f", *p.fileId);
        integer("s", p.size);
        if (p.isPhoto)
            yes("p");
        if (p.sizeType)
            text("t", *p.sizeType);
        close();
    }

    void folder(const StoredFolder& f) {
        open();
        text("id", f.id);
        text("name", f.name);
        textOrNull("parentId", f.parentId);
        date("modified", f.modified);
        if (f.trashed)
            date("trashed", *f.trashed);
        if (f.fav)
            yes("fav");
        if (f.changedBy)
            text("by", *f.changedBy);
        close();
    }

    void file(const StoredFile& f) {
        open();
        text("id", f.id);
        text("name", f.name);
        textOrNull("folderId", f.folderId);
        integer("size", f.size);
        date("modified", f.modified);
        openList("parts");
        for (const StoredPart& p : f.parts) {
            element();
            part(p);
        }
        closeList();
        if (f.trashed)
            date("trashed", *f.trashed);
        if (f.fav)
            yes("fav");
        if (f.enc)
            yes("enc");
        if (f.thumb) {
            // Only the name is written here: part() opens its own braces, as it does for the items
            // of "parts".
            key("thumb");
            part(*f.thumb);
        }
        if (f.src)
            text("src", *f.src);
        if (f.origin)
            text("origin", *f.origin);
        if (f.changedBy)
            text("by", *f.changedBy);
        close();
    }

private:
    std::string out_;
    bool first_ = true;
};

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

// The message id and the size are needed for a part; the other keys are written only when they
// hold something, so their absence is normal.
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

// A key that is missing and one holding null both mean no part; anything else must be a valid part
// object.
std::optional<StoredPart> optStoredPartFromJson(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    return storedPartFromJson(jsonAsObject(*it, key));
}

// The trash time and the changedBy mark are dropped, so a caller that must leave out trashed
// folders has to filter before converting.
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
    jsonPutOpt(j, "by", changedBy);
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
    // Read with addedText(), not jsonOptString(), so a value of another type counts as absent and
    // does not spoil the whole folder.
    f.changedBy = addedText(json, "by");
    return f;
}

// Lists each message once, in order of first appearance, with the thumbnail's last. Parts in
// messages 10, 11 and 10 with a thumbnail in 12 give 10, 11, 12.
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
    // Whether there is a thumbnail follows from the stored part, so no separate flag can drift
    // from it.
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
    jsonPutOpt(j, "origin", origin);
    jsonPutOpt(j, "by", changedBy);
    return j;
}

// Mixes two levels of strictness: origin and by tolerate values of other types, while the
// remaining keys go through the ordinary readers.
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
    f.origin = addedText(json, "origin");
    f.changedBy = addedText(json, "by");
    return f;
}

// Looks the key up in places_, which holds its position in entries_. All methods keep to this
// rule: each entry has exactly one place, and that place is its current index.
std::optional<QString> OrderedTextMap::value(const QString& key) const {
    const auto place = places_.constFind(key);
    if (place == places_.cend())
        return std::nullopt;
    return entries_[*place].second;
}

// An existing key gets its new value where it stands, so the order of the entries does not change.
// A new key's place is the list's size before the append, which is the index it then receives.
void OrderedTextMap::set(const QString& key, const QString& value) {
    const auto place = places_.constFind(key);
    if (place != places_.cend()) {
        entries_[*place].second = value;
        return;
    }
    places_.insert(key, entries_.size());
    entries_.append({key, value});
}

void OrderedTextMap::remove(const QString& key) {
    const auto place = places_.constFind(key);
    if (place == places_.cend())
        return;
    // The position is copied out first, because erasing invalidates the iterator it is read from.
    const qsizetype at = *place;
    places_.erase(place);
    entries_.remove(at);
    // Every entry behind the gap has moved down by one. With a, b, c and a removed, b goes from 1
    // to 0 and c from 2 to 1; without this, lookups would return a neighbour's value.
    for (qsizetype i = at; i < entries_.size(); ++i)
        places_[entries_[i].first] = i;
}

DriveIndex DriveIndex::empty() { return DriveIndex{}; }

// Looks at the two lists only: trashed entries still make the index non-empty, while key settings
// or sort rules alone do not.
bool DriveIndex::isEmpty() const { return folders.isEmpty() && files.isEmpty(); }

// Searches from the front and returns a copy, trashed files included. Changing the result does not
// change the index.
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

// Only the folder that was deleted carries a trash time, so the folders below it are collected
// through the tree.
QSet<QString> DriveIndex::hiddenFolderIds() const {
    QSet<QString> hidden;
    for (const auto& f : folders)
        if (f.trashed)
            hidden.unite(subtree(f.id));
    return hidden;
}

// Fields set in changes replace the old ones as a whole, and unset fields are carried over. The
// time is always stamped anew, even when nothing else changed, but the revision rises only if the
// caller passes a new one.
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
    if (changes.keys)
        next.keys = *changes.keys;
    if (changes.importedUpTo)
        next.importedUpTo = *changes.importedUpTo;
    if (changes.sortRules)
        next.sortRules = *changes.sortRules;
    if (changes.lineage)
        next.lineage = *changes.lineage;
    if (changes.removed)
        next.removed = *changes.removed;
    next.updatedAt = clock.now();
    return next;
}

// Appends the ids not yet known and then drops the oldest from the front. With a limit of 3, a, b,
// c joined by b, d gives b, c, d. An id already present keeps its old place, and the index itself
// is unchanged until the result goes through copyWith().
QList<QString> DriveIndex::removedWith(const QList<QString>& ids) const {
    QList<QString> out = removed;
    QSet<QString> known(out.begin(), out.end());
    for (const QString& id : ids)
        if (!known.contains(id)) {
            known.insert(id);
            out.append(id);
        }
    if (out.size() > kRemovedKept)
        out.remove(0, out.size() - kRemovedKept);
    return out;
}

// The current settings come first, followed by the others in order, with equal ones listed once.
QList<CryptoConfig> DriveIndex::allKeySettings() const {
    QList<CryptoConfig> all;
    if (crypto)
        all.append(*crypto);
    for (const CryptoConfig& k : keys)
        if (!all.contains(k))
            all.append(k);
    return all;
}

// The revision decides, and the time only breaks a tie. If both are equal, neither index is newer
// than the other.
bool DriveIndex::isNewerThan(const DriveIndex& other) const {
    return revision > other.revision || (revision == other.revision && updatedAt > other.updatedAt);
}

// True when this lineage has reached at least the number the other holds under every name, a
// missing name counting as 0. {a:3, b:1} descends from {a:2} but not from {c:1}, and every index
// descends from one with an empty lineage.
bool DriveIndex::descendsFrom(const DriveIndex& other) const {
    for (auto it = other.lineage.cbegin(); it != other.lineage.cend(); ++it)
        if (lineage.value(it.key(), 0) < it.value())
            return false;
    return true;
}

Json DriveIndex::lineageJson(const QMap<QString, std::int64_t>& lineage) {
    Json object = Json::object();
    for (auto it = lineage.cbegin(); it != lineage.cend(); ++it)
        object[toStd(it.key())] = it.value();
    return object;
}

// Splits the mark at its last colon, so the name may contain colons itself: "x:y:7" asks whether
// the lineage has reached 7 for "x:y". A mark that is absent, has no colon or does not end in a
// number counts as held.
bool DriveIndex::lineageHolds(const QMap<QString, std::int64_t>& lineage, const std::optional<QString>& changedBy) {
    if (!changedBy)
        return true;
    const qsizetype colon = changedBy->lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const std::int64_t seq = colon < 0 ? 0 : changedBy->mid(colon + 1).toLongLong(&ok);
    return !ok || lineage.value(changedBy->left(colon), 0) >= seq;
}

// Empty sections are left out, and fromJson() gives the same empty values back for missing keys.
// The folder and file lists are always written, even when empty, because reading requires them.
Json DriveIndex::toJson() const {
    Json j = Json::object();
    j["app"] = "kelpbox";
    j["version"] = 2;
    j["revision"] = revision;
    j["updatedAt"] = toStd(toIso8601(updatedAt));
    if (crypto)
        j["crypto"] = crypto->toJson();
    if (!keys.isEmpty())
        j["keys"] = keysJson(keys);
    if (importedUpTo > 0)
        j["importedUpTo"] = importedUpTo;
    if (!sortRules.isEmpty()) {
        Json rules = Json::object();
        for (const auto& [kind, folderId] : sortRules.entries())
            rules[toStd(kind)] = toStd(folderId);
        j["sortRules"] = std::move(rules);
    }
    if (!lineage.isEmpty())
        j["lineage"] = lineageJson(lineage);
    if (!removed.isEmpty())
        j["removed"] = textListJson(removed);
    j["folders"] = toJsonList(folders);
    j["files"] = toJsonList(files);
    return j;
}

// Must follow toJson() in the order of sections and in the conditions for leaving one out. The
// reserve for 1,000 files and 100 folders is 220,000 + 12,000 + 256 = 232,256 bytes.
QByteArray DriveIndex::toDocument() const {
    // About 200 bytes per file: one allocation for most drives.
    DocumentWriter w(std::size_t(files.size()) * 220 + std::size_t(folders.size()) * 120 + 256);
    w.open();
    w.text("app", QStringLiteral("kelpbox"));
    w.integer("version", 2);
    w.integer("revision", revision);
    w.date("updatedAt", updatedAt);
    if (crypto)
        w.json("crypto", crypto->toJson());
    if (!keys.isEmpty())
        w.json("keys", keysJson(keys));
    if (importedUpTo > 0)
        w.integer("importedUpTo", importedUpTo);
    if (!sortRules.isEmpty()) {
        w.key("sortRules");
        // The rules form an object inside the document; open() and close() here keep the commas
        // right for the section that follows.
        w.open();
        for (const auto& [kind, folderId] : sortRules.entries())
            w.textKey(kind, folderId);
        w.close();
    }
    if (!lineage.isEmpty())
        w.json("lineage", lineageJson(lineage));
    if (!removed.isEmpty())
        w.json("removed", textListJson(removed));
    w.openList("folders");
    for (const StoredFolder& f : folders) {
        w.element();
        w.folder(f);
    }
    w.closeList();
    w.openList("files");
    for (const StoredFile& f : files) {
        w.element();
        w.file(f);
    }
    w.closeList();
    w.close();
    std::string text = w.take();
    return QByteArray(text.data(), qsizetype(text.size()));
}

namespace {

JsonField field(const char* key, JsonShape shape, JsonNeed need = JsonNeed::optional) {
    return JsonField{key, std::move(shape), need};
}

} // namespace

// Describes the document for the parser, built once on first use and shared afterwards. Required
// marks what a document cannot do without, and added marks the later keys that fromJson() reads
// leniently. A key that fromJson() is to read from parsed bytes belongs here as well.
const JsonShape& DriveIndex::documentShape() {
    static const JsonShape shape = [] {
        using S = JsonShape;
        constexpr JsonNeed required = JsonNeed::required;
        constexpr JsonNeed added = JsonNeed::added;
        // One shape serves both the items of "parts" and the single "thumb", just as one reader
        // does in fromJson().
        const S part = S::record({field("m", S::integer(), required), field("f", S::text()),
                                  field("s", S::integer(), required), field("p", S::boolean()),
                                  field("t", S::text())});
        const S folder = S::record({field("id", S::text(), required), field("name", S::text(), required),
                                    field("parentId", S::text()), field("modified", S::text(), required),
                                    field("trashed", S::text()), field("fav", S::boolean()),
                                    field("by", S::text(), added)});
        const S file = S::record({field("id", S::text(), required), field("name", S::text(), required),
                                  field("folderId", S::text()), field("size", S::integer(), required),
                                  field("modified", S::text(), required), field("parts", S::list(part), required),
                                  field("trashed", S::text()), field("fav", S::boolean()), field("enc", S::boolean()),
                                  field("thumb", part), field("src", S::text()), field("origin", S::text(), added),
                                  field("by", S::text(), added)});
        return S::record({field("app", S::text()), field("revision", S::integer()),
                          field("updatedAt", S::text(), required), field("crypto", CryptoConfig::documentShape()),
                          field("importedUpTo", S::integer()), field("sortRules", S::map(S::text())),
                          field("keys", S::list(CryptoConfig::documentShape()), added),
                          field("lineage", S::map(S::integer(), std::size_t(kLineageKept)), added),
                          field("removed", S::list(S::text(), std::size_t(kRemovedKept)), added), field("folders", S::list(folder), required),
                          field("files", S::list(file), required)});
    }();
    return shape;
}

DriveIndex DriveIndex::fromDocument(const QByteArray& bytes) {
    return fromJson(jsonParseObject(bytes, documentShape()));
}

// Checks the app mark before reading anything else, so a foreign JSON object is refused with a
// clear error and not with a complaint about some missing field.
DriveIndex DriveIndex::fromJson(const Json& json) {
    jsonAsObject(json, "index");
    auto app = json.find("app");
    if (app == json.end() || !app->is_string() || app->get_ref<const std::string&>() != "kelpbox")
        throw FormatError(QStringLiteral("Not a Kelpbox index"));
    DriveIndex index;
    index.revision = jsonOptInt(json, "revision").value_or(0);
    index.updatedAt = jsonDate(json, "updatedAt");
    auto crypto = json.find("crypto");
    // The current settings are read strictly: if they are damaged, the whole read fails. The
    // further ones under "keys" are merely dropped in that case.
    if (crypto != json.end() && !crypto->is_null())
        index.crypto = CryptoConfig::fromJson(jsonAsObject(*crypto, "crypto"));
    // Read as written: only a value above 0 ever is.
    index.importedUpTo = std::max<std::int64_t>(0, jsonOptInt(json, "importedUpTo").value_or(0));
    auto rules = json.find("sortRules");
    if (rules != json.end() && !rules->is_null())
        for (const auto& [kind, folderId] : jsonAsObject(*rules, "sortRules").items())
            index.sortRules.set(fromStd(kind), jsonAsString(folderId, "sortRules"));
    // One unreadable entry empties the whole list, since addedValue() discards partial results.
    index.keys = addedValue<QList<CryptoConfig>>(json, "keys", [](const Json& list) {
        QList<CryptoConfig> keys;
        for (const auto& k : asList(list, "keys"))
            keys.append(CryptoConfig::fromJson(jsonAsObject(k, "keys")));
        return keys;
    });
    // An earlier form listed publish ids; it tells nothing a device can use now.
    index.lineage = addedValue<QMap<QString, std::int64_t>>(json, "lineage", [](const Json& value) {
        QMap<QString, std::int64_t> lineage;
        for (const auto& entry : jsonGreatestKeys(jsonAsObject(value, "lineage"), std::size_t(kLineageKept)))
            lineage.insert(fromStd(entry->first), jsonAsInt(entry->second, "lineage"));
        return lineage;
    });
    // Any id of another type spoils the list, as it does when trimmed while parsed.
    index.removed = addedValue<QList<QString>>(json, "removed", [](const Json& value) {
        const Json& list = asList(value, "removed");
        // Checks the whole list, including ids about to be cut off, and so also ensures that the
        // string access further down meets only strings.
        for (const auto& id : list)
            jsonAsString(id, "removed");
        // Keeps the end of the list, where removedWith() puts the newest ids. With a limit of 3
        // and 5 ids, reading starts at index 2 and takes the last three.
        const std::size_t from = list.size() > std::size_t(kRemovedKept) ? list.size() - kRemovedKept : 0;
        QList<QString> removed;
        removed.reserve(qsizetype(list.size() - from));
        for (std::size_t i = from; i < list.size(); ++i)
            removed.append(fromStd(list[i].get_ref<const std::string&>()));
        return removed;
    });
    // Folders and files are read strictly, and one bad entry raises an error. A caller therefore
    // never receives an index with entries silently missing, which could otherwise be written back
    // as the full drive.
    for (const auto& f : jsonArray(json, "folders"))
        index.folders.append(StoredFolder::fromJson(jsonAsObject(f, "folders")));
    for (const auto& f : jsonArray(json, "files"))
        index.files.append(StoredFile::fromJson(jsonAsObject(f, "files")));
    return index;
}

} // namespace kelpbox
