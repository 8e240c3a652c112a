/*
 * Lays out cached data under one root: copies and parts in a directory per file id, thumbnails in
 * one flat directory, temporary files in another. Ids are checked and display names rewritten
 * before they become paths, and `place` moves a finished file to such a path. Sizes come from one
 * walk of the disk, held in `tally_`; `place`, `remove`, `trim` and `clear` then adjust it. A
 * deletion that fails part way drops the tally, so the next size query measures again.
 */
#include "data/local/file_cache.h"

#include "base/errors.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <vector>

namespace kelpbox {

namespace {

// The areas `trim` and `clear` may empty and that count as copies in the tally. Thumbnails and
// temporary files lie outside them, so both survive those two calls.
constexpr const char* kClearable[] = {"files", "parts"};

// Room for the cache-side name plus a ".partial" or ".download" suffix
// within the 255-unit component limit of common file systems.
constexpr int kMaxNameBytes = 200;
// Counts the dot. A longer tail is not kept as an extension but cut along with the stem.
constexpr int kMaxExtensionBytes = 32;
constexpr int kMaxIdLength = 200;

// Expects the part of a name before its first dot, or a whole id.
bool isDeviceName(QStringView base) {
    // Windows opens a device for these, whatever the extension.
    static const char* const fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    // Blanks before the extension do not hide a device: "NUL .txt" arrives here as "NUL " and must
    // still match.
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    for (const char* name : fixed)
        if (base.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    // The superscript digits one to three name the same ports as 1 to 3.
    const char16_t digit = base.size() == 4 ? base.at(3).unicode() : 0;
    // A base that is not four units long has digit 0, which fails every test here: "COM1" matches,
    // "COM10" does not.
    if ((digit >= '0' && digit <= '9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3) {
        const QStringView stem = base.first(3);
        return stem.compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0 ||
               stem.compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

// Both slashes are in the list, so a display name cannot add a directory level to a cache path.
bool isReserved(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F)
        return true;
    switch (u) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return true;
    default:
        return false;
    }
}

// Windows drops trailing dots and blanks when it creates a file, so a name that kept them would
// not match the file on disk.
void chopTrailingDotsAndBlanks(QString& s) {
    while (!s.isEmpty() && (s.endsWith(QLatin1Char('.')) || s.endsWith(QLatin1Char(' '))))
        s.chop(1);
}

// The longest prefix of `s` whose UTF-8 form fits `maxBytes`, never splitting a surrogate pair.
QString cutToUtf8Bytes(const QString& s, int maxBytes) {
    // Adds up the encoded size without encoding. For "aé€" and a limit of 5, the first two take 1
    // + 2 bytes, the third would make 6, so "aé" is returned.
    int bytes = 0;
    int i = 0;
    while (i < s.size()) {
        const char16_t u = s.at(i).unicode();
        int units = 1;
        int need;
        // A pair is 4 bytes and advances two units at once, which is what keeps it whole at the
        // cut. A surrogate without its partner falls through to 3 bytes.
        if (QChar::isHighSurrogate(u) && i + 1 < s.size() && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
            units = 2;
            need = 4;
        } else if (u < 0x80) {
            need = 1;
        } else if (u < 0x800) {
            need = 2;
        } else {
            need = 3;
        }
        if (bytes + need > maxBytes)
            break;
        bytes += need;
        i += units;
    }
    return s.left(i);
}

// A file still being written under its final name plus a suffix.
bool isPartial(const QString& name) {
    return name.endsWith(QLatin1String(".download")) || name.endsWith(QLatin1String(".partial"));
}

// The finished files below `path`.
std::int64_t treeBytes(const QString& path) {
    // Links are neither counted nor followed, and a path that does not exist yields 0.
    std::int64_t total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!isPartial(it.fileName()))
            total += it.fileInfo().size();
    }
    return total;
}

QStringList subdirectoriesOf(const QString& path) {
    return QDir(path).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                QDir::Name);
}

// Shared by every FileCache in the process. It restarts at 0 with each run, where the time in the
// name tells files apart.
std::atomic<std::uint64_t> tempCounter{0};

} // namespace

// Only the clock's address is kept, so the clock must outlive the cache.
FileCache::FileCache(DirectoryResolver cacheDirectory, const Clock& clock)
    : cacheDirectory_(std::move(cacheDirectory)), clock_(&clock) {}

QString FileCache::platformCacheDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

// Asks the resolver anew on each call. The result is absolute and clean, which the prefix
// comparisons in `ensureUnder` and `entryOf` depend on.
QString FileCache::root() const {
    const QString base = cacheDirectory_ ? cacheDirectory_() : QString();
    // An empty answer would put the cache at the file-system root.
    if (base.isEmpty())
        throw StateError(QStringLiteral("No cache directory on this device"));
    return QDir::cleanPath(QDir(base).absolutePath() + QStringLiteral("/kelpbox"));
}

QString FileCache::dir(const char* name) const { return root() + QLatin1Char('/') + QLatin1String(name); }

// Accepts ASCII letters, digits, '_' and '-' only. With no dot or slash allowed, an id is exactly
// one path component and can never be "..".
bool FileCache::isSafeId(QStringView id) {
    if (id.isEmpty() || id.size() > kMaxIdLength)
        return false;
    for (QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                        u == '-';
        if (!ok)
            return false;
    }
    // Letters and digits alone can still spell a device, such as "nul" or "COM1".
    return !isDeviceName(id);
}

// Turns any display name into a single component of at most 200 UTF-8 bytes: "a:b?.txt" becomes
// "a_b_.txt", and "..." becomes "_". Different names may give the same result, which is harmless
// between files because each id has its own directory.
QString FileCache::safeName(const QString& displayName) {
    QString s = displayName;
    for (QChar& c : s)
        if (isReserved(c))
            c = QLatin1Char('_');
    chopTrailingDotsAndBlanks(s);
    if (s.isEmpty())
        return QStringLiteral("_");

    // The first dot counts, not the last: "aux.tar.gz" has the base "aux" and becomes
    // "_aux.tar.gz".
    const int firstDot = s.indexOf(QLatin1Char('.'));
    if (isDeviceName(firstDot < 0 ? QStringView(s) : QStringView(s).first(firstDot)))
        s.prepend(QLatin1Char('_'));

    if (s.toUtf8().size() <= kMaxNameBytes)
        return s;

    // Too long: cut the stem and keep a reasonable extension.
    QString ext;
    const int lastDot = s.lastIndexOf(QLatin1Char('.'));
    // A dot in first place starts a hidden name, not an extension. With ".pdf" kept, 196 bytes
    // remain for the stem.
    if (lastDot > 0 && s.mid(lastDot).toUtf8().size() <= kMaxExtensionBytes)
        ext = s.mid(lastDot);
    QString stem = cutToUtf8Bytes(s.left(s.size() - ext.size()), kMaxNameBytes - int(ext.toUtf8().size()));
    // The cut can end right after a dot or blank inside the name, so the stem is trimmed again.
    chopTrailingDotsAndBlanks(stem);
    if (stem.isEmpty())
        stem = QStringLiteral("_");
    return stem + ext;
}

QString FileCache::idDir(const char* area, const QString& fileId) const {
    if (!isSafeId(fileId))
        throw ArgumentError(QStringLiteral("Not a valid file id for the cache"));
    const QString path = dir(area) + QLatin1Char('/') + fileId;
    ensureUnder(path);
    return path;
}

// Compares cleaned text, so ".." is resolved first and the path need not exist. The slash in
// `base` shuts out a sibling such as "kelpbox2" and also the root itself, whose clean form ends
// without one.
void FileCache::ensureUnder(const QString& path) const {
    const QString base = root() + QLatin1Char('/');
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(base) || clean.size() <= base.size())
        throw ArgumentError(QStringLiteral("Path outside the cache"));
}

// Only computes the path; neither the file nor its directory is created.
QString FileCache::fileFor(const QString& fileId, const QString& name) const {
    const QString path = idDir("files", fileId) + QLatin1Char('/') + safeName(name);
    ensureUnder(path);
    return path;
}

std::optional<QString> FileCache::existing(const QString& fileId, const QString& name) const {
    // `fileFor` would throw for such an id; a lookup answers that there is no copy instead.
    if (!isSafeId(fileId))
        return std::nullopt; // nothing can have been stored under it
    const QString path = fileFor(fileId, name);
    if (QFileInfo(path).isFile())
        return path;
    return std::nullopt;
}

QString FileCache::partFor(const QString& fileId, int partIndex) const {
    if (partIndex < 0)
        throw ArgumentError(QStringLiteral("Part index must not be negative"));
    return idDir("parts", fileId) + QLatin1Char('/') + QString::number(partIndex);
}

QString FileCache::thumbnailFor(const QString& fileId) const {
    // Thumbnails have no directory per id, so the check that `idDir` makes for the other areas is
    // repeated here.
    if (!isSafeId(fileId))
        throw ArgumentError(QStringLiteral("Not a valid file id for the cache"));
    const QString path = dir("thumbs") + QLatin1Char('/') + fileId + QStringLiteral(".jpg");
    ensureUnder(path);
    return path;
}

// Creates the directory but not the file. The name reads time, counter, tag, and files here never
// enter the tally.
QString FileCache::tempFile(const QString& tag) const {
    if (!isSafeId(tag))
        throw ArgumentError(QStringLiteral("Not a valid temporary file tag"));
    const QString tmp = dir("tmp");
    if (!QDir().mkpath(tmp))
        throw FileSystemError(QStringLiteral("Cannot create the temporary directory"), tmp);
    // The counter keeps two names asked for in the same microsecond apart.
    const auto n = tempCounter.fetch_add(1, std::memory_order_relaxed);
    return tmp + QLatin1Char('/') + QString::number(toEpochMicros(clock_->now())) + QLatin1Char('_') +
           QString::number(n) + QLatin1Char('_') + tag;
}

// `trim` evicts by modification time, so a touched copy moves to the back of the queue. Failure is
// ignored through `ec`: the worst outcome is an earlier eviction.
void FileCache::touch(const QString& file) const {
    std::error_code ec;
    const auto now = std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock_->now());
    std::filesystem::last_write_time(std::filesystem::path(file.toStdU16String()),
                                     std::chrono::file_clock::from_sys(now), ec);
}

// Maps a path back to what the tally counts it as: "files/ab/x.pdf" gives a copy of "ab",
// "thumbs/ab.jpg" the thumbnail of "ab". Temporary, unfinished and outside paths give nothing.
std::optional<FileCache::Entry> FileCache::entryOf(const QString& path) const {
    const QString base = root() + QLatin1Char('/');
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(base))
        return std::nullopt;
    const QStringList parts = clean.mid(base.size()).split(QLatin1Char('/'));
    if (isPartial(parts.last()))
        return std::nullopt;
    if (parts.size() >= 3 && (parts[0] == QLatin1String("files") || parts[0] == QLatin1String("parts")))
        return Entry{false, parts[1]};
    if (parts.size() == 2 && parts[0] == QLatin1String("thumbs")) {
        QString id = parts[1];
        if (id.endsWith(QLatin1String(".jpg")))
            id.chop(4);
        return Entry{true, id};
    }
    return std::nullopt;
}

// Measures on first use and afterwards returns the stored result. The reference points into
// `tally_`, so it must not be used after a reset.
FileCache::Tally& FileCache::tally() const {
    if (tally_)
        return *tally_;
    Tally t;
    for (const char* area : kClearable) {
        const QString areaDir = dir(area);
        for (const QString& id : subdirectoriesOf(areaDir)) {
            const std::int64_t bytes = treeBytes(areaDir + QLatin1Char('/') + id);
            // Finished files and parts of one id add up in a single entry.
            t.copies[id] += bytes;
            t.copyBytes += bytes;
        }
    }
    QDirIterator thumbs(dir("thumbs"), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    while (thumbs.hasNext()) {
        thumbs.next();
        if (const auto entry = entryOf(thumbs.filePath())) {
            t.thumbs[entry->id] += thumbs.fileInfo().size();
            t.thumbBytes += thumbs.fileInfo().size();
        }
    }
    tally_ = std::move(t);
    return *tally_;
}

// `bytes` is a difference and may be negative, when a smaller file replaces a larger one.
void FileCache::count(const Entry& entry, std::int64_t bytes) const {
    if (!tally_)
        return; // the first measurement sees it
    if (entry.thumb) {
        tally_->thumbs[entry.id] += bytes;
        tally_->thumbBytes += bytes;
    } else {
        tally_->copies[entry.id] += bytes;
        tally_->copyBytes += bytes;
    }
}

// `take` removes the entry and gives 0 for an unknown id, so forgetting an id twice subtracts
// nothing the second time.
void FileCache::forget(const QString& id, bool thumb) const {
    if (!tally_)
        return;
    tally_->copyBytes -= tally_->copies.take(id);
    if (thumb)
        tally_->thumbBytes -= tally_->thumbs.take(id);
}

// Consumes `from` either way: it is renamed on success and deleted on failure, so a caller cannot
// retry with it.
void FileCache::place(const QString& from, const QString& to) const {
    ensureUnder(to);
    const std::optional<Entry> entry = entryOf(to);
    const QFileInfo old(to);
    // Read before the old file is removed. Replacing 100 bytes with 60 then counts as -40.
    const std::int64_t replaced = old.isFile() && !old.isSymLink() ? old.size() : 0;
    QDir().mkpath(old.absolutePath());
    // `QFile::rename` refuses to overwrite, so the target has to go first.
    QFile::remove(to);
    if (!QFile::rename(from, to)) {
        QFile::remove(from);
        throw FileSystemError(QStringLiteral("Cannot rename file"), to);
    }
    if (entry)
        count(*entry, QFileInfo(to).size() - replaced);
}

void FileCache::removeTree(const QString& path) const {
    ensureUnder(path);
    const QFileInfo info(path);
    // Links are tested before existence, because `exists()` is false for a link whose target is
    // gone and the link would stay behind.
    if (info.isSymLink() || info.isFile()) {
        // A link is removed itself; what it points to is not ours.
        if (!QFile::remove(path))
            throw FileSystemError(QStringLiteral("Cannot delete from the cache"), path);
        return;
    }
    // Something already absent counts as deleted, so callers need not check first.
    if (!info.exists())
        return;
    if (!QDir(path).removeRecursively())
        throw FileSystemError(QStringLiteral("Cannot delete from the cache"), path);
}

QCoro::Task<> FileCache::remove(QString fileId) const {
    // Nothing can have been stored under an unsafe id, so there is nothing to delete.
    if (!isSafeId(fileId))
        co_return;
    const QString files = idDir("files", fileId);
    const QString parts = idDir("parts", fileId);
    const QString thumb = thumbnailFor(fileId);
    try {
        removeTree(files);
        removeTree(parts);
        removeTree(thumb);
    } catch (...) {
        tally_.reset(); // part of it went: measure again
        throw;
    }
    forget(fileId, true);
    co_return;
}

// Copies, parts and thumbnails; temporary and unfinished files are left out. The first call walks
// the disk, later ones read the tally.
QCoro::Task<std::int64_t> FileCache::sizeBytes() const {
    const Tally& t = tally();
    co_return t.copyBytes + t.thumbBytes;
}

// Leaves out thumbnails, since `clear` does not delete them.
QCoro::Task<std::int64_t> FileCache::clearableBytes() const {
    co_return tally().copyBytes;
}

QCoro::Task<std::int64_t> FileCache::sizeOf(QSet<QString> fileIds) const {
    const Tally& t = tally();
    std::int64_t total = 0;
    // `value` gives 0 for an id with nothing cached and adds no entry to the tally.
    for (const QString& id : fileIds)
        total += t.copies.value(id);
    co_return total;
}

// Evicts whole ids, oldest first, until the rest fits. With A 50, B 30, C 40 from oldest to newest
// and a limit of 80, the total of 120 drops to 70 once A goes, and B and C stay. Ids in `keep` are
// neither evicted nor counted towards the limit.
QCoro::Task<> FileCache::trim(std::int64_t limitBytes, QSet<QString> keep) const {
    // An id is listed only once a file of it is seen, so an empty directory is never evicted.
    struct Usage {
        std::int64_t bytes = 0;
        DateTime newest = DateTime::min();
    };
    std::map<QString, Usage> usage;
    for (const char* area : kClearable) {
        const QString areaDir = dir(area);
        for (const QString& id : subdirectoriesOf(areaDir)) {
            if (keep.contains(id))
                continue;
            // Unlike the tally, this also counts files still being written, so an id with a
            // transfer under way belongs in `keep`.
            QDirIterator it(areaDir + QLatin1Char('/') + id, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                const QFileInfo fi = it.fileInfo();
                Usage& u = usage[id];
                u.bytes += fi.size();
                // One recent file, in either area, protects everything stored under its id.
                u.newest = std::max(u.newest, fromQDateTime(fi.fileTime(QFileDevice::FileModificationTime)));
            }
        }
    }

    std::vector<std::pair<QString, Usage>> ids(usage.begin(), usage.end());
    std::int64_t total = 0;
    for (const auto& [id, u] : ids)
        total += u.bytes;
    if (ids.empty())
        co_return;
    // Ids of equal age stay in the map's order, so the choice between them is repeatable.
    std::stable_sort(ids.begin(), ids.end(),
                     [](const auto& a, const auto& b) { return a.second.newest < b.second.newest; });

    // Stops short of the last entry: the most recently used id stays even when it alone exceeds
    // the limit.
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
        if (total <= limitBytes)
            break;
        try {
            for (const char* area : kClearable)
                removeTree(dir(area) + QLatin1Char('/') + ids[i].first);
        } catch (...) {
            tally_.reset();
            throw;
        }
        // The thumbnail stays on disk, so its bytes stay in the tally.
        forget(ids[i].first, false);
        total -= ids[i].second.bytes;
    }
}

QCoro::Task<> FileCache::clear(QSet<QString> keep) const {
    try {
        for (const char* area : kClearable) {
            const QString areaDir = dir(area);
            if (!QFileInfo(areaDir).isDir())
                continue;
            if (keep.isEmpty()) {
                removeTree(areaDir);
                continue;
            }
            // Lists files and links lying directly in the area too, which `subdirectoriesOf` would
            // pass over.
            const QStringList entries =
                QDir(areaDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QString& name : entries)
                if (!keep.contains(name))
                    removeTree(areaDir + QLatin1Char('/') + name);
        }
    } catch (...) {
        tally_.reset();
        throw;
    }
    // `keys()` returns a separate list, so `forget` can remove entries during the loop.
    if (tally_)
        for (const QString& id : tally_->copies.keys())
            if (!keep.contains(id))
                forget(id, false);
    co_return;
}

// Every path `tempFile` handed out before is gone after this; its next call creates the directory
// again. The tally needs no change, as it never counts this area.
QCoro::Task<> FileCache::clearTemp() const {
    removeTree(dir("tmp"));
    co_return;
}

// Deletes the root directly, because `removeTree` would refuse it: `ensureUnder` accepts only
// paths below the root.
QCoro::Task<> FileCache::clearAll() const {
    const QString path = root();
    const QFileInfo info(path);
    // Dropped before anything is deleted, so a failure half way leaves no outdated sizes.
    tally_.reset();
    if (info.isSymLink()) {
        if (!QFile::remove(path))
            throw FileSystemError(QStringLiteral("Cannot delete the cache"), path);
        co_return;
    }
    if (info.exists() && !QDir(path).removeRecursively())
        throw FileSystemError(QStringLiteral("Cannot delete the cache"), path);
}

} // namespace kelpbox
