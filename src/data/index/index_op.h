#pragma once

// One change of the drive as a small JSON object whose "op" names its kind.
// The object is the whole operation: the operation log stores it as it is,
// and it is replayed over a newer remote index at the next sync, possibly by
// a later build, so unknown kinds are skipped rather than refused.

#include "base/clock.h"
#include "base/json.h"
#include "data/index/drive_index.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kelpbox {

class IndexOp {
public:
    // Wraps an operation object unchanged; TypeError unless it is an object.
    static IndexOp fromJson(const Json& json);
    const Json& toJson() const { return json_; }
    // The "op" text; empty when there is none.
    QString kind() const;

    static IndexOp putFile(const StoredFile& file);
    static IndexOp putFolder(const StoredFolder& folder);
    // `fields`: keys of the file or folder object; a null removes the key
    // (parentId/folderId: stored as null, i.e. moved to the top level).
    static IndexOp patchFile(const QString& id, Json fields);
    static IndexOp patchFolder(const QString& id, Json fields);
    static IndexOp removeFile(const QString& id);
    static IndexOp removeFolder(const QString& id);
    static IndexOp addFileIfAbsent(const StoredFile& file);
    // `again`: the folder was deleted for good and is knowingly made again
    // (the import's own folder, by an import after its delete).
    static IndexOp addFolderIfAbsent(const StoredFolder& folder, bool again = false);
    static IndexOp importedUpTo(std::int64_t value);
    // `folderId`: none removes the kind's rule; "" is the top level.
    static IndexOp setSortRule(const QString& kind, const std::optional<QString>& folderId);
    // Settings of a new key: the drive's own when it has none, else one more of its keys.
    static IndexOp setCrypto(const CryptoConfig& crypto);
    // Deletes for good the files and folders with these ids and, of what
    // those folders hold as the index it is applied to has it, what `seen`
    // names: what the deleting device saw in them. Whatever else they hold
    // (put there by a change that device never saw) stays, at the top level.
    // No `seen`, as older devices recorded it: everything in them goes. The
    // ids that go are remembered as removed.
    // `setBy`: for the items it named and saw, the publish that set each
    // last as that device knew it ("" for none); `at`: the lineage of the
    // index it deleted from. An item goes only as a publish its device knew
    // left it: one another publish set since (restored, moved, renamed)
    // stays, with what it holds. Without `at`, as older devices recorded
    // it, an item goes whatever set it last.
    // `as`: each of those items as its device saw it (`seenAs`). A device
    // that keeps only the written keys drops who set what, so an item goes
    // only while it is still that, whatever the index says of its writers.
    static IndexOp deleteForever(const QList<QString>& ids,
                                 const std::optional<QList<QString>>& seen = std::nullopt,
                                 const QMap<QString, QString>& setBy = {},
                                 const std::optional<QMap<QString, std::int64_t>>& at = std::nullopt,
                                 const QMap<QString, Json>& as = {});
    // What a delete for good judges an item by: its name, its folder,
    // whether (and since when) it is in the trash and, for a file, the
    // messages that hold it.
    static Json seenAs(const StoredFile& file);
    static Json seenAs(const StoredFolder& folder);
    // The file or folder an operation sets (a put or a patch); none for
    // other kinds: an add-if-absent changes nothing that is there.
    std::optional<QString> itemId() const;
    // The ids a "deleteForever" names; empty for any other kind.
    QList<QString> deletedIds() const;
    // What a "deleteForever" saw in its folders; none when it does not say.
    std::optional<QSet<QString>> seenIds() const;
    // Of what a "deleteForever" named and saw, the publish that set each item last, where it said.
    QMap<QString, QString> seenSetBy() const;

    // The index with this operation applied. Every applied kind moves
    // `updatedAt`, even when no entry has the id; an entry already present
    // (the IfAbsent kinds), an "importedUpTo" that is not higher and an unknown
    // kind give the index back unchanged. Never fails on a missing id; a
    // malformed operation fails like a malformed index.
    DriveIndex apply(const DriveIndex& index, const Clock& clock = SystemClock::instance()) const;

    // The files and folders a "deleteForever" of `ids` that saw `seen` takes away from `index`.
    struct Deletion {
        QList<QString> files;   // in index order
        QSet<QString> folders;
    };
    // Whether the deleting device saw the item `id`, set last by the publish
    // `changedBy`, as it is (`item`, its `seenAs`) in the index deleted from.
    using SawVersion =
        std::function<bool(const QString& id, const std::optional<QString>& changedBy, const Json& item)>;
    static Deletion deletionOf(const DriveIndex& index, const QList<QString>& ids,
                               const std::optional<QSet<QString>>& seen = std::nullopt,
                               const SawVersion& sawVersion = {});
    // The deletion this "deleteForever" makes of `index`; `sawVersion` in
    // place of its own record of the versions its device saw.
    Deletion deletionIn(const DriveIndex& index, const SawVersion& sawVersion = {}) const;
    // Whether, by its own record, its device saw `id` as `changedBy` left it.
    bool sawVersion(const QString& id, const std::optional<QString>& changedBy) const;
    // Whether, by its own record, its device saw `id` as it is: `item` (its
    // `seenAs`), and as `changedBy` left it.
    bool sawAsItIs(const QString& id, const std::optional<QString>& changedBy, const Json& item) const;
    // `index` without what `deletion` (made of this "deleteForever") takes.
    DriveIndex withDeletion(const DriveIndex& index, const Deletion& deletion,
                            const Clock& clock = SystemClock::instance()) const;

    bool operator==(const IndexOp&) const = default;

private:
    explicit IndexOp(Json json) : json_(std::move(json)) {}

    Json json_;
};

} // namespace kelpbox
