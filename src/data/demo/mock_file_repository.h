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
    explicit MockFileRepository(const Clock& clock = SystemClock::instance(),
                                Sleeper& sleeper = SystemClock::instance());
    ~MockFileRepository() override;

    static const QString kNoContents;     // refusal of downloads, streams and encryption
    static const QString kNotInTelegram;  // refusal of sending to a chat
    static const QString kSignInToSend;   // the blocker of every file

    QCoro::Task<QList<Folder>> getFolders() override;
    QCoro::Task<QList<FileItem>> getFiles() override;
    QCoro::Task<QList<TrashedItem>> getTrash() override;

    QCoro::Task<Folder> createFolder(QString name, std::optional<QString> parentId) override;
    QCoro::Task<> renameFolder(QString id, QString name) override;
    QCoro::Task<> renameFile(QString id, QString name) override;
    QCoro::Task<> moveFile(QString id, std::optional<QString> folderId) override;
    QCoro::Task<> moveFolder(QString id, std::optional<QString> parentId) override;
    QCoro::Task<> setFavorite(QString id, bool favorite) override;
    QCoro::Task<> deleteFile(QString id) override;
    QCoro::Task<> deleteFolder(QString id) override;
    QCoro::Task<> restoreFromTrash(QString id) override;
    QCoro::Task<> deleteForever(QString id) override;
    QCoro::Task<> emptyTrash() override;

    QCoro::Task<FileItem> uploadFile(UploadSource source, std::optional<QString> folderId,
                                     ProgressCallback onProgress,
                                     std::optional<QString> resumeId = std::nullopt) override;
    QCoro::Task<QString> downloadFile(QString id, ProgressCallback onProgress) override;
    ByteStream readRange(QString id, std::int64_t start, std::int64_t end) override;
    QCoro::Task<std::optional<QString>> thumbnail(QString id) override;
    QCoro::Task<std::optional<QString>> cachedFile(QString id) override;

    QCoro::Task<std::int64_t> cachedBytesOf(QSet<QString> ids) override;
    QCoro::Task<std::int64_t> cacheSizeBytes() override;
    QCoro::Task<> clearCache(QSet<QString> keep) override;
    QCoro::Task<> trimCache(std::int64_t limitBytes, QSet<QString> keep) override;

    QCoro::Task<QList<PausedUpload>> getPausedUploads() override;
    QCoro::Task<std::optional<UploadSource>> resumableSource(QString uploadId) override;
    QCoro::Task<> discardPausedUpload(QString uploadId) override;

    QCoro::Task<SortRules> getSortRules() override;
    QCoro::Task<> setSortRule(FileKind kind, std::optional<QString> folderId, bool toHome = false) override;
    QCoro::Task<int> sortForwardedNow() override;
    ObservableValue<QList<SkippedImport>>& skippedImports() override { return skipped_; }
    QCoro::Task<> dismissSkippedImports() override;

    QCoro::Task<> sendToChat(QString fileId, QString chatId) override;
    QCoro::Task<std::optional<QString>> sendToChatBlocker(QString fileId) override;
    QCoro::Task<QList<ChatTarget>> recentChats() override;
    bool canSendToChats() const override { return false; }

    EncryptionState encryptionState() const override { return EncryptionState::unsupported; }
    QCoro::Task<> enableEncryption(QString passphrase) override;
    QCoro::Task<> unlock(QString passphrase) override;

    QCoro::Task<> sync() override;
    ObservableValue<SyncState>& syncState() override { return syncState_; }
    QCoro::Task<> dispose() override;

private:
    DateTime ago(int days, int hours = 0) const;
    // "<prefix><µs>", moved on by a microsecond while an entry already has it.
    QString newId(const char* prefix) const;
    QSet<QString> subtree(const QString& folderId) const;
    QSet<QString> hiddenFolderIds() const;
    Folder listed(const Folder& f) const;
    FileItem listed(const FileItem& f) const;
    void loadSample();

    const Clock& clock_;
    Sleeper& sleeper_;
    QList<Folder> folders_;
    QList<FileItem> files_;
    QHash<QString, DateTime> trash_;
    QSet<QString> favorites_;
    SortRules sortRules_;
    ObservableValue<QList<SkippedImport>> skipped_{{}};
    ObservableValue<SyncState> syncState_{SyncState{SyncStatus::local, false, std::nullopt}};
    std::mt19937 random_;
    // Cleared on destruction, so a simulated upload still sleeping stops there.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kelpbox
