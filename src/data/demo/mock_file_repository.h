/*
 * Declares an in-memory implementation of the file repository interface whose calls are
 * coroutines, like those of a drive that does real input and output. Listing calls combine four
 * pieces of shared state: the two entry lists, the trash marks and the favourites. Editing calls
 * change that state directly, with no saving step. Fixed answers tell callers that encryption and
 * sending to chats are not on offer.
 */
#pragma once

// The demo drive: a fixed sample drive held in memory, used when no Telegram
// session exists. Nothing has contents; every change is gone with the object.

#include "data/repository/file_repository.h"

#include "base/clock.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <random>

namespace kelpbox {

class MockFileRepository : public FileRepository {
public:
    // Both arguments are kept as references, so they must outlive the drive. The defaults use the
    // one system clock for reading time and for waiting; passing others gives control over entry
    // times and upload pace.
    explicit MockFileRepository(const Clock& clock = SystemClock::instance(),
                                Sleeper& sleeper = SystemClock::instance());
    ~MockFileRepository() override;

    static const QString kNoContents;     // refusal of downloads, streams and encryption
    static const QString kNotInTelegram;  // refusal of sending to a chat
    static const QString kSignInToSend;   // the blocker of every file

    [[nodiscard]] QCoro::Task<QList<Folder>> getFolders() override;
    [[nodiscard]] QCoro::Task<QList<FileItem>> getFiles() override;
    // Gives only the outermost trashed entries, newest deletion first; what lies inside a trashed
    // folder is counted in that folder's size.
    [[nodiscard]] QCoro::Task<QList<TrashedItem>> getTrash() override;

    [[nodiscard]] QCoro::Task<Folder> createFolder(QString name, std::optional<QString> parentId) override;
    [[nodiscard]] QCoro::Task<> renameFolder(QString id, QString name) override;
    [[nodiscard]] QCoro::Task<> renameFile(QString id, QString name) override;
    [[nodiscard]] QCoro::Task<> moveFile(QString id, std::optional<QString> folderId) override;
    // Raises ArgumentError when the target lies within the folder's own subtree. No parent means
    // the top level.
    [[nodiscard]] QCoro::Task<> moveFolder(QString id, std::optional<QString> parentId) override;
    [[nodiscard]] QCoro::Task<> setFavorite(QString id, bool favorite) override;
    [[nodiscard]] QCoro::Task<> deleteFile(QString id) override;
    [[nodiscard]] QCoro::Task<> deleteFolder(QString id) override;
    [[nodiscard]] QCoro::Task<> restoreFromTrash(QString id) override;
    // Removes the entry itself, and for a folder everything below it; unlike deleteFile() and
    // deleteFolder() it cannot be undone.
    [[nodiscard]] QCoro::Task<> deleteForever(QString id) override;
    [[nodiscard]] QCoro::Task<> emptyTrash() override;

    // The resume id and the wait callback are ignored: a simulated upload always starts from zero
    // and is never paused. It fails with StateError once the drive is disposed.
    [[nodiscard]] QCoro::Task<FileItem> uploadFile(UploadSource source, std::optional<QString> folderId,
                                                   ProgressCallback onProgress,
                                                   std::optional<QString> resumeId = std::nullopt,
                                                   WaitCallback onWait = {}) override;
    [[nodiscard]] QCoro::Task<QString> downloadFile(QString id, ProgressCallback onProgress,
                                                    WaitCallback onWait = {}) override;
    ByteStream readRange(QString id, std::int64_t start, std::int64_t end) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> thumbnail(QString id) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> cachedFile(QString id) override;

    [[nodiscard]] QCoro::Task<std::int64_t> cachedBytesOf(QSet<QString> ids) override;
    [[nodiscard]] QCoro::Task<std::int64_t> cacheSizeBytes() override;
    [[nodiscard]] QCoro::Task<> clearCache(QSet<QString> keep) override;
    [[nodiscard]] QCoro::Task<> trimCache(std::int64_t limitBytes, QSet<QString> keep) override;

    [[nodiscard]] QCoro::Task<QList<PausedUpload>> getPausedUploads() override;
    [[nodiscard]] QCoro::Task<std::optional<UploadSource>> resumableSource(QString uploadId) override;
    [[nodiscard]] QCoro::Task<> discardPausedUpload(QString uploadId) override;

    [[nodiscard]] QCoro::Task<SortRules> getSortRules() override;
    [[nodiscard]] QCoro::Task<> setSortRule(FileKind kind, std::optional<QString> folderId,
                                            bool toHome = false) override;
    [[nodiscard]] QCoro::Task<int> sortForwardedNow() override;
    // Hands out the member itself, so whoever observes it must let go before the drive is
    // destroyed; the same holds for syncState().
    ObservableValue<QList<SkippedImport>>& skippedImports() override { return skipped_; }
    [[nodiscard]] QCoro::Task<> dismissSkippedImports() override;

    [[nodiscard]] QCoro::Task<> sendToChat(QString fileId, QString chatId) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> sendToChatBlocker(QString fileId) override;
    [[nodiscard]] QCoro::Task<QList<ChatTarget>> recentChats() override;
    bool canSendToChats() const override { return false; }

    EncryptionState encryptionState() const override { return EncryptionState::unsupported; }
    [[nodiscard]] QCoro::Task<> enableEncryption(QString passphrase) override;
    // Completes without looking at the passphrase, as there is no encryption to unlock.
    [[nodiscard]] QCoro::Task<> unlock(QString passphrase) override;

    [[nodiscard]] QCoro::Task<> sync() override;
    ObservableValue<SyncState>& syncState() override { return syncState_; }
    [[nodiscard]] QCoro::Task<> dispose() override;

private:
    // "<prefix><µs>", moved on by a microsecond while an entry already has it.
    QString newId(const char* prefix) const;
    QSet<QString> subtree(const QString& folderId) const;
    QSet<QString> hiddenFolderIds() const;
    // Gives callers a copy with the current favourite flag filled in; the flag in the stored entry
    // is not kept up to date.
    Folder listed(const Folder& f) const;
    FileItem listed(const FileItem& f) const;
    void loadSample();

    const Clock& clock_;
    Sleeper& sleeper_;
    // Trashed entries stay in both lists until they are deleted for good, so code that lists them
    // has to filter by trash_.
    QList<Folder> folders_;
    QList<FileItem> files_;
    // Maps an id to its deletion time, for files and folders together. Being present here is what
    // makes an entry trashed.
    QHash<QString, DateTime> trash_;
    // The one source of the favourite flag, keyed by id across files and folders.
    QSet<QString> favorites_;
    SortRules sortRules_;
    ObservableValue<QList<SkippedImport>> skipped_{{}};
    ObservableValue<SyncState> syncState_{SyncState{SyncStatus::local, false, std::nullopt}};
    std::mt19937 random_;
    // Stopped when the drive is disposed or goes (its destructor stops it), so
    // a simulated upload still under way ends there.
    StopSource closed_;
};

} // namespace kelpbox
