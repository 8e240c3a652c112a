#pragma once

// File contents: uploads in parts (each part sealed when the drive is
// encrypted, sent, and recorded before the next is read, so that an
// interrupted upload resumes where it stopped), whole downloads, byte ranges
// and thumbnails, with the transfers in flight shared by every caller. Part
// transfers run beside the drive's serial chain; only their records pass
// through it.

#include "data/repository/drive_keyring.h"
#include "data/repository/drive_state.h"
#include "data/repository/storage_backend.h"

#include "base/clock.h"
#include "data/local/file_cache.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <memory>

namespace kelpbox {

class Transfers : public std::enable_shared_from_this<Transfers> {
public:
    struct Parts {
        std::shared_ptr<StorageBackend> backend;
        std::shared_ptr<DriveState> state;
        std::shared_ptr<DriveKeyring> keyring;
        std::shared_ptr<FileCache> cache;
        const Clock* clock = nullptr;
        Sleeper* sleeper = nullptr;
        std::function<QString()> newId;
        // Asks for a sync run once an upload is recorded.
        std::function<void()> requestSync;
        // Publishes that changes wait: an upload was recorded.
        std::function<void()> markPending;
        // Reads the pinned index unless it was read since the drive was
        // opened; raises when the chat cannot be read.
        std::function<QCoro::Task<>()> readPinned;
    };

    explicit Transfers(Parts parts);

    [[nodiscard]] QCoro::Task<FileItem> uploadFile(UploadSource source, std::optional<QString> folderId,
                                                   ProgressCallback onProgress, std::optional<QString> resumeId,
                                                   WaitCallback onWait = {});
    [[nodiscard]] QCoro::Task<QString> downloadFile(QString id, ProgressCallback onProgress, WaitCallback onWait = {});
    ByteStream readRange(QString id, std::int64_t start, std::int64_t end);
    [[nodiscard]] QCoro::Task<std::optional<QString>> thumbnail(QString id);

    QCoro::Task<QList<PausedUpload>> pausedUploads();
    QCoro::Task<std::optional<UploadSource>> resumableSource(QString uploadId);
    // The record of a paused upload goes, and its stored parts with it.
    [[nodiscard]] QCoro::Task<> discardPausedUpload(QString uploadId);

    const QSet<QString>& runningUploads() const { return runningUploads_; }

    static QString partCaption(const PendingUpload& record, std::int64_t number, std::int64_t count,
                               std::int64_t plainSize);
    static QString partDocumentName(const PendingUpload& record, std::int64_t number, std::int64_t count);
    // How every caption of an upload's messages begins.
    static QString captionTag(const QString& uploadId);

private:
    struct PartSink;
    struct Upload;

    bool disposed() const { return p_.state->isDisposed(); }
    // The key new parts are sealed with; none on a plain drive.
    // DriveLockedException when the drive is sealed and the key is not here.
    std::optional<DriveCrypto> keyForNewParts(const DriveIndex& index) const;
    // Saves the record; the messages of parts it dropped go with the next sync.
    QCoro::Task<> savePending(PendingUpload record, QList<std::int64_t> dropped = {});
    QCoro::Task<> savePendingJob(PendingUpload record, QList<std::int64_t> dropped);
    // Forgets the stored parts from `from` on, which will be sent again.
    QCoro::Task<> dropStoredParts(std::shared_ptr<Upload> upload, qsizetype from);
    // A plain upload on a drive sealed since it began (resumed, or told while
    // it ran): every part is sent again sealed, and the plain ones go with the next sync.
    QCoro::Task<> startOverSealed(std::shared_ptr<Upload> upload);
    // One pass over the source; none when a stored part turned out to differ and was dropped.
    QCoro::Task<std::optional<FileItem>> runUpload(std::shared_ptr<Upload> upload, UploadSource source,
                                                   ProgressCallback onProgress);
    void openSink(PartSink& sink, const std::optional<DriveCrypto>& key, std::int64_t plainSize);
    QCoro::Task<StoredPart> sendPart(std::shared_ptr<Upload> upload, QString storedPath, std::int64_t plainSize,
                                     std::int64_t number, std::int64_t count, std::int64_t uploadedBefore,
                                     ProgressCallback onProgress);
    // One send of a part or thumbnail; a failure notes that its message may exist all the same.
    static QCoro::Task<StoredPart> sendNoting(std::shared_ptr<StorageBackend> backend, std::shared_ptr<Upload> upload,
                                              QString path, QString caption, QString name, ProgressCallback progress);
    QCoro::Task<std::optional<StoredPart>> uploadThumbnail(std::shared_ptr<Upload> upload, QString cachedCopy);
    QCoro::Task<> finishUploadJob(StoredFile file, std::optional<StrayHunt> hunt);
    QCoro::Task<> discardJob(QString uploadId);

    QCoro::Task<QString> fetchPart(StoredFile file, StoredPart part, ProgressCallback onProgress,
                                   WaitCallback onWait = {});
    QCoro::Task<QString> download(StoredFile file, ProgressCallback onProgress, WaitCallback onWait);
    QCoro::Task<QString> wholePart(StoredFile file, int index);
    QCoro::Task<QString> fetchWholePart(StoredFile file, int index);
    QCoro::Task<std::optional<QString>> fetchThumbnail(StoredFile file);
    // The key that opens a sealed part: the drive's own unless another of its keys sealed it.
    QCoro::Task<DriveCrypto> keyForPart(StoredFile file, int index);
    static ByteStream rangeStream(std::shared_ptr<Transfers> self, QString id, std::int64_t start, std::int64_t end);
    static ByteStream partRangeStream(std::shared_ptr<Transfers> self, StoredFile file, int index,
                                      std::int64_t from, std::int64_t to);

    Parts p_;
    QSet<QString> runningUploads_;
    QHash<QString, SharedFuture<QString>> downloads_;
    QHash<QString, SharedFuture<QString>> partFetches_; // "<file id>#<part index>"
    QHash<QString, SharedFuture<std::optional<QString>>> thumbnailFetches_;
    QHash<QString, DriveCrypto> partKeys_; // "<file id>#<part index>"
};

} // namespace kelpbox
