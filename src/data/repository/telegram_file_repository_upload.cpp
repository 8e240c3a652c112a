// Uploads in parts: one pass over the source writes the cache copy and the
// part files; each part is sealed when the drive is encrypted, sent, and
// recorded before the next is read, so an interrupted upload resumes where
// it stopped.

#include "data/repository/telegram_file_repository.h"

#include "data/repository/transfer_retry.h"

#include "base/errors.h"
#include "base/yield.h"
#include "data/local/thumbnailer.h"
#include "models/telegram_exceptions.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace kelpbox {

namespace {

// Caption text: no line breaks or ";" (they would split the tag), 200 units at most.
QString captionName(QString name) {
    // Each replacement is one character for one, so the later cut at 200 counts the same units as
    // the original name.
    name.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char(';'), QLatin1Char(' '));
    return name.left(200);
}

// Rounds up, so a remainder gets a part of its own: size 10 with parts of 4 gives 13 / 4 = 3,
// while size 8 gives 11 / 4 = 2. The lower bound of 1 covers size 0; `partSize` must be above
// zero.
std::int64_t partCountOf(std::int64_t size, std::int64_t partSize) {
    return std::max<std::int64_t>(1, (size + partSize - 1) / partSize);
}

// Deletes the file when the guard goes, unless released.
class TemporaryFile {
public:
    TemporaryFile() = default;
    explicit TemporaryFile(QString path) : path_(std::move(path)) {}
    // Not copyable: two guards on one path would both delete it, the first perhaps while the
    // other's file is still in use.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { reset(); }
    // Deletes the file held so far before taking the new path; called without a path it only
    // deletes and leaves the guard empty. The destructor relies on that form. A file that is
    // already gone is no error here.
    void reset(QString path = {}) {
        if (!path_.isEmpty())
            QFile::remove(path_);
        path_ = std::move(path);
    }
    // Keeps the file: it has been renamed into place.
    void release() { path_.clear(); }
    // The reference changes with `reset()` and `release()`, so a caller that needs the path beyond
    // those must take a copy.
    const QString& path() const { return path_; }
    bool isSet() const { return !path_.isEmpty(); }

private:
    QString path_;
};

// A short write counts as a failure just like -1, so a full disk ends the upload instead of
// leaving a gap in the part or the cache copy.
void writeAll(QFile& file, const char* data, qint64 size) {
    if (file.write(data, size) != size)
        throw FileSystemError(QStringLiteral("Cannot write file: ") + file.errorString(), file.fileName());
}

// About 4 MiB of 256 KiB chunks between turns of the event loop.
constexpr int kChunksPerTurn = 16;

} // namespace

// Where the bytes of the part being read go: a plain part file, or a
// container sealed as they come, so a sealed part is written once.
struct TelegramFileRepository::PartSink {
    // Declared first and so destroyed last: `plain` has closed its handle by the time the guard
    // deletes the file, which matters on systems that refuse to delete an open file.
    TemporaryFile file;
    QFile plain;
    std::unique_ptr<ContainerWriter> sealed;

    // The guard's path doubles as the open flag. `openSink` sets it, and the `reset()` after a
    // send clears it, so the next byte to be stored opens a new file.
    bool isOpen() const { return file.isSet(); }
    void write(const char* data, qint64 size) {
        if (sealed)
            sealed->write(data, size);
        else
            writeAll(plain, data, size);
    }
    // Must run before the part is sent, since closing is what flushes the last buffered bytes to
    // disk. With no sink open it does nothing harmful, which the one-part plain upload relies on.
    void finish() {
        if (sealed) {
            sealed->finish();
            sealed.reset();
        }
        plain.close();
    }
};

// Expects an empty sink and gives it either a sealed writer or a plain file, never both.
// `plainSize` is the exact number of bytes the part will hold before sealing. The key is looked up
// again for each part, so a drive locked halfway through stops here instead of sending the rest in
// the clear.
void TelegramFileRepository::openSink(PartSink& sink, const PendingUpload& record, std::int64_t plainSize) {
    if (record.enc) {
        if (!driveKey_)
            DriveLockedException::raise();
        sink.file.reset(cache_.tempFile(QStringLiteral("enc")));
        sink.sealed = driveKey_->sealInto(sink.file.path(), plainSize);
        return;
    }
    sink.file.reset(cache_.tempFile(QStringLiteral("part")));
    sink.plain.setFileName(sink.file.path());
    if (!sink.plain.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError(QStringLiteral("Cannot open file: ") + sink.plain.errorString(), sink.plain.fileName());
}


// Builds a first line of fields split by ";", then text for people to read. Part 2 of 3 starts
// with "kx1;id=<id>;p=2/3", followed by ";enc" or ";f=<name>". A sealed part's caption carries
// neither the file name nor the size.
QString TelegramFileRepository::partCaption(const PendingUpload& record, std::int64_t number, std::int64_t count,
                                            std::int64_t plainSize) {
    const QString n = QString::number(number), total = QString::number(count);
    const QString head = QStringLiteral("kx1;id=") + record.id + QStringLiteral(";p=") + n + QLatin1Char('/') + total;
    if (record.enc)
        return head + QStringLiteral(";enc\n\n\U0001F512 Encrypted by Kelpbox\nPart ") + n + QStringLiteral(" of ") + total;
    const QString name = captionName(record.name);
    return head + QStringLiteral(";f=") + name + QStringLiteral("\n\n\U0001F4C1 Stored by Kelpbox\nFile: ") + name +
           QStringLiteral("\nPart ") + n + QStringLiteral(" of ") + total + QStringLiteral(" \u00B7 ") +
           formatBytes(plainSize);
}

// A sealed part is named after the upload id, even when it is the only one, so the file name does
// not show in the chat. A plain part gets a number only if there are several: "a.zip.part2", but
// just "a.zip" for a single part.
QString TelegramFileRepository::partDocumentName(const PendingUpload& record, std::int64_t number, std::int64_t count) {
    if (record.enc)
        return record.id + QStringLiteral(".part") + QString::number(number);
    if (count > 1)
        return record.name + QStringLiteral(".part") + QString::number(number);
    return record.name;
}

// Starts a new upload or resumes a saved one, then hands it to `runUpload`. On a resume the record
// decides the folder, part size and sealing, and `folderId` is not used. A failure leaves the
// saved record in place, so the upload can be resumed by its id.
QCoro::Task<FileItem> TelegramFileRepository::uploadFile(UploadSource source, std::optional<QString> folderId,
                                                         ProgressCallback onProgress, std::optional<QString> resumeId) {
    // Keeps the repository alive while this coroutine is suspended; the other coroutines here do
    // the same.
    auto self = shared_from_this();
    // Also keeps zero out of the progress sums, which divide by the size.
    if (source.size <= 0)
        throw TelegramApiException(QString::fromUtf8("Empty files can't be stored."));
    const LocalDriveState state = co_await ensureLoaded();
    // A drive known to be encrypted is sealed even before its settings reach
    // the local index; without the key nothing goes out at all.
    const bool sealed = state.index.crypto.has_value() || lockedSettings_.has_value();
    if (sealed && !driveKey_)
        DriveLockedException::raise();

    PendingUpload record;
    if (!resumeId) {
        record.id = newId();
        record.name = source.name;
        record.size = source.size;
        record.folderId = folderId;
        // Kept in the record because a resume has to cut the source at the same places as the
        // parts already stored, whatever the backend's part size is by then.
        record.partSize = backend_->partSize();
        record.enc = sealed;
        record.started = env_.clock->now();
        record.source = source.path;
        // Saved before the first byte goes out, so even an upload that fails in its first part can
        // be resumed.
        co_await savePending(record);
    } else {
        const auto it = std::find_if(state.pendingUploads.begin(), state.pendingUploads.end(),
                                     [&](const PendingUpload& u) { return u.id == *resumeId; });
        if (it == state.pendingUploads.end())
            throw StateError(QString::fromUtf8("Upload not found"));
        if (it->name != source.name || it->size != source.size)
            throw TelegramApiException(QString::fromUtf8("That's a different file. Pick the same file to resume."));
        record = *it;
        if (record.enc && !driveKey_)
            DriveLockedException::raise();
    }
    // Nothing is awaited between this check and the insert below, so two calls on the same event
    // loop cannot both get past it with one id.
    if (runningUploads_.contains(record.id))
        throw StateError(QString::fromUtf8("This upload is already running."));

    runningUploads_.insert(record.id);
    // The failure is held back until the running mark is gone; otherwise a failed upload would be
    // refused as still running when resumed.
    std::exception_ptr failure;
    FileItem item;
    try {
        item = co_await runUpload(record, source, onProgress);
    } catch (...) {
        failure = std::current_exception();
    }
    runningUploads_.remove(record.id);
    if (failure)
        std::rethrow_exception(failure);
    co_return item;
}

QCoro::Task<> TelegramFileRepository::savePending(PendingUpload record) {
    auto self = shared_from_this();
    std::function<QCoro::Task<>()> job = [self, record] { return self->savePendingJob(record); };
    co_await serialized<void>(std::move(job));
}

// Adds the record or replaces the one with the same id, so saving after each part never leaves
// duplicates. The state is read inside the job, not taken from the caller, whose copy may be out
// of date by now. The saved record moves to the end of the list.
QCoro::Task<> TelegramFileRepository::savePendingJob(PendingUpload record) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await stateForJob();
    QList<PendingUpload> uploads;
    for (const PendingUpload& u : state.pendingUploads)
        if (u.id != record.id)
            uploads.append(u);
    uploads.append(record);
    const LocalDriveState next = state.copyWith({.pendingUploads = uploads});
    co_await saveState(next);
}

// Reads the whole source even on a resume, because the cache copy is written anew; parts already
// stored are only counted past. With size 10, parts of 4 and one part stored, bytes 0-3 go to the
// copy alone, bytes 4-7 are sent as part 2 during the loop, and bytes 8-9 as part 3 after it.
QCoro::Task<FileItem> TelegramFileRepository::runUpload(PendingUpload record, UploadSource source,
                                                        ProgressCallback onProgress) {
    auto self = shared_from_this();
    const std::int64_t size = record.size;
    const std::int64_t partSize = record.partSize;
    const std::int64_t count = partCountOf(size, partSize);
    const std::int64_t alreadyStored = record.parts.size();
    std::int64_t uploaded = record.uploadedBytes();
    auto report = [onProgress](double fraction) {
        if (onProgress)
            onProgress(std::clamp(fraction, 0.0, 1.0));
    };
    report(double(uploaded) / double(size));

    if (disposed_)
        throw StateError(QString::fromUtf8("The drive is closed."));
    const QString cachePath = cache_.fileFor(record.id, record.name);
    QDir().mkpath(QFileInfo(cachePath).absolutePath());
    // Declared before `copy` so that the file is closed before the guard deletes it. Under its
    // ".partial" name an unfinished copy is never taken for the cached file.
    TemporaryFile copyGuard(cachePath + QStringLiteral(".partial"));
    QFile copy(copyGuard.path());
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError(QStringLiteral("Cannot open file: ") + copy.errorString(), copy.fileName());

    PartSink sink;
    std::int64_t partIndex = 0; // counted from 0
    std::int64_t partBytes = 0;
    std::int64_t read = 0;
    bool longer = false;

    // A plain file of one part is that part: the cache copy is sent as it is, with no second file.
    const bool copyIsPart = count == 1 && !record.enc;
    // Sends the part in `path`, records it and saves the record before the source is read on.
    auto sendCurrent = [&](QString path) -> QCoro::Task<> {
        sink.finish();
        // The last part may be shorter: with size 10 and parts of 4, index 2 gives min(4, 10 - 8)
        // = 2.
        const std::int64_t plainSize = std::min(partSize, size - partIndex * partSize);
        const StoredPart stored = co_await sendPart(record, path, plainSize, partIndex + 1, count, uploaded, onProgress);
        sink.file.reset();
        uploaded += stored.size;
        record.parts.append(stored);
        co_await savePending(record);
    };

    ByteStream stream = source.openRead();
    auto it = co_await stream.begin();
    for (int chunks = 1; it != stream.end(); ++chunks) {
        QByteArray chunk = *it;
        // Never a byte past the recorded size: a longer source is a changed one.
        if (read + chunk.size() > size) {
            chunk.truncate(size - read);
            longer = true;
        }
        const std::int64_t chunkStart = read;
        read += chunk.size();
        writeAll(copy, chunk.constData(), chunk.size());
        // A chunk need not line up with the parts: 10 bytes with parts of 4 are taken as 4, 4 and
        // 2, and a part may equally be filled by many chunks.
        for (qsizetype offset = 0; offset < chunk.size();) {
            const qsizetype take = qsizetype(std::min<std::int64_t>(partSize - partBytes, chunk.size() - offset));
            if (partIndex >= alreadyStored && !copyIsPart) {
                if (!sink.isOpen())
                    openSink(sink, record, std::min(partSize, size - partIndex * partSize));
                sink.write(chunk.constData() + offset, take);
            }
            partBytes += take;
            offset += take;
            // The part that ends the file waits for the end of the source: only then is the size known to hold.
            if (partBytes == partSize && chunkStart + offset < size) {
                // No sink is open for a part stored by an earlier run; it only moves the index on.
                if (sink.isOpen())
                    co_await sendCurrent(sink.file.path());
                ++partIndex;
                partBytes = 0;
            }
        }
        if (longer)
            break;
        // Reading and sealing a part runs long: the event loop gets its turns.
        if (chunks % kChunksPerTurn == 0)
            co_await YieldToEventLoop();
        co_await ++it;
    }
    // Catches a source that ended early as well as one that ran long. The last part has not been
    // sent yet at this point.
    if (longer || read != size)
        throw TelegramApiException(QString::fromUtf8("The file changed while uploading. Try again."));
    // The sink stays closed if the last part was already stored, or if the copy itself is the
    // part, which is sent below.
    if (partBytes > 0 && sink.isOpen())
        co_await sendCurrent(sink.file.path());
    // Flushes the copy, which is next sent by its path and then renamed.
    copy.close();
    if (copyIsPart && alreadyStored == 0)
        co_await sendCurrent(copyGuard.path());

    if (disposed_)
        throw StateError(QString::fromUtf8("The drive is closed."));
    // `QFile::rename` does not overwrite, so a copy left by an earlier run has to go first.
    QFile::remove(cachePath);
    if (!QFile::rename(copyGuard.path(), cachePath))
        throw FileSystemError(QStringLiteral("Cannot rename file"), cachePath);
    // The path no longer belongs to the guard after the rename. If the rename throws, the guard
    // still deletes the partial copy.
    copyGuard.release();
    if (record.parts.size() != count)
        throw TelegramApiException(QString::fromUtf8("The file changed while uploading. Try again."));

    std::optional<StoredPart> thumb = record.thumb;
    if (!thumb && Thumbnailer::canThumbnail(record.name, size))
        thumb = co_await uploadThumbnail(record, cachePath);

    StoredFile file;
    // The file takes over the upload's id, by which `finishUploadJob` finds the pending record to
    // drop.
    file.id = record.id;
    file.name = record.name;
    file.folderId = record.folderId;
    file.size = size;
    file.modified = env_.clock->now();
    file.parts = record.parts;
    file.enc = record.enc;
    file.thumb = thumb;
    std::function<QCoro::Task<>()> finish = [self, file] { return self->finishUploadJob(file); };
    co_await serialized<void>(std::move(finish));
    // The sync is not awaited: the file is already recorded locally, and the caller gets it
    // without waiting for the chat.
    detach(sync(), "sync after an upload");
    report(1.0);
    co_return file.toFileItem();
}

// Sends one finished file and returns the part as the record keeps it. The part's own progress is
// scaled to the whole upload: with size 10, 4 bytes sent before and a part of 4, half of it
// reports (4 + 0.5 * 4) / 10 = 0.6.
QCoro::Task<StoredPart> TelegramFileRepository::sendPart(PendingUpload record, QString storedPath,
                                                         std::int64_t plainSize, std::int64_t number, std::int64_t count,
                                                         std::int64_t uploadedBefore, ProgressCallback onProgress) {
    auto self = shared_from_this();
    const std::int64_t size = record.size;
    ProgressCallback partProgress = [onProgress, uploadedBefore, plainSize, size](double fraction) {
        if (onProgress)
            onProgress(std::clamp((double(uploadedBefore) + fraction * double(plainSize)) / double(size), 0.0, 1.0));
    };
    const QString caption = partCaption(record, number, count, plainSize);
    const QString name = partDocumentName(record, number, count);
    std::shared_ptr<StorageBackend> backend = backend_;
    std::function<QCoro::Task<StoredPart>()> send = [backend, storedPath, caption, name, partProgress] {
        return backend->uploadPart(storedPath, caption, name, partProgress);
    };
    // Without a wait callback only offline failures are tried again. A wait that Telegram asks for
    // comes back as an exception and ends this run, with the earlier parts still recorded.
    StoredPart stored = co_await withRetry(*env_.sleeper, std::move(send));
    // Counted in plain bytes, also for a sealed part, so the sizes of the parts add up to the
    // file's size.
    stored.size = plainSize;
    stored.isPhoto = false;
    stored.sizeType.reset();
    co_return stored;
}

// Gives no value rather than fail the upload when there is no image, no key, or a standard
// exception on the way; by now all the parts are stored.
QCoro::Task<std::optional<StoredPart>> TelegramFileRepository::uploadThumbnail(PendingUpload record,
                                                                               QString cachedCopy) {
    auto self = shared_from_this();
    try {
        const std::optional<QByteArray> image = co_await Thumbnailer::fromFile(cachedCopy);
        if (!image || disposed_)
            co_return std::nullopt;
        const QString shown = cache_.thumbnailFor(record.id);
        QDir().mkpath(QFileInfo(shown).absolutePath());
        QFile out(shown);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(*image);
        out.close();

        QByteArray stored = *image;
        if (record.enc) {
            // With the key gone the thumbnail is left out, not sent in the clear.
            if (!driveKey_)
                co_return std::nullopt;
            // A copy, so that a change to `driveKey_` while the encryption is awaited does not
            // touch the key in use.
            const DriveCrypto key = *driveKey_;
            stored = co_await key.encryptBytes(*image);
        }
        TemporaryFile temporary(cache_.tempFile(QStringLiteral("thumb")));
        QFile file(temporary.path());
        if (!file.open(QIODevice::WriteOnly) || file.write(stored) != stored.size())
            co_return std::nullopt;
        // The backend reads the file by its path, so the bytes must be flushed first.
        file.close();
        std::shared_ptr<StorageBackend> backend = backend_;
        const QString path = temporary.path();
        const QString caption = QStringLiteral("kx1;id=") + record.id + QStringLiteral(";thumb");
        const QString name = record.id + QStringLiteral(".thumb");
        std::function<QCoro::Task<StoredPart>()> send = [backend, path, caption, name] {
            return backend->uploadPart(path, caption, name, ProgressCallback());
        };
        StoredPart part = co_await withRetry(*env_.sleeper, std::move(send));
        // The size of the image before sealing, as with the parts.
        part.size = image->size();
        part.isPhoto = false;
        part.sizeType.reset();
        co_return part;
    } catch (const std::exception& e) {
        // The file is stored without a thumbnail.
        qWarning().noquote() << "Thumbnail not stored:" << errorText(e);
    }
    co_return std::nullopt;
}

QCoro::Task<> TelegramFileRepository::finishUploadJob(StoredFile file) {
    auto self = shared_from_this();
    // Dropping the record and recording the file in one save: a crash leaves
    // either the paused upload or the file, never neither.
    const LocalDriveState state = co_await stateForJob();
    QList<PendingUpload> uploads;
    for (const PendingUpload& u : state.pendingUploads)
        if (u.id != file.id)
            uploads.append(u);
    // The same operation is applied to the local index and queued in `pendingOps`, so the file
    // shows here at once while the change is kept for later.
    const IndexOp op = IndexOp::putFile(file);
    const DriveIndex index = op.apply(state.index, *env_.clock);
    const LocalDriveState next =
        state.copyWith({.index = index, .pendingOps = state.pendingOps + QList<IndexOp>{op}, .pendingUploads = uploads});
    co_await saveState(next);
    const SyncState shown = syncState_.value();
    setStatus(shown.status, shown.message, true);
}

} // namespace kelpbox
