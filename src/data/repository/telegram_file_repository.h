#pragma once

// The drive kept in one Telegram storage chat. Every change of the local
// drive state (recorded edits, sync runs, upload records, dismissing skipped
// imports) passes through one serial job chain; lists and transfers run
// beside it. A chain job never awaits another chain job: it would wait for
// itself. The repository is held by shared_ptr and every coroutine keeps it
// alive, so a job that outlives `dispose` still finds its object.

#include "data/repository/file_repository.h"
#include "data/repository/storage_backend.h"

#include "base/async.h"
#include "base/clock.h"
#include "data/crypto/drive_crypto.h"
#include "data/crypto/secure_drive_key_store.h"
#include "data/index/index_store.h"
#include "data/index/local_drive_state.h"
#include "data/local/file_cache.h"
#include "data/platform/secure_store.h"

#include <QHash>
#include <QSet>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace kelpbox {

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
    static constexpr std::chrono::milliseconds kChangeDebounce{2000};
    static constexpr int kMaxSkippedImports = 50;

    // Reads nothing: the first operation that needs the drive starts the first load.
    static std::shared_ptr<TelegramFileRepository> create(std::shared_ptr<StorageBackend> backend,
                                                          std::int64_t chatId, Environment environment = {});
    ~TelegramFileRepository() override;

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
    bool canSendToChats() const override;

    EncryptionState encryptionState() const override;
    QCoro::Task<> enableEncryption(QString passphrase) override;
    QCoro::Task<> unlock(QString passphrase) override;

    // Starts a run, or joins the one waiting in the chain; completes when that run has ended.
    QCoro::Task<> sync() override;
    ObservableValue<SyncState>& syncState() override { return syncState_; }
    // Stops the timers and the change subscription, disposes both observable
    // values and closes the back end; completes once the jobs already in the
    // chain have ended. From then on nothing writes the state file or the cache.
    QCoro::Task<> dispose() override;

    bool isDisposed() const { return disposed_; }
    // The state as it stands now (none before the first load has made one).
    const std::optional<LocalDriveState>& currentState() const { return current_; }
    IndexStore& indexStore() { return store_; }
    FileCache& fileCache() { return cache_; }

private:
    using BuildOps = std::function<QList<IndexOp>(const DriveIndex&)>;
    using ListDeletes = std::function<QList<std::int64_t>(const DriveIndex&)>;
    struct RemoteIndex {
        DriveIndex index;
        std::int64_t messageId = 0;
    };

    TelegramFileRepository(std::shared_ptr<StorageBackend> backend, std::int64_t chatId, Environment environment);

    // Loading and state
    QCoro::Task<LocalDriveState> ensureLoaded();
    // For chain jobs: waits for the whole first load, so that a change made
    // while a fresh drive fetches its remote index lands on the fetched one.
    QCoro::Task<LocalDriveState> stateForJob();
    void startFirstLoad();
    QCoro::Task<> initialLoad();
    void onChatChanged();
    static QCoro::Task<> debounceThenSync(std::weak_ptr<TelegramFileRepository> weak, std::uint64_t generation,
                                          Sleeper* sleeper);
    void setStatus(SyncStatus status, std::optional<QString> message = std::nullopt,
                   std::optional<bool> pending = std::nullopt);
    void setFailureStatus(const std::exception_ptr& error);
    static QString describe(const std::exception_ptr& error);
    QCoro::Task<> saveState(LocalDriveState state);
    QCoro::Task<std::optional<LocalDriveState>> loadStateFile();

    // The chain
    template <typename T>
    QCoro::Task<T> serialized(std::function<QCoro::Task<T>()> job) {
        return chain_.run<T>(std::move(job));
    }
    QCoro::Task<> apply(BuildOps build, ListDeletes deletes = {});
    QCoro::Task<> applyJob(BuildOps build, ListDeletes deletes);
    QCoro::Task<> deleteForeverIds(QSet<QString> ids, bool wholeTrash);
    QString newId() const;
    QString now() const;

    // Sync
    QCoro::Task<> syncRun();
    QCoro::Task<> flushDeletes();
    QCoro::Task<std::optional<RemoteIndex>> fetchRemote();
    // Whether `index` is the remote one this device's last publish was built
    // over: a fetch that finds it again has not seen that publish yet.
    bool isPublishBase(const DriveIndex& index) const;
    static QList<OwnPublish> withoutOutOfReach(const DriveIndex& index, QList<OwnPublish> own);
    // The newest of `own` that `index` was built on, -1 when none.
    static qsizetype lastReflected(const DriveIndex& index, const QList<OwnPublish>& own);
    static QList<OwnPublish> withOwnPublish(QList<OwnPublish> own, OwnPublish publish);
    static QList<QString> withPublish(QList<QString> lineage, const QString& id);
    QCoro::Task<QByteArray> encodeIndex(DriveIndex index);
    QCoro::Task<> publish(DriveIndex index, std::optional<std::int64_t> messageId, bool pinAfterEdit);

    // Uploads
    static QString partCaption(const PendingUpload& record, std::int64_t number, std::int64_t count,
                               std::int64_t plainSize);
    static QString partDocumentName(const PendingUpload& record, std::int64_t number, std::int64_t count);
    QCoro::Task<> savePending(PendingUpload record);
    QCoro::Task<> savePendingJob(PendingUpload record);
    QCoro::Task<FileItem> runUpload(PendingUpload record, UploadSource source, ProgressCallback onProgress);
    struct PartSink;
    void openSink(PartSink& sink, const PendingUpload& record, std::int64_t plainSize);
    QCoro::Task<StoredPart> sendPart(PendingUpload record, QString storedPath, std::int64_t plainSize,
                                     std::int64_t number, std::int64_t count, std::int64_t uploadedBefore,
                                     ProgressCallback onProgress);
    QCoro::Task<std::optional<StoredPart>> uploadThumbnail(PendingUpload record, QString cachedCopy);
    QCoro::Task<> finishUploadJob(StoredFile file);

    // Reads
    QCoro::Task<QString> fetchPart(StoredFile file, StoredPart part, ProgressCallback onProgress);
    QCoro::Task<QString> download(StoredFile file, ProgressCallback onProgress);
    QCoro::Task<QString> wholePart(StoredFile file, int index);
    QCoro::Task<QString> fetchWholePart(StoredFile file, int index);
    QCoro::Task<std::optional<QString>> fetchThumbnail(StoredFile file);
    static ByteStream rangeStream(std::shared_ptr<TelegramFileRepository> self, QString id, std::int64_t start,
                                  std::int64_t end);
    static ByteStream partRangeStream(std::shared_ptr<TelegramFileRepository> self, StoredFile file, int index,
                                      std::int64_t from, std::int64_t to);

    // Import and sort rules
    QCoro::Task<> importForwarded();
    QCoro::Task<> rememberTooBig(QList<SkippedImport> skipped);
    static std::optional<QString> destinationFor(const DriveIndex& index, const QSet<QString>& hidden, FileKind kind,
                                                 const std::optional<QString>& fallback);
    static QSet<QString> sourcesIn(const DriveIndex& index);
    QCoro::Task<> dismissSkippedJob();
    QCoro::Task<> discardJob(QString uploadId);

    std::shared_ptr<StorageBackend> backend_;
    std::int64_t chatId_;
    Environment env_;
    IndexStore store_;
    FileCache cache_;
    SecureDriveKeyStore keyStore_;

    ObservableValue<SyncState> syncState_{SyncState{SyncStatus::syncing, false, std::nullopt}};
    ObservableValue<QList<SkippedImport>> skipped_{{}};

    std::optional<LocalDriveState> current_;
    SharedFuture<> firstLoad_;
    SerialChain chain_;
    SharedFuture<> waitingSync_;

    // Read by the pool thread that writes the state file, just before its rename.
    std::shared_ptr<std::atomic<bool>> disposedFlag_ = std::make_shared<std::atomic<bool>>(false);
    bool disposed_ = false;
    Subscription chatChanges_;
    std::uint64_t debounceGeneration_ = 0;

    // Transfers in flight, shared by every caller that asks for the same one.
    QSet<QString> runningUploads_;
    QHash<QString, SharedFuture<QString>> downloads_;
    QHash<QString, SharedFuture<QString>> partFetches_; // "<file id>#<part index>"
    QHash<QString, SharedFuture<std::optional<QString>>> thumbnailFetches_;

    // What this device last put in the chat. A fetch that finds those very
    // bytes under that message takes the index from here instead of parsing
    // it again: on a large drive the parse is most of a sync run.
    struct Published {
        QByteArray bytes;
        std::int64_t messageId = 0;
        DriveIndex index;
    };
    std::optional<Published> lastPublished_;
    std::optional<std::pair<std::int64_t, DateTime>> publishBase_; // revision and time

    std::optional<DriveCrypto> driveKey_;
    std::optional<CryptoConfig> lockedSettings_;
};

} // namespace kelpbox
