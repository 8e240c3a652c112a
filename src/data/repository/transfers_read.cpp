// Reading stored files back: whole downloads joined into the cache, byte
// ranges streamed for playback, and thumbnails. What the cache holds is used
// first; concurrent callers share one transfer.

#include "data/repository/transfers.h"

#include "data/repository/transfer_retry.h"

#include "base/errors.h"
#include "models/telegram_exceptions.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace kelpbox {

namespace {

// Upper bound of one request when a plain part is streamed: 1 << 20 is 1,048,576 bytes, so a range
// of 2,500,000 bytes takes at least three requests.
constexpr std::int64_t kRangeRequestBytes = 1 << 20;

// Moves `from` onto `to`, replacing what is there.
void moveInto(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::rename refuses to overwrite an existing file, so the old target has to go first.
    QFile::remove(to);
    if (!QFile::rename(from, to)) {
        // The source is deleted on failure too, so callers have no temporary file left to clean up
        // after a throw.
        QFile::remove(from);
        throw FileSystemError(QStringLiteral("Cannot rename file"), to);
    }
}

// Appends the whole of `path` to `out`; gives the bytes copied.
std::int64_t appendFile(QFile& out, const QString& path) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot open file"), path);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    std::int64_t total = 0;
    // A read error (-1) ends the loop just as the end of the file (0) does. It shows only as a
    // short total, which download compares with the size in the index.
    for (qint64 n; (n = in.read(buffer.data(), buffer.size())) > 0;) {
        if (out.write(buffer.constData(), n) != n)
            throw FileSystemError(QStringLiteral("Cannot write file: ") + out.errorString(), out.fileName());
        total += n;
    }
    return total;
}

QString fileNotFound() { return QStringLiteral("File not found"); }

// Joins the transfer in flight under `key`, or starts it; the entry goes once
// the transfer has ended, and its failure reaches every caller that waited.
template <typename T>
QCoro::Task<T> joinInFlight(QHash<QString, SharedFuture<T>>& inFlight, QString key,
                            std::function<QCoro::Task<T>()> start) {
    // An unknown key gives a default, invalid future, which is the sign to start. Nothing is
    // awaited between this lookup and the insert, so a caller arriving during the wait finds the
    // entry. The map belongs to the Transfers object, hence callers hold `self` across the wait.
    SharedFuture<T> running = inFlight.value(key);
    if (!running.isValid()) {
        running = SharedFuture<T>::fromTask(start());
        inFlight.insert(key, running);
    }
    // The failure is kept aside so that the entry is removed on both paths before it is rethrown.
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        value.emplace(co_await running);
    } catch (...) {
        failure = std::current_exception();
    }
    // Several waiters resume one after another. By the time a later one gets here, the entry may
    // be gone or replaced by a newer transfer under the same key; that one is not done yet and
    // must stay.
    if (inFlight.value(key).isDone())
        inFlight.remove(key);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*value);
}

} // namespace

// Gives the path of a temporary file with the part's opened bytes, which the caller owns and must
// move or delete. On failure both temporaries, the stored copy and the opened one, are removed
// here before the exception leaves.
QCoro::Task<QString> Transfers::fetchPart(StoredFile file, StoredPart part, ProgressCallback onProgress,
                                          WaitCallback onWait) {
    auto self = shared_from_this();
    const QString stored = p_.cache->tempFile(QStringLiteral("dl"));
    std::shared_ptr<StorageBackend> backend = p_.backend;
    // Captures copies, so the request can be issued again for each try; every try writes to the
    // same temporary path.
    std::function<QCoro::Task<>()> fetch = [backend, part, stored, onProgress] {
        return backend->downloadPart(part, stored, onProgress);
    };
    std::exception_ptr failure;
    try {
        co_await withRetry(*p_.sleeper, std::move(fetch), std::move(onWait), p_.state->disposal());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QFile::remove(stored);
        std::rethrow_exception(failure);
    }
    // On a plain file the stored bytes are the content, so the downloaded file goes to the caller
    // as it is.
    if (!file.enc)
        co_return stored;
    // The drive's own key first; a part sealed by another of its keys opens with that one.
    const DriveIndex index = p_.state->current()->index;
    const QList<DriveCrypto> keys = p_.keyring->openingKeys(index);
    const QString plain = p_.cache->tempFile(QStringLiteral("plain"));
    // Starts out as "locked", so that an empty key list, which skips the loop, still ends in an
    // exception.
    failure = DriveLockedException::ptr();
    for (const DriveCrypto& key : keys) {
        try {
            co_await key.decryptFile(stored, plain);
            failure = nullptr;
            break;
        } catch (const DriveCryptoException&) {
            // A key that does not fit only moves the loop to the next key. Any other error, such
            // as a failed write, ends it, since another key would not help.
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
            break;
        }
    }
    // Only now can the sealed copy go: every key tried above reads it from the start.
    QFile::remove(stored);
    if (failure) {
        QFile::remove(plain);
        if (!p_.keyring->missing(index).isEmpty())
            DriveLockedException::raise(); // sealed, most likely, by a key this device has yet to unlock
        std::rethrow_exception(failure);
    }
    co_return plain;
}

QCoro::Task<QString> Transfers::downloadFile(QString id, ProgressCallback onProgress, WaitCallback onWait) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await p_.state->ensureLoaded();
    const std::optional<StoredFile> file = state.index.file(id);
    if (!file)
        throw StateError(fileNotFound());
    if (const auto cached = p_.cache->existing(id, file->name)) {
        p_.cache->touch(*cached);
        // No transfer runs for a cached file, so completion is reported here or not at all.
        if (onProgress)
            onProgress(1.0);
        co_return *cached;
    }
    // Checked after the cache, so a sealed file that is already cached can be had without any key.
    if (file->enc && !p_.keyring->holdsAnyKey())
        DriveLockedException::raise();
    const StoredFile stored = *file;
    // Runs only if no download of this id is in flight. A caller that joins one gets its result,
    // but its own callbacks are dropped with the unused function; progress goes to the caller that
    // started it.
    std::function<QCoro::Task<QString>()> start = [self, stored, onProgress, onWait] {
        return self->download(stored, onProgress, onWait);
    };
    co_return co_await joinInFlight(downloads_, id, std::move(start));
}

QCoro::Task<QString> Transfers::download(StoredFile file, ProgressCallback onProgress, WaitCallback onWait) {
    auto self = shared_from_this();
    const QString target = p_.cache->fileFor(file.id, file.name);
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Written under a temporary name: a partial download never sits at the final path.
    const QString joining = target + QStringLiteral(".download");
    QFile out(joining);
    // The temporary name is fixed per file, so Truncate discards what a broken run left. Two runs
    // for one file would write over each other; downloadFile prevents that by sharing one per id.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError(QStringLiteral("Cannot open file: ") + out.errorString(), joining);
    std::exception_ptr failure;
    try {
        std::int64_t done = 0;
        // Parts are joined strictly in index order. A file without parts skips the loop and ends
        // up as an empty file.
        for (int i = 0; i < file.parts.size(); ++i) {
            const StoredPart part = file.parts[i];
            const QString cachedPart = p_.cache->partFor(file.id, i);
            std::int64_t written = 0;
            // A part that range reads already put in the cache is copied, not moved, so it stays
            // available to them. It reports no progress itself; the next fetched part's reports
            // include it through `done`.
            if (QFileInfo::exists(cachedPart)) {
                written = appendFile(out, cachedPart);
            } else {
                const std::int64_t size = file.size;
                // Turns a part's fraction into the file's. With size 100, 40 bytes done and a part
                // of 30 half fetched, it reports (40 + 15) / 100 = 0.55. `done` is captured by
                // value, as it stood when this part began.
                ProgressCallback partProgress = [onProgress, done, part, size](double fraction) {
                    if (onProgress && size > 0)
                        onProgress(std::clamp((double(done) + fraction * double(part.size)) / double(size), 0.0, 1.0));
                };
                const QString fetched = co_await fetchPart(file, part, partProgress, onWait);
                if (out.size() == 0) {
                    // Nothing joined yet: the fetched part becomes the start of the file, uncopied.
                    out.close();
                    // moveInto deletes the still empty joining file, so `out` was closed first;
                    // reopening with Append puts later parts behind this one.
                    moveInto(fetched, joining);
                    if (!out.open(QIODevice::Append))
                        throw FileSystemError(QStringLiteral("Cannot open file: ") + out.errorString(), joining);
                    // Nothing came before this part, so the size of the whole file is the size of
                    // the part.
                    written = out.size();
                } else {
                    try {
                        written = appendFile(out, fetched);
                    } catch (...) {
                        // The outer handler knows only the joining file, so the fetched temporary
                        // must be removed here.
                        QFile::remove(fetched);
                        throw;
                    }
                    QFile::remove(fetched);
                }
            }
            // A part that opens to another length than the index says is not this file's.
            if (written != part.size)
                throw FormatError(QStringLiteral("A stored part of this file has the wrong length."));
            done += part.size;
        }
        out.close();
        // The drive may have been closed during the awaits above. Checking just before the move
        // keeps the file out of its final cache path; the handler below then removes the joined
        // copy.
        if (disposed())
            throw StateError(QStringLiteral("The drive is closed."));
        moveInto(joining, target);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        out.close();
        QFile::remove(joining);
        std::rethrow_exception(failure);
    }
    co_return target;
}

ByteStream Transfers::readRange(QString id, std::int64_t start, std::int64_t end) {
    // The shared pointer is passed as a parameter, which the coroutine frame keeps, so the object
    // lives as long as the stream does.
    return rangeStream(shared_from_this(), std::move(id), start, end);
}

ByteStream Transfers::rangeStream(std::shared_ptr<Transfers> self, QString id,
                                               std::int64_t start, std::int64_t end) {
    const LocalDriveState state = co_await self->p_.state->ensureLoaded();
    const std::optional<StoredFile> file = state.index.file(id);
    if (!file)
        throw StateError(fileNotFound());
    // `end` is exclusive. On a file of 100 bytes, 90 to 150 becomes 90 to 100, while 100 to 120
    // gives an empty stream and no error.
    end = std::min(end, file->size);
    start = std::max<std::int64_t>(start, 0);
    if (start >= end)
        co_return;
    if (const auto cached = self->p_.cache->existing(id, file->name)) {
        ByteStream whole = readFileRange(*cached, start, end);
        auto it = co_await whole.begin();
        while (it != whole.end()) {
            co_yield *it;
            co_await ++it;
        }
        co_return;
    }
    // Each part is asked for offsets relative to its own start. With three parts of 10 bytes and
    // the range 5 to 25, the first serves 5 to 10, the second 0 to 10 and the third 0 to 5.
    std::int64_t offset = 0;
    for (int i = 0; i < file->parts.size(); ++i) {
        const std::int64_t partEnd = offset + file->parts[i].size;
        if (partEnd > start && offset < end) {
            ByteStream share =
                partRangeStream(self, *file, i, std::max(start, offset) - offset, std::min(end, partEnd) - offset);
            auto it = co_await share.begin();
            while (it != share.end()) {
                co_yield *it;
                co_await ++it;
            }
        }
        if (partEnd >= end)
            break;
        offset = partEnd;
    }
}

ByteStream Transfers::partRangeStream(std::shared_ptr<Transfers> self, StoredFile file,
                                                   int index, std::int64_t from, std::int64_t to) {
    const StoredPart part = file.parts[index];
    QString cachedPart = self->p_.cache->partFor(file.id, index);
    // Such parts are fetched whole into the cache once, and the range is then read from that file.
    const bool wholeOnly = !self->p_.backend->supportsRangeReads() || part.isPhoto || part.sizeType;
    if (!QFileInfo::exists(cachedPart) && wholeOnly)
        cachedPart = co_await self->wholePart(file, index);
    // Looked up again because wholePart may just have put it there. Cached parts were opened by
    // fetchPart, so the plain offsets fit them even when the file is sealed.
    if (QFileInfo::exists(cachedPart)) {
        ByteStream cached = readFileRange(cachedPart, from, to);
        auto it = co_await cached.begin();
        while (it != cached.end()) {
            co_yield *it;
            co_await ++it;
        }
        co_return;
    }
    std::shared_ptr<StorageBackend> backend = self->p_.backend;
    Sleeper* sleeper = self->p_.sleeper;
    if (!file.enc) {
        for (std::int64_t position = from; position < to;) {
            const std::int64_t stop = std::min(position + kRangeRequestBytes, to);
            std::function<QCoro::Task<QByteArray>()> request = [backend, part, position, stop] {
                return backend->readRange(part, position, stop);
            };
            QByteArray bytes = co_await withRetry(*sleeper, std::move(request));
            // An empty answer would leave `position` where it is and repeat the same request
            // forever.
            if (bytes.isEmpty())
                throw FormatError(QStringLiteral("A stored part of this file is shorter than the index says."));
            // Advances by what arrived, not by what was asked, so a short answer is continued by
            // the next request.
            position += bytes.size();
            co_yield bytes;
        }
        co_return;
    }
    // Here `s` and `e` are positions in the sealed bytes, chosen by decryptRange, unlike the plain
    // `from` and `to`. Each read is retried by itself, so a failure does not restart the range.
    ContainerReader reader = [backend, part, sleeper](std::int64_t s, std::int64_t e) -> QCoro::Task<QByteArray> {
        std::function<QCoro::Task<QByteArray>()> request = [backend, part, s, e] { return backend->readRange(part, s, e); };
        return withRetry(*sleeper, std::move(request));
    };
    const DriveCrypto key = co_await self->keyForPart(file, index);
    ByteStream opened = key.decryptRange(from, to, part.size, reader);
    auto it = co_await opened.begin();
    while (it != opened.end()) {
        co_yield *it;
        co_await ++it;
    }
}

QCoro::Task<DriveCrypto> Transfers::keyForPart(StoredFile file, int index) {
    auto self = shared_from_this();
    const DriveIndex drive = p_.state->current()->index;
    const QList<DriveCrypto> keys = p_.keyring->openingKeys(drive);
    if (keys.isEmpty())
        DriveLockedException::raise();
    const QString name = file.id + QLatin1Char('#') + QString::number(index);
    // A single key is returned untested; if it does not fit, that shows only when the caller
    // decrypts.
    if (keys.size() == 1)
        co_return keys.first();
    if (const auto known = partKeys_.find(name); known != partKeys_.end())
        co_return *known;
    // Several keys: the one that opens the first segment is the part's.
    const StoredPart part = file.parts[index];
    std::shared_ptr<StorageBackend> backend = p_.backend;
    Sleeper* sleeper = p_.sleeper;
    ContainerReader reader = [backend, part, sleeper](std::int64_t s, std::int64_t e) -> QCoro::Task<QByteArray> {
        std::function<QCoro::Task<QByteArray>()> request = [backend, part, s, e] { return backend->readRange(part, s, e); };
        return withRetry(*sleeper, std::move(request));
    };
    for (const DriveCrypto& key : keys) {
        bool opens = true;
        try {
            // One plain byte is enough to test a key; an empty part is tested with the range 0 to
            // 0. The stream has to be drained, as decryption happens while it is read.
            ByteStream first = key.decryptRange(0, std::min<std::int64_t>(1, part.size), part.size, reader);
            auto it = co_await first.begin();
            while (it != first.end())
                co_await ++it;
        } catch (const DriveCryptoException&) {
            // Only a decryption failure rules a key out. A failed read leaves the method instead,
            // so no key is wrongly rejected or remembered.
            opens = false;
        }
        if (opens) {
            // Remembered so that later ranges of this part skip the trial reads.
            partKeys_.insert(name, key);
            co_return key;
        }
    }
    // While some of the drive's keys are missing here, one of them may be the right one, so this
    // counts as locked rather than as damaged data.
    if (!p_.keyring->missing(drive).isEmpty())
        DriveLockedException::raise();
    throw DriveCryptoException(QStringLiteral("Decryption failed: wrong key or damaged data."));
}

QCoro::Task<QString> Transfers::wholePart(StoredFile file, int index) {
    auto self = shared_from_this();
    const QString key = file.id + QLatin1Char('#') + QString::number(index);
    std::function<QCoro::Task<QString>()> start = [self, file, index] { return self->fetchWholePart(file, index); };
    // Overlapping range reads of one part wait for the same fetch instead of each loading the
    // whole part.
    co_return co_await joinInFlight(partFetches_, key, std::move(start));
}

QCoro::Task<QString> Transfers::fetchWholePart(StoredFile file, int index) {
    auto self = shared_from_this();
    const QString fetched = co_await fetchPart(file, file.parts[index], ProgressCallback());
    // The fetched file is a temporary owned by this method, so it must be deleted when the drive
    // was closed during the wait.
    if (disposed()) {
        QFile::remove(fetched);
        throw StateError(QStringLiteral("The drive is closed."));
    }
    // The same path that partRangeStream and download look up, so both reuse the part from now on.
    const QString target = p_.cache->partFor(file.id, index);
    moveInto(fetched, target);
    co_return target;
}

QCoro::Task<std::optional<QString>> Transfers::thumbnail(QString id) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await p_.state->ensureLoaded();
    const std::optional<StoredFile> file = state.index.file(id);
    // Having no thumbnail is an ordinary answer, not an error. The id is checked before it is used
    // to look up a cache path.
    if (!file || !file->thumb || !FileCache::isSafeId(id))
        co_return std::nullopt;
    const QString shown = p_.cache->thumbnailFor(id);
    if (QFileInfo::exists(shown))
        co_return shown;
    // Unlike downloadFile, a locked drive gives no exception here, only no thumbnail; one already
    // cached was returned above.
    if (file->enc && !p_.keyring->holdsAnyKey())
        co_return std::nullopt;
    const StoredFile stored = *file;
    std::function<QCoro::Task<std::optional<QString>>()> start = [self, stored] { return self->fetchThumbnail(stored); };
    co_return co_await joinInFlight(thumbnailFetches_, id, std::move(start));
}

QCoro::Task<std::optional<QString>> Transfers::fetchThumbnail(StoredFile file) {
    auto self = shared_from_this();
    try {
        // A thumbnail is stored like a part, so fetchPart brings the same retries and key trials.
        const QString fetched = co_await fetchPart(file, *file.thumb, ProgressCallback());
        if (disposed()) {
            QFile::remove(fetched);
            co_return std::nullopt;
        }
        const QString target = p_.cache->thumbnailFor(file.id);
        moveInto(fetched, target);
        co_return target;
    } catch (const std::exception& e) {
        // No thumbnail now; a later call tries again.
        qWarning().noquote() << "Thumbnail not fetched:" << errorText(e);
    }
    co_return std::nullopt;
}

} // namespace kelpbox
