#pragma once

// The drive kept in one Telegram storage chat, as the app sees it: a thin
// front over four parts that each own their state. The drive's state and
// its saves (DriveState, with the serial job chain every change passes
// through), the sync engine (fetch, the merge's plan, publish), transfers
// (uploads, downloads, ranges) and the drive's keyring. The repository is
// held by shared_ptr and every coroutine keeps it alive, so a job that
// outlives `dispose` still finds its object.

#include "data/repository/file_repository.h"
#include "data/repository/storage_backend.h"

#include "base/clock.h"
#include "data/index/index_store.h"
#include "data/index/local_drive_state.h"
#include "data/local/file_cache.h"
#include "data/platform/secure_store.h"
#include "data/repository/drive_edits.h"
#include "data/repository/drive_import.h"
#include "data/repository/sync_engine.h"

#include <functional>
#include <memory>
#include <optional>

namespace kelpbox {

class Transfers;

// What a Telegram repository reaches outside the chat; the defaults are the platform's.
struct TelegramRepositoryEnvironment {
    IndexStore::DirectoryResolver supportDirectory = defaultSupportDirectory;
    FileCache::DirectoryResolver cacheDirectory = FileCache::platformCacheDirectory;
    std::shared_ptr<SecureStore> secureStore; // none: the platform's key storage
    const Clock* clock = &SystemClock::instance();
    Sleeper* sleeper = &SystemClock::instance();
    Random* random = &SecureRandom::instance();
};

class TelegramFileRepository final : public FileRepository,
                                     public std::enable_shared_from_this<TelegramFileRepository> {
public:
    using Environment = TelegramRepositoryEnvironment;

    static const QString kIndexCaption;
    static const QString kFromTelegramId;
    static const QString kFromTelegramName;
    static constexpr std::chrono::milliseconds kChangeDebounce = SyncEngine::kChangeDebounce;
    static constexpr int kMaxSkippedImports = kelpbox::kMaxSkippedImports;

    // Reads nothing: the first operation that needs the drive starts the first load.
    static std::shared_ptr<TelegramFileRepository> create(std::shared_ptr<StorageBackend> backend,
                                                          std::int64_t chatId, Environment environment = {});
    ~TelegramFileRepository() override;

    // Disposes every repository of the chat that is still open and waits
    // until none can write any more: the drive's files can go then.
    [[nodiscard]] static QCoro::Task<> closeDrive(std::int64_t chatId);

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
                                     std::optional<QString> resumeId = std::nullopt,
                                     WaitCallback onWait = {}) override;
    QCoro::Task<QString> downloadFile(QString id, ProgressCallback onProgress, WaitCallback onWait = {}) override;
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
    ObservableValue<QList<SkippedImport>>& skippedImports() override;
    QCoro::Task<> dismissSkippedImports() override;

    QCoro::Task<> sendToChat(QString fileId, QString chatId) override;
    QCoro::Task<std::optional<QString>> sendToChatBlocker(QString fileId) override;
    QCoro::Task<QList<ChatTarget>> recentChats() override;
    bool canSendToChats() const override;

    EncryptionState encryptionState() const override;
    QCoro::Task<> enableEncryption(QString passphrase) override;
    QCoro::Task<> unlock(QString passphrase) override;

    // Starts a run, or joins the one waiting in the chain; completes when that run has ended.
    QCoro::Task<> sync() override;
    ObservableValue<SyncState>& syncState() override;
    // Stops the timers and the change subscription, disposes both observable
    // values and closes the back end; completes once the jobs already in the
    // chain have ended. From then on nothing writes the state file or the cache.
    QCoro::Task<> dispose() override;

    bool isDisposed() const { return disposed_; }
    // The state as it stands now (none before the first load has made one).
    const std::optional<LocalDriveState>& currentState() const;
    IndexStore& indexStore();
    FileCache& fileCache() { return *cache_; }

private:
    TelegramFileRepository(std::shared_ptr<StorageBackend> backend, std::int64_t chatId, Environment environment);

    QCoro::Task<> initialLoad();
    // Records a change through the chain, then starts a sync without waiting for it.
    QCoro::Task<> apply(edits::Build build);
    QCoro::Task<> applyJob(edits::Build build);
    QCoro::Task<> dismissSkippedJob();
    QString newId() const;
    void markPending();

    std::shared_ptr<StorageBackend> backend_;
    std::int64_t chatId_;
    Environment env_;
    std::shared_ptr<FileCache> cache_;
    std::shared_ptr<DriveState> state_;
    std::shared_ptr<DriveKeyring> keyring_;
    std::shared_ptr<SyncEngine> engine_;
    std::shared_ptr<Transfers> transfers_;
    bool disposed_ = false;
};

} // namespace kelpbox
