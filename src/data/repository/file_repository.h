#pragma once

// The drive as the application state and the screens see it. Edits complete
// once recorded locally; publishing shows in `syncState`, never in an edit's result.

#include "base/observable.h"
#include "models/storage_records.h"
#include "models/drive_records.h"

#include <QCoroTask>
#include <QList>
#include <QSet>

#include <map>

namespace kelpbox {

using SortRules = std::map<FileKind::Value, std::optional<QString>>; // none: the top level

class FileRepository {
public:
    virtual ~FileRepository() = default;

    // Lists
    [[nodiscard]] virtual QCoro::Task<QList<Folder>> getFolders() = 0;
    [[nodiscard]] virtual QCoro::Task<QList<FileItem>> getFiles() = 0;
    [[nodiscard]] virtual QCoro::Task<QList<TrashedItem>> getTrash() = 0;

    // Edits
    [[nodiscard]] virtual QCoro::Task<Folder> createFolder(QString name, std::optional<QString> parentId) = 0;
    [[nodiscard]] virtual QCoro::Task<> renameFolder(QString id, QString name) = 0;
    [[nodiscard]] virtual QCoro::Task<> renameFile(QString id, QString name) = 0;
    [[nodiscard]] virtual QCoro::Task<> moveFile(QString id, std::optional<QString> folderId) = 0;
    [[nodiscard]] virtual QCoro::Task<> moveFolder(QString id, std::optional<QString> parentId) = 0;
    [[nodiscard]] virtual QCoro::Task<> setFavorite(QString id, bool favorite) = 0;
    [[nodiscard]] virtual QCoro::Task<> deleteFile(QString id) = 0;
    [[nodiscard]] virtual QCoro::Task<> deleteFolder(QString id) = 0;
    [[nodiscard]] virtual QCoro::Task<> restoreFromTrash(QString id) = 0;
    [[nodiscard]] virtual QCoro::Task<> deleteForever(QString id) = 0;
    [[nodiscard]] virtual QCoro::Task<> emptyTrash() = 0;

    // Transfers
    // `onWait` hears of the waits Telegram asks for, which the transfer sits out before it goes on.
    [[nodiscard]] virtual QCoro::Task<FileItem> uploadFile(UploadSource source, std::optional<QString> folderId,
                                                           ProgressCallback onProgress,
                                                           std::optional<QString> resumeId = std::nullopt,
                                                           WaitCallback onWait = {}) = 0;
    // The local path of the whole plain content, in the cache.
    [[nodiscard]] virtual QCoro::Task<QString> downloadFile(QString id, ProgressCallback onProgress,
                                                            WaitCallback onWait = {}) = 0;
    // The plain bytes [start, end), end clipped to the file size.
    virtual ByteStream readRange(QString id, std::int64_t start, std::int64_t end) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> thumbnail(QString id) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> cachedFile(QString id) = 0;

    // Cache
    [[nodiscard]] virtual QCoro::Task<std::int64_t> cachedBytesOf(QSet<QString> ids) = 0;
    [[nodiscard]] virtual QCoro::Task<std::int64_t> cacheSizeBytes() = 0;
    [[nodiscard]] virtual QCoro::Task<> clearCache(QSet<QString> keep) = 0;
    [[nodiscard]] virtual QCoro::Task<> trimCache(std::int64_t limitBytes, QSet<QString> keep) = 0;

    // Paused uploads
    [[nodiscard]] virtual QCoro::Task<QList<PausedUpload>> getPausedUploads() = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<UploadSource>> resumableSource(QString uploadId) = 0;
    [[nodiscard]] virtual QCoro::Task<> discardPausedUpload(QString uploadId) = 0;

    // Sorting and import
    [[nodiscard]] virtual QCoro::Task<SortRules> getSortRules() = 0;
    [[nodiscard]] virtual QCoro::Task<> setSortRule(FileKind kind, std::optional<QString> folderId,
                                                    bool toHome = false) = 0;
    [[nodiscard]] virtual QCoro::Task<int> sortForwardedNow() = 0;
    virtual ObservableValue<QList<SkippedImport>>& skippedImports() = 0;
    [[nodiscard]] virtual QCoro::Task<> dismissSkippedImports() = 0;

    // Chats
    [[nodiscard]] virtual QCoro::Task<> sendToChat(QString fileId, QString chatId) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> sendToChatBlocker(QString fileId) = 0;
    [[nodiscard]] virtual QCoro::Task<QList<ChatTarget>> recentChats() = 0;
    virtual bool canSendToChats() const = 0;

    // Encryption
    virtual EncryptionState encryptionState() const = 0;
    [[nodiscard]] virtual QCoro::Task<> enableEncryption(QString passphrase) = 0;
    [[nodiscard]] virtual QCoro::Task<> unlock(QString passphrase) = 0;

    // Sync
    [[nodiscard]] virtual QCoro::Task<> sync() = 0;
    virtual ObservableValue<SyncState>& syncState() = 0;
    // Stops timers and subscriptions, disposes both observable values and closes the back end.
    [[nodiscard]] virtual QCoro::Task<> dispose() = 0;
};

} // namespace kelpbox
