#pragma once

// The drive index: every folder and file of a drive and the stored messages
// that hold each file. It is published to the storage chat as the document
// "kelpbox-index.json" and kept on the device in the local drive state; other
// devices read it, so its JSON form is fixed key by key.

#include "base/clock.h"
#include "base/json.h"
#include "data/crypto/drive_crypto.h"
#include "models/storage_records.h"
#include "models/drive_records.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace kelpbox {

// {"m":n,["f":s],"s":n,["p":true],["t":s]}
Json storedPartToJson(const StoredPart& part);
StoredPart storedPartFromJson(const Json& json);
// The part lists and the optional thumbnail of file and upload records.
Json storedPartsToJson(const QList<StoredPart>& parts);
QList<StoredPart> storedPartsFromJson(const Json& json, const char* key);
std::optional<StoredPart> optStoredPartFromJson(const Json& json, const char* key); // missing or null: none

struct StoredFolder {
    QString id;
    QString name;
    std::optional<QString> parentId; // none: the top level
    DateTime modified;
    std::optional<DateTime> trashed{};
    bool fav = false;
    std::optional<QString> changedBy{}; // see StoredFile

    Folder toFolder() const;
    Json toJson() const;
    static StoredFolder fromJson(const Json& json);
    bool operator==(const StoredFolder&) const = default;
};

struct StoredFile {
    QString id;
    QString name;
    std::optional<QString> folderId; // none: the top level
    std::int64_t size = 0;
    DateTime modified;
    QList<StoredPart> parts; // in content order
    std::optional<DateTime> trashed{};
    bool fav = false;
    bool enc = false; // parts and thumbnail sealed with the drive key
    std::optional<StoredPart> thumb{};
    std::optional<QString> src{}; // source stamp of an imported file
    // An imported copy's item as it was sent ("chat:message"): two devices
    // that copied one item give their copies the same origin.
    std::optional<QString> origin{};
    // The publish that last changed the entry ("device:seq"): of two
    // histories that hold it differently, the one whose change the other
    // never saw is the later.
    std::optional<QString> changedBy{};

    // The parts' message ids in order, then the thumbnail's, each once.
    QList<std::int64_t> messageIds() const;
    FileItem toFileItem() const;
    Json toJson() const;
    static StoredFile fromJson(const Json& json);
    bool operator==(const StoredFile&) const = default;
};

// Text keys to text values in insertion order: the order is part of the stored
// document. A key is found through a hash: a document may hold any number.
class OrderedTextMap {
public:
    using Entry = std::pair<QString, QString>;

    std::optional<QString> value(const QString& key) const;
    // Replaces in place, or appends a new key at the end.
    void set(const QString& key, const QString& value);
    void remove(const QString& key);
    bool isEmpty() const { return entries_.isEmpty(); }
    qsizetype size() const { return entries_.size(); }
    const QList<Entry>& entries() const { return entries_; }
    bool operator==(const OrderedTextMap& other) const { return entries_ == other.entries_; }

private:
    QList<Entry> entries_;
    QHash<QString, qsizetype> places_; // of each key in entries_
};

struct DriveIndex {
    std::int64_t revision = 0; // raised by each publish, never by an operation
    DateTime updatedAt;
    QList<StoredFolder> folders; // trashed ones included, in index order
    QList<StoredFile> files;
    std::optional<CryptoConfig> crypto; // present exactly when the drive is encrypted
    // Settings of other keys that sealed files of the drive: two devices may
    // turn encryption on at once, and each seals with its own key until it
    // hears of the other's.
    QList<CryptoConfig> keys;
    std::int64_t importedUpTo = 0;      // highest storage-chat message examined for import
    OrderedTextMap sortRules;           // FileKind name -> folder id, "" for the top level
    // Per device, the latest of its publishes this index holds. A device's
    // publish holds every earlier one of its own, so a device tells from one
    // number whether a publish of its own reached this index.
    QMap<QString, std::int64_t> lineage;
    // Devices a lineage read from a document keeps: the newest, whose names
    // are the greatest (a device's name starts with the time it was made),
    // wherever and however often a document names them.
    static constexpr qsizetype kLineageKept = 1000;
    // Ids of files and folders deleted for good, and the origins of imported
    // copies deleted for good, oldest first: an operation or a copy of the
    // same item replayed later never brings them back.
    QList<QString> removed;
    // Ids kept, here and when read from a document: the newest, the last ones.
    static constexpr qsizetype kRemovedKept = 10'000;

    // Revision 0, updated at the epoch, nothing in it.
    static DriveIndex empty();
    // No folders and no files; the settings do not count.
    bool isEmpty() const;

    // The first entry with the id, in list order.
    std::optional<StoredFile> file(const QString& id) const;
    std::optional<StoredFolder> folder(const QString& id) const;
    // The id and every folder below it; a cycle of parents ends the walk.
    QSet<QString> subtree(const QString& folderId) const;
    // Every folder inside a trashed folder, the trashed ones included.
    QSet<QString> hiddenFolderIds() const;
    bool isRemoved(const QString& id) const { return removed.contains(id); }
    // `removed` with `ids` added, the oldest dropped beyond the kept number.
    QList<QString> removedWith(const QList<QString>& ids) const;
    // Every settings the drive's keys have: the current ones first.
    QList<CryptoConfig> allKeySettings() const;

    struct Changes {
        std::optional<std::int64_t> revision{};
        std::optional<QList<StoredFolder>> folders{};
        std::optional<QList<StoredFile>> files{};
        std::optional<CryptoConfig> crypto{}; // cannot be removed through copyWith
        std::optional<QList<CryptoConfig>> keys{};
        std::optional<std::int64_t> importedUpTo{};
        std::optional<OrderedTextMap> sortRules{};
        std::optional<QMap<QString, std::int64_t>> lineage{};
        std::optional<QList<QString>> removed{};
    };
    // Keeps what is not given; `updatedAt` always becomes the clock's now.
    DriveIndex copyWith(const Changes& changes, const Clock& clock = SystemClock::instance()) const;

    // Newer: a higher revision, or the same revision and a later `updatedAt`.
    bool isNewerThan(const DriveIndex& other) const;
    // Whether this index holds every publish that `other` holds: it was
    // built, one publish after another, over `other` or over an index that was.
    bool descendsFrom(const DriveIndex& other) const;
    // Whether this index holds the publish `changedBy` names; one that names none is held.
    bool holds(const std::optional<QString>& changedBy) const { return lineageHolds(lineage, changedBy); }
    static bool lineageHolds(const QMap<QString, std::int64_t>& lineage, const std::optional<QString>& changedBy);
    // A lineage as the index writes it: {device: publish}.
    static Json lineageJson(const QMap<QString, std::int64_t>& lineage);

    Json toJson() const;
    // FormatError("Not a Kelpbox index") for a foreign "app", TypeError for a
    // missing or mistyped key, FormatError for a date that is not ISO 8601.
    static DriveIndex fromJson(const Json& json);
    // What fromJson reads of a document: parsing with it gives fromJson the same
    // answer, and builds nothing of what fromJson would pass over.
    static const JsonShape& documentShape();
    // Reads a document from outside, as fromJson reads its parse: FormatError
    // for text that is not JSON, TypeError for JSON that is not an object.
    static DriveIndex fromDocument(const QByteArray& bytes);
    // The document as stored: compact UTF-8, the same bytes as dumping toJson().
    QByteArray toDocument() const;

    bool operator==(const DriveIndex&) const = default;
};

} // namespace kelpbox
