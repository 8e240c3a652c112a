// Uploads in parts: one pass over the source writes the cache copy and the
// part files; each part is sealed when the drive is encrypted, sent, and
// recorded before the next is read, so an interrupted upload resumes where
// it stopped.

#include "data/repository/transfers.h"

#include "data/repository/drive_edits.h"
#include "data/repository/part_hash.h"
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
    name.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char(';'), QLatin1Char(' '));
    return name.left(200);
}

std::int64_t partCountOf(std::int64_t size, std::int64_t partSize) {
    return std::max<std::int64_t>(1, (size + partSize - 1) / partSize);
}

// Deletes the file when the guard goes, unless released.
class TemporaryFile {
public:
    TemporaryFile() = default;
    explicit TemporaryFile(QString path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { reset(); }
    void reset(QString path = {}) {
        if (!path_.isEmpty())
            QFile::remove(path_);
        path_ = std::move(path);
    }
    // Keeps the file: it has been renamed into place.
    void release() { path_.clear(); }
    const QString& path() const { return path_; }
    bool isSet() const { return !path_.isEmpty(); }

private:
    QString path_;
};

void writeAll(QFile& file, const char* data, qint64 size) {
    if (file.write(data, size) != size)
        throw FileSystemError(QStringLiteral("Cannot write file: ") + file.errorString(), file.fileName());
}

// About 4 MiB of 256 KiB chunks between turns of the event loop.
constexpr int kChunksPerTurn = 16;

// When the source on disk was last written, as a record keeps it.
std::optional<std::int64_t> modifiedTime(const std::optional<QString>& path) {
    if (!path)
        return std::nullopt;
    const QFileInfo info(*path);
    if (!info.isFile())
        return std::nullopt;
    return info.lastModified().toMSecsSinceEpoch();
}

} // namespace

// Where the bytes of the part being read go: a plain part file, or a
// container sealed as they come, so a sealed part is written once.
struct Transfers::PartSink {
    TemporaryFile file;
    QFile plain;
    std::unique_ptr<ContainerWriter> sealed;

    bool isOpen() const { return file.isSet(); }
    void write(const char* data, qint64 size) {
        if (sealed)
            sealed->write(data, size);
        else
            writeAll(plain, data, size);
    }
    void finish() {
        if (sealed) {
            sealed->finish();
            sealed.reset();
        }
        plain.close();
    }
};

// One running upload: its record and whether a send of it may have left a
// message whose id never came back.
struct Transfers::Upload {
    PendingUpload record;
    std::optional<DriveCrypto> key;
    bool answerLost = false;
    // Hears of the waits Telegram asks of its parts.
    WaitCallback onWait;
};

Transfers::Transfers(Parts parts) : p_(std::move(parts)) {}

QCoro::Task<StoredPart> Transfers::sendNoting(std::shared_ptr<StorageBackend> backend, std::shared_ptr<Upload> upload,
                                              QString path, QString caption, QString name, ProgressCallback progress) {
    try {
        co_return co_await backend->uploadPart(path, caption, name, progress);
    } catch (...) {
        // The chat may have stored it all the same.
        upload->answerLost = true;
        throw;
    }
}

QString Transfers::captionTag(const QString& uploadId) { return edits::captionTag(uploadId); }

void Transfers::openSink(PartSink& sink, const std::optional<DriveCrypto>& key, std::int64_t plainSize) {
    if (key) {
        sink.file.reset(p_.cache->tempFile(QStringLiteral("enc")));
        sink.sealed = key->sealInto(sink.file.path(), plainSize);
        return;
    }
    sink.file.reset(p_.cache->tempFile(QStringLiteral("part")));
    sink.plain.setFileName(sink.file.path());
    if (!sink.plain.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError(QStringLiteral("Cannot open file: ") + sink.plain.errorString(), sink.plain.fileName());
}

std::optional<DriveCrypto> Transfers::keyForNewParts(const DriveIndex& index) const {
    // A drive known to be encrypted is sealed even before its settings reach
    // the local index; without the key nothing goes out at all.
    std::optional<DriveCrypto> key = p_.keyring->sealingKey(index);
    if (!index.crypto && p_.keyring->lockedSettings()) {
        key = p_.keyring->keyFor(*p_.keyring->lockedSettings());
        if (!key)
            DriveLockedException::raise();
    }
    return key;
}

QString Transfers::partCaption(const PendingUpload& record, std::int64_t number, std::int64_t count,
                               std::int64_t plainSize) {
    const QString n = QString::number(number), total = QString::number(count);
    const QString head = captionTag(record.id) + QStringLiteral("p=") + n + QLatin1Char('/') + total;
    if (record.enc)
        return head + QStringLiteral(";enc\n\n\U0001F512 Encrypted by Kelpbox\nPart ") + n + QStringLiteral(" of ") + total;
    const QString name = captionName(record.name);
    return head + QStringLiteral(";f=") + name + QStringLiteral("\n\n\U0001F4C1 Stored by Kelpbox\nFile: ") + name +
           QStringLiteral("\nPart ") + n + QStringLiteral(" of ") + total + QStringLiteral(" \u00B7 ") +
           formatBytes(plainSize);
}

QString Transfers::partDocumentName(const PendingUpload& record, std::int64_t number, std::int64_t count) {
    if (record.enc)
        return record.id + QStringLiteral(".part") + QString::number(number);
    if (count > 1)
        return record.name + QStringLiteral(".part") + QString::number(number);
    return record.name;
}

QCoro::Task<FileItem> Transfers::uploadFile(UploadSource source, std::optional<QString> folderId,
                                            ProgressCallback onProgress, std::optional<QString> resumeId,
                                            WaitCallback onWait) {
    auto self = shared_from_this();
    if (source.size <= 0)
        throw TelegramApiException::localCheck(QString::fromUtf8("Empty files can't be stored."));
    const auto newRecord = [&](bool sealed) {
        PendingUpload made;
        made.id = p_.newId();
        made.name = source.name;
        made.size = source.size;
        made.folderId = folderId;
        made.partSize = p_.backend->partSize();
        made.enc = sealed;
        made.started = p_.clock->now();
        made.source = source.path;
        made.sourceModified = modifiedTime(source.path);
        return made;
    };
    LocalDriveState state = co_await p_.state->ensureLoaded();
    // A device that never held the drive's index (its first read failed, say)
    // cannot tell a sealed drive from a plain one: it reads the index first,
    // tried again as a part is. Should the chat stay out of reach, the upload
    // is kept, paused, and goes out once a read has told how its parts go.
    if (state.knowsNoDrive() && !state.index.crypto && !p_.keyring->lockedSettings() && p_.readPinned) {
        std::exception_ptr unread;
        try {
            co_await withRetry<void>(*p_.sleeper, p_.readPinned, {}, p_.state->disposal());
        } catch (...) {
            unread = std::current_exception();
        }
        if (unread) {
            if (!resumeId)
                co_await savePending(newRecord(false));
            std::rethrow_exception(unread);
        }
        state = co_await p_.state->ensureLoaded();
    }
    std::optional<DriveCrypto> key = keyForNewParts(state.index);

    PendingUpload record;
    bool resumed = false;
    bool sealedSince = false;
    if (!resumeId) {
        record = newRecord(key.has_value());
    } else {
        const auto it = std::find_if(state.pendingUploads.begin(), state.pendingUploads.end(),
                                     [&](const PendingUpload& u) { return u.id == *resumeId; });
        if (it == state.pendingUploads.end())
            throw StateError(QString::fromUtf8("Upload not found"));
        if (it->name != source.name || it->size != source.size)
            throw TelegramApiException::localCheck(
                QString::fromUtf8("That's a different file. Pick the same file to resume."));
        record = *it;
        resumed = record.sentAfter || record.lookedUpTo;
        if (record.enc && !key)
            DriveLockedException::raise();
        // Begun in the clear on a drive sealed since: it starts over sealed.
        sealedSince = !record.enc && key;
        if (!record.enc && !sealedSince)
            key.reset();
    }
    if (runningUploads_.contains(record.id))
        throw StateError(QString::fromUtf8("This upload is already running."));
    // The file read now, which may be another copy picked to resume with:
    // a later resume checks it against this.
    record.source = source.path;
    record.sourceModified = modifiedTime(source.path);

    runningUploads_.insert(record.id);
    std::exception_ptr failure;
    FileItem item;
    try {
        auto upload = std::make_shared<Upload>(Upload{record, key, resumed, std::move(onWait)});
        // Every message this upload sends from here on is after this one:
        // should an answer never come, its message is found from here.
        if (!upload->record.sentAfter) {
            // A paused upload's earlier send may have been stored after the look that settled it.
            upload->record.sentAfter =
                upload->record.lookedUpTo.value_or(p_.state->current()->highestKnownMessageId());
            co_await savePending(upload->record);
        }
        if (sealedSince)
            co_await startOverSealed(upload);
        // Parts stored before their hashes were kept cannot be checked against the source: they go again.
        if (upload->record.partHashes.size() < upload->record.parts.size())
            co_await dropStoredParts(upload, upload->record.partHashes.size());
        // A stored part that differs from the source is dropped with every part after it, and the source read again.
        std::optional<FileItem> done;
        while (!done)
            done = co_await runUpload(upload, source, onProgress);
        item = *done;
    } catch (...) {
        failure = std::current_exception();
    }
    runningUploads_.remove(record.id);
    if (failure)
        std::rethrow_exception(failure);
    co_return item;
}

QCoro::Task<> Transfers::savePending(PendingUpload record, QList<std::int64_t> dropped) {
    auto self = shared_from_this();
    std::function<QCoro::Task<>()> job = [self, record, dropped] { return self->savePendingJob(record, dropped); };
    co_await p_.state->serialized<void>(std::move(job));
}

QCoro::Task<> Transfers::savePendingJob(PendingUpload record, QList<std::int64_t> dropped) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await p_.state->forJob();
    LocalDriveState next = edits::withUploadRecord(state, record, dropped);
    co_await p_.state->save(std::move(next));
}

QCoro::Task<> Transfers::dropStoredParts(std::shared_ptr<Upload> upload, qsizetype from) {
    auto self = shared_from_this();
    PendingUpload& record = upload->record;
    QList<std::int64_t> dropped;
    for (qsizetype i = from; i < record.parts.size(); ++i)
        dropped.append(record.parts[i].messageId);
    record.parts.resize(from);
    record.partHashes.resize(std::min(from, record.partHashes.size()));
    co_await savePending(record, dropped);
}

QCoro::Task<> Transfers::startOverSealed(std::shared_ptr<Upload> upload) {
    auto self = shared_from_this();
    // The plain parts go: no index ever held them, as the file is recorded only once complete.
    PendingUpload& record = upload->record;
    QList<std::int64_t> plain;
    for (const StoredPart& part : record.parts)
        plain.append(part.messageId);
    if (record.thumb)
        plain.append(record.thumb->messageId);
    record.parts.clear();
    record.partHashes.clear();
    record.thumb.reset();
    record.enc = true;
    co_await savePending(record, plain);
}

QCoro::Task<std::optional<FileItem>> Transfers::runUpload(std::shared_ptr<Upload> upload, UploadSource source,
                                                          ProgressCallback onProgress) {
    auto self = shared_from_this();
    const PendingUpload record = upload->record;
    const std::optional<DriveCrypto>& key = upload->key;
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

    if (disposed())
        throw StateError(QString::fromUtf8("The drive is closed."));
    const QString cachePath = p_.cache->fileFor(record.id, record.name);
    QDir().mkpath(QFileInfo(cachePath).absolutePath());
    TemporaryFile copyGuard(cachePath + QStringLiteral(".partial"));
    QFile copy(copyGuard.path());
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError(QStringLiteral("Cannot open file: ") + copy.errorString(), copy.fileName());

    PartSink sink;
    PartHash hash;
    QByteArray partHash; // of the part that has just ended
    std::int64_t partIndex = 0; // counted from 0
    std::int64_t partBytes = 0;
    std::int64_t read = 0;
    bool longer = false;
    bool differs = false;

    // A plain file of one part is that part: the cache copy is sent as it is, with no second file.
    const bool copyIsPart = count == 1 && !record.enc;
    // Sends the part in `path`, records it and saves the record before the source is read on.
    auto sendCurrent = [&](QString path) -> QCoro::Task<> {
        sink.finish();
        const std::int64_t plainSize = std::min(partSize, size - partIndex * partSize);
        const StoredPart stored = co_await sendPart(upload, path, plainSize, partIndex + 1, count, uploaded, onProgress);
        sink.file.reset();
        uploaded += stored.size;
        upload->record.parts.append(stored);
        upload->record.partHashes.append(partHash);
        co_await savePending(upload->record);
    };
    // At the end of each part: a stored one must hold the bytes just read, a new one goes out.
    auto endPart = [&]() -> QCoro::Task<bool> {
        partHash = hash.take();
        if (partIndex < alreadyStored)
            co_return partHash == record.partHashes.value(partIndex);
        if (sink.isOpen())
            co_await sendCurrent(sink.file.path());
        co_return true;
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
        for (qsizetype offset = 0; offset < chunk.size();) {
            const qsizetype take = qsizetype(std::min<std::int64_t>(partSize - partBytes, chunk.size() - offset));
            if (partIndex >= alreadyStored && !copyIsPart) {
                if (!sink.isOpen())
                    openSink(sink, key, std::min(partSize, size - partIndex * partSize));
                sink.write(chunk.constData() + offset, take);
            }
            hash.add(chunk.constData() + offset, take);
            partBytes += take;
            offset += take;
            // The part that ends the file waits for the end of the source: only then is the size known to hold.
            if (partBytes == partSize && chunkStart + offset < size) {
                if (!co_await endPart()) {
                    differs = true;
                    break;
                }
                ++partIndex;
                partBytes = 0;
            }
        }
        if (longer || differs)
            break;
        // Reading and sealing a part runs long: the event loop gets its turns.
        if (chunks % kChunksPerTurn == 0)
            co_await YieldToEventLoop();
        co_await ++it;
    }
    if (longer || (!differs && read != size))
        throw TelegramApiException::localCheck(QString::fromUtf8("The file changed while uploading. Try again."));
    if (!differs && partBytes > 0)
        differs = !co_await endPart();
    if (differs) {
        qInfo().noquote() << "Upload" << record.id << "part" << partIndex + 1 << "differs from the source; sent again";
        co_await dropStoredParts(upload, partIndex);
        co_return std::nullopt;
    }
    copy.close();
    if (copyIsPart && alreadyStored == 0)
        co_await sendCurrent(copyGuard.path());

    if (disposed())
        throw StateError(QString::fromUtf8("The drive is closed."));
    // Sealed while it ran (a sync brought another device's settings): the
    // plain parts go and it starts over sealed, or stays paused without the key.
    if (!record.enc) {
        if (std::optional<DriveCrypto> sealing = keyForNewParts(p_.state->current()->index)) {
            upload->key = std::move(sealing);
            co_await startOverSealed(upload);
            co_return std::nullopt;
        }
    }
    copyGuard.release();
    p_.cache->place(copy.fileName(), cachePath);
    if (upload->record.parts.size() != count)
        throw TelegramApiException::localCheck(QString::fromUtf8("The file changed while uploading. Try again."));

    std::optional<StoredPart> thumb = upload->record.thumb;
    if (!thumb && Thumbnailer::canThumbnail(record.name, size))
        thumb = co_await uploadThumbnail(upload, cachePath);

    StoredFile file;
    file.id = record.id;
    file.name = record.name;
    file.folderId = record.folderId;
    file.size = size;
    file.modified = p_.clock->now();
    file.parts = upload->record.parts;
    file.enc = record.enc;
    file.thumb = thumb;
    // A send whose answer never came may have left a message: looked for once the upload is recorded.
    std::optional<StrayHunt> hunt;
    if (upload->answerLost)
        hunt = edits::partHunt(record.id, *upload->record.sentAfter, *p_.clock);
    std::function<QCoro::Task<>()> finish = [self, file, hunt] { return self->finishUploadJob(file, hunt); };
    co_await p_.state->serialized<void>(std::move(finish));
    if (p_.requestSync)
        p_.requestSync();
    report(1.0);
    co_return file.toFileItem();
}

QCoro::Task<StoredPart> Transfers::sendPart(std::shared_ptr<Upload> upload, QString storedPath,
                                            std::int64_t plainSize, std::int64_t number, std::int64_t count,
                                            std::int64_t uploadedBefore, ProgressCallback onProgress) {
    auto self = shared_from_this();
    const std::int64_t size = upload->record.size;
    ProgressCallback partProgress = [onProgress, uploadedBefore, plainSize, size](double fraction) {
        if (onProgress)
            onProgress(std::clamp((double(uploadedBefore) + fraction * double(plainSize)) / double(size), 0.0, 1.0));
    };
    const QString caption = partCaption(upload->record, number, count, plainSize);
    const QString name = partDocumentName(upload->record, number, count);
    std::shared_ptr<StorageBackend> backend = p_.backend;
    std::function<QCoro::Task<StoredPart>()> send = [backend, storedPath, caption, name, partProgress, upload] {
        return sendNoting(backend, upload, storedPath, caption, name, partProgress);
    };
    StoredPart stored = co_await withRetry(*p_.sleeper, std::move(send), upload->onWait, p_.state->disposal());
    stored.size = plainSize;
    stored.isPhoto = false;
    stored.sizeType.reset();
    co_return stored;
}

QCoro::Task<std::optional<StoredPart>> Transfers::uploadThumbnail(std::shared_ptr<Upload> upload, QString cachedCopy) {
    auto self = shared_from_this();
    const PendingUpload& record = upload->record;
    try {
        const std::optional<QByteArray> image = co_await Thumbnailer::fromFile(cachedCopy);
        if (!image || disposed())
            co_return std::nullopt;
        {
            // Shown at once from the cache, whatever becomes of the stored one.
            TemporaryFile shown(p_.cache->tempFile(QStringLiteral("thumb")));
            QFile out(shown.path());
            if (out.open(QIODevice::WriteOnly) && out.write(*image) == image->size()) {
                out.close();
                shown.release();
                try {
                    p_.cache->place(out.fileName(), p_.cache->thumbnailFor(record.id));
                } catch (const std::exception& e) {
                    qWarning().noquote() << "Thumbnail not kept on this device:" << errorText(e);
                }
            }
        }

        QByteArray stored = *image;
        if (record.enc) {
            if (!upload->key)
                co_return std::nullopt;
            const DriveCrypto key = *upload->key;
            stored = co_await key.encryptBytes(*image);
        }
        TemporaryFile temporary(p_.cache->tempFile(QStringLiteral("thumb")));
        QFile file(temporary.path());
        if (!file.open(QIODevice::WriteOnly) || file.write(stored) != stored.size())
            co_return std::nullopt;
        file.close();
        std::shared_ptr<StorageBackend> backend = p_.backend;
        const QString path = temporary.path();
        const QString caption = captionTag(record.id) + QStringLiteral("thumb");
        const QString name = record.id + QStringLiteral(".thumb");
        std::function<QCoro::Task<StoredPart>()> send = [backend, upload, path, caption, name] {
            return sendNoting(backend, upload, path, caption, name, ProgressCallback());
        };
        // Not worth a wait of its own: a thumbnail Telegram asks to wait for is left out.
        StoredPart part = co_await withRetry(*p_.sleeper, std::move(send));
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

QCoro::Task<> Transfers::finishUploadJob(StoredFile file, std::optional<StrayHunt> hunt) {
    auto self = shared_from_this();
    // Dropping the record and recording the file in one save: a crash leaves
    // either the paused upload or the file, never neither.
    const LocalDriveState state = co_await p_.state->forJob();
    LocalDriveState next = edits::withFinishedUpload(state, file, hunt, *p_.clock);
    co_await p_.state->save(std::move(next));
    if (p_.markPending)
        p_.markPending();
}

QCoro::Task<QList<PausedUpload>> Transfers::pausedUploads() {
    auto self = shared_from_this();
    const LocalDriveState state = co_await p_.state->ensureLoaded();
    QList<PausedUpload> out;
    for (const PendingUpload& u : state.pendingUploads)
        if (!runningUploads_.contains(u.id))
            out.append(PausedUpload{u.id, u.name, u.size, u.folderId, u.uploadedBytes()});
    co_return out;
}

QCoro::Task<std::optional<UploadSource>> Transfers::resumableSource(QString uploadId) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await p_.state->ensureLoaded();
    for (const PendingUpload& u : state.pendingUploads) {
        if (u.id != uploadId)
            continue;
        if (!u.source)
            co_return std::nullopt;
        // Written since it was read: maybe no longer the bytes that are
        // stored. A record older than the times goes by its size alone, as
        // its parts have no hashes and are all sent again.
        const QFileInfo info(*u.source);
        if (!info.isFile() || info.size() != u.size)
            co_return std::nullopt;
        if (u.sourceModified && info.lastModified().toMSecsSinceEpoch() != *u.sourceModified)
            co_return std::nullopt;
        co_return UploadSource::fromFile(*u.source, u.name);
    }
    co_return std::nullopt;
}

QCoro::Task<> Transfers::discardPausedUpload(QString uploadId) {
    auto self = shared_from_this();
    std::function<QCoro::Task<>()> job = [self, uploadId]() -> QCoro::Task<> { return self->discardJob(uploadId); };
    co_await p_.state->serialized<void>(std::move(job));
    if (p_.requestSync)
        p_.requestSync();
}

QCoro::Task<> Transfers::discardJob(QString uploadId) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await p_.state->forJob();
    // A running upload is not paused: its next part save would bring the record back.
    if (runningUploads_.contains(uploadId))
        co_return;
    LocalDriveState next = edits::withoutUpload(state, uploadId, *p_.clock);
    if (next.pendingUploads.size() == state.pendingUploads.size())
        co_return;
    co_await p_.state->save(std::move(next));
    if (!disposed())
        co_await p_.cache->remove(uploadId);
}

} // namespace kelpbox
