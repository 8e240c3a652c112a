#pragma once

// The small immutable records that every layer exchanges. A record is never
// changed in place: a new one replaces it.

#include "base/datetime.h"
#include "base/json.h"
#include "models/file_type.h"

#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace kelpbox {

struct FileItem {
    QString id;
    QString name;
    std::optional<QString> folderId; // none: the drive's top level
    std::int64_t size = 0;
    DateTime modified;
    bool isFavorite = false;
    bool hasThumbnail = false;
    bool isEncrypted = false;

    FileType type() const { return FileType::fromFileName(name); }
    QString sizeLabel() const { return formatBytes(size); }
    bool operator==(const FileItem&) const = default;
};

struct Folder {
    QString id;
    QString name;
    std::optional<QString> parentId; // none: the top level
    DateTime modified;
    bool isFavorite = false;

    bool operator==(const Folder&) const = default;
};

// The id and every folder below it among `folders` (records with `id` and
// `parentId`); a cycle of parents ends the walk.
template <typename FolderRecord>
QSet<QString> folderSubtree(const QList<FolderRecord>& folders, const QString& folderId) {
    QSet<QString> ids{folderId};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& f : folders)
            if (f.parentId && ids.contains(*f.parentId) && !ids.contains(f.id)) {
                ids.insert(f.id);
                grew = true;
            }
    }
    return ids;
}

struct TrashedItem {
    QString id;
    QString name;
    bool isFolder = false;
    DateTime trashedAt;
    // For a folder: every file in its subtree, trashed or not.
    std::int64_t size = 0;

    bool operator==(const TrashedItem&) const = default;
};

enum class UploadStatus { uploading, complete, failed };

struct UploadTask {
    QString id;
    QString name;
    std::int64_t size = 0;
    std::optional<QString> folderId;
    double progress = 0;
    UploadStatus status = UploadStatus::uploading;
    std::optional<QString> error;
    std::optional<double> bytesPerSecond;
    // The wait Telegram asked for, while the upload sits it out.
    std::optional<std::chrono::seconds> floodWait;

    // A value not given keeps the old one, so this cannot clear `error` or `bytesPerSecond`.
    UploadTask copyWith(std::optional<double> progress = std::nullopt,
                        std::optional<UploadStatus> status = std::nullopt,
                        std::optional<QString> error = std::nullopt,
                        std::optional<double> bytesPerSecond = std::nullopt) const;
    // Whole seconds left at the measured rate; none until a positive rate is known.
    std::optional<std::chrono::seconds> remaining() const;

    bool operator==(const UploadTask&) const = default;
};

struct PausedUpload {
    QString id;
    QString name;
    std::int64_t size = 0;
    std::optional<QString> folderId;
    std::int64_t uploadedBytes = 0;

    bool operator==(const PausedUpload&) const = default;
};

// A forwarded item that was not imported: too big for the back end (no
// reason), or given up for a reason of its own, in words for the user.
struct SkippedImport {
    QString id;
    QString name;
    std::int64_t size = 0;
    DateTime at;
    std::optional<QString> reason{};

    // "at" is stored as epoch milliseconds, floored.
    Json toJson() const;
    static SkippedImport fromJson(const Json& json);
    bool operator==(const SkippedImport&) const = default;
};

enum class SyncStatus { local, synced, syncing, offline, locked, error };

struct SyncState {
    SyncStatus status = SyncStatus::syncing;
    bool pending = false;
    std::optional<QString> message;

    bool operator==(const SyncState&) const = default;
};

enum class ChatKind { savedMessages, person, group, channel };

struct ChatTarget {
    // "s", "u:<id>:<hash>", "c:<id>" or "h:<id>:<hash>".
    QString id;
    QString title;
    ChatKind kind = ChatKind::person;

    static ChatTarget savedMessages();
    bool operator==(const ChatTarget&) const = default;
};

} // namespace kelpbox
