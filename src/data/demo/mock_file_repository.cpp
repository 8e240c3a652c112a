/*
 * Acts as a complete drive on two in-memory lists, filled with samples on construction. Deleting
 * only marks an id in trash_ and starring only touches favorites_; the listing calls combine the
 * lists with both, so entries leave the lists in deleteForever() alone. Uploads are simulated with
 * timed waits and end early through closed_. Requests that would need real contents or Telegram
 * are refused with an error, and cache and resume queries answer as if there were nothing.
 */
#include "data/demo/mock_file_repository.h"

#include "base/errors.h"

#include <QRandomGenerator>

#include <algorithm>

namespace kelpbox {

using namespace std::chrono_literals;

const QString MockFileRepository::kNoContents =
    QStringLiteral("Demo files have no contents. Connect Telegram in Settings to store real files.");
const QString MockFileRepository::kNotInTelegram = QStringLiteral("Demo files are not in Telegram");
const QString MockFileRepository::kSignInToSend = QStringLiteral("Sign in with Telegram to send files to your chats.");

namespace {

template <typename Entry>
bool hasId(const QList<Entry>& list, const QString& id) {
    return std::any_of(list.begin(), list.end(), [&](const Entry& e) { return e.id == id; });
}

ByteStream refusedStream(QString text) {
    throw UnsupportedError(text);
    co_yield QByteArray(); // makes this a generator; never reached
}

} // namespace

// The clock is bound before the body runs, which loadSample() needs to date its entries. The seed
// is drawn anew for each drive, so simulated upload timings differ between drives.
MockFileRepository::MockFileRepository(const Clock& clock, Sleeper& sleeper)
    : clock_(clock), sleeper_(sleeper), random_(QRandomGenerator::global()->generate()) {
    loadSample();
}

MockFileRepository::~MockFileRepository() = default;

QString MockFileRepository::newId(const char* prefix) const {
    // Two entries made in the same microsecond would otherwise share an id,
    // and every edit acts on the first entry with an id.
    std::int64_t us = toEpochMicros(clock_.now());
    // Both lists are checked because trash_ and favorites_ are keyed by id alone, for files and
    // folders alike. Trashed entries are still in the lists, so their ids count as taken too.
    auto taken = [this](const QString& id) { return hasId(folders_, id) || hasId(files_, id); };
    QString id = QLatin1String(prefix) + QString::number(us);
    while (taken(id))
        id = QLatin1String(prefix) + QString::number(++us);
    return id;
}

QSet<QString> MockFileRepository::subtree(const QString& folderId) const { return folderSubtree(folders_, folderId); }

// Gathers every folder lying at or below a trashed one. Only the folder the user deleted carries a
// mark, so its contents are found through the tree here; getFolders() counts on the trashed folder
// itself being in the result.
QSet<QString> MockFileRepository::hiddenFolderIds() const {
    QSet<QString> hidden;
    for (const Folder& f : folders_)
        if (trash_.contains(f.id))
            hidden.unite(subtree(f.id));
    return hidden;
}

// The favourite flag is filled in from favorites_ on the way out, and the stored flag is ignored.
// That is why renames and moves can rebuild an entry with false and lose no star.
Folder MockFileRepository::listed(const Folder& f) const {
    Folder out = f;
    out.isFavorite = favorites_.contains(f.id);
    return out;
}

FileItem MockFileRepository::listed(const FileItem& f) const {
    FileItem out = f;
    out.isFavorite = favorites_.contains(f.id);
    out.hasThumbnail = false;
    out.isEncrypted = false;
    return out;
}

QCoro::Task<QList<Folder>> MockFileRepository::getFolders() {
    const QSet<QString> hidden = hiddenFolderIds();
    QList<Folder> out;
    for (const Folder& f : folders_)
        if (!hidden.contains(f.id))
            out.append(listed(f));
    co_return out;
}

QCoro::Task<QList<FileItem>> MockFileRepository::getFiles() {
    const QSet<QString> hidden = hiddenFolderIds();
    QList<FileItem> out;
    for (const FileItem& f : files_) {
        // A file is out of sight for either of two reasons: its own mark, or a trashed folder
        // somewhere above it. A file without a folder can only have the first.
        if (trash_.contains(f.id) || (f.folderId && hidden.contains(*f.folderId)))
            continue;
        out.append(listed(f));
    }
    co_return out;
}

// Lists only the outermost trashed entries. If projects_talvo is trashed and then projects, just
// projects appears; restoring it brings projects_talvo back into this list, since its own mark was
// kept.
QCoro::Task<QList<TrashedItem>> MockFileRepository::getTrash() {
    const QSet<QString> hidden = hiddenFolderIds();
    QList<TrashedItem> out;
    for (const Folder& f : folders_) {
        const auto at = trash_.constFind(f.id);
        if (at == trash_.cend() || (f.parentId && hidden.contains(*f.parentId)))
            continue;
        const QSet<QString> below = subtree(f.id);
        std::int64_t size = 0;
        // A folder's size is the sum over its whole subtree, including files in it that were also
        // trashed on their own, as those get no row of their own.
        for (const FileItem& file : files_)
            if (file.folderId && below.contains(*file.folderId))
                size += file.size;
        out.append(TrashedItem{f.id, f.name, true, *at, size});
    }
    for (const FileItem& f : files_) {
        const auto at = trash_.constFind(f.id);
        if (at == trash_.cend() || (f.folderId && hidden.contains(*f.folderId)))
            continue;
        out.append(TrashedItem{f.id, f.name, false, *at, f.size});
    }
    // Newest deletion first. The sort is stable, so entries trashed at the same instant keep
    // folders before files and their list order within each kind.
    std::stable_sort(out.begin(), out.end(),
                     [](const TrashedItem& a, const TrashedItem& b) { return a.trashedAt > b.trashedAt; });
    co_return out;
}

QCoro::Task<Folder> MockFileRepository::createFolder(QString name, std::optional<QString> parentId) {
    Folder folder{newId("folder_"), name, parentId, clock_.now(), false};
    folders_.append(folder);
    co_return folder;
}

// Changes the first entry with this id and stamps it with the current time. An unknown id changes
// nothing and raises no error; the other rename and move calls behave alike.
QCoro::Task<> MockFileRepository::renameFolder(QString id, QString name) {
    for (Folder& f : folders_) {
        if (f.id == id) {
            f = Folder{f.id, name, f.parentId, clock_.now(), false};
            break;
        }
    }
    co_return;
}

QCoro::Task<> MockFileRepository::renameFile(QString id, QString name) {
    for (FileItem& f : files_) {
        if (f.id == id) {
            f = FileItem{f.id, name, f.folderId, f.size, clock_.now(), false, false, false};
            break;
        }
    }
    co_return;
}

QCoro::Task<> MockFileRepository::moveFile(QString id, std::optional<QString> folderId) {
    for (FileItem& f : files_) {
        if (f.id == id) {
            f = FileItem{f.id, f.name, folderId, f.size, clock_.now(), false, false, false};
            break;
        }
    }
    co_return;
}

QCoro::Task<> MockFileRepository::moveFolder(QString id, std::optional<QString> parentId) {
    // Checked before anything changes: a folder placed under its own descendant would form a loop
    // cut off from the top level. A move to the top level has no parent and needs no check.
    if (parentId && subtree(id).contains(*parentId))
        throw ArgumentError(QStringLiteral("A folder can't be moved into itself."));
    for (Folder& f : folders_) {
        if (f.id == id) {
            f = Folder{f.id, f.name, parentId, clock_.now(), false};
            break;
        }
    }
    co_return;
}

QCoro::Task<> MockFileRepository::setFavorite(QString id, bool favorite) {
    if (favorite)
        favorites_.insert(id);
    else
        favorites_.remove(id);
    co_return;
}

QCoro::Task<> MockFileRepository::deleteFile(QString id) {
    // The file stays in files_ and keeps its folder, so restoring it is just removing the mark.
    // Deleting it again overwrites the time, which moves it up in the trash.
    trash_.insert(id, clock_.now());
    co_return;
}

// Marks this one folder only; what lies below it disappears through hiddenFolderIds() and returns
// with a single restore.
QCoro::Task<> MockFileRepository::deleteFolder(QString id) {
    trash_.insert(id, clock_.now());
    co_return;
}

QCoro::Task<> MockFileRepository::restoreFromTrash(QString id) {
    trash_.remove(id);
    co_return;
}

// Takes a file or a folder id. For a file the removed set stays empty, so the folder pass drops
// nothing. The subtree has to be worked out before folders_ shrinks, because it is read from that
// list.
QCoro::Task<> MockFileRepository::deleteForever(QString id) {
    QSet<QString> removed;
    if (hasId(folders_, id))
        removed = subtree(id);
    files_.removeIf([&](const FileItem& f) { return f.id == id || (f.folderId && removed.contains(*f.folderId)); });
    folders_.removeIf([&](const Folder& f) { return removed.contains(f.id); });
    trash_.remove(id);
    co_return;
}

QCoro::Task<> MockFileRepository::emptyTrash() {
    // Works from a finished list, since each deletion below alters files_, folders_ and trash_.
    // The outermost entries are enough: deleting a folder takes the trashed entries inside it
    // along.
    const QList<TrashedItem> entries = co_await getTrash();
    for (const TrashedItem& item : entries)
        co_await deleteForever(item.id);
}

// Each round waits 150 to 299 ms and adds 0.08 to just under 0.20, so an upload takes about 6 to
// 13 rounds, roughly one to four seconds. The file joins the drive only after the last round; a
// stopped upload leaves nothing behind.
QCoro::Task<FileItem> MockFileRepository::uploadFile(UploadSource source, std::optional<QString> folderId,
                                                     ProgressCallback onProgress, std::optional<QString>,
                                                     WaitCallback) {
    // Outlives the drive: its end stops it.
    const StopToken closed = closed_.token();
    Sleeper& sleeper = sleeper_;
    double progress = 0;
    while (true) {
        const int jitterMs = int(random_() % 150);
        // The drive's end or disposal wakes the wait: no upload outlives it asleep.
        const bool awake = co_await sleeper.sleepOrStop(150ms + std::chrono::milliseconds(jitterMs), closed);
        // This must come straight after the wait, before random_ or another member is read: the
        // drive may have been destroyed while the coroutine slept. The token and the sleeper are
        // locals for the same reason.
        if (!awake || closed.stopped())
            throw StateError(QStringLiteral("The demo drive was closed"));
        const double unit = double(random_()) / 4294967296.0; // [0, 1)
        progress = std::clamp(progress + 0.08 + unit * 0.12, 0.0, 1.0);
        if (onProgress)
            onProgress(progress);
        // Asked again because the progress callback may itself have closed the drive, and both the
        // next round and the code after the loop use its members.
        if (closed.stopped())
            throw StateError(QStringLiteral("The demo drive was closed"));
        if (progress >= 1.0)
            break;
    }
    FileItem file{newId("file_"), source.name, folderId, source.size, clock_.now(), false, false, false};
    files_.append(file);
    co_return file;
}

QCoro::Task<QString> MockFileRepository::downloadFile(QString, ProgressCallback, WaitCallback) {
    throw UnsupportedError(kNoContents);
    co_return QString();
}

ByteStream MockFileRepository::readRange(QString, std::int64_t, std::int64_t) { return refusedStream(kNoContents); }

QCoro::Task<std::optional<QString>> MockFileRepository::thumbnail(QString) { co_return std::nullopt; }
QCoro::Task<std::optional<QString>> MockFileRepository::cachedFile(QString) { co_return std::nullopt; }

QCoro::Task<std::int64_t> MockFileRepository::cachedBytesOf(QSet<QString>) { co_return 0; }
QCoro::Task<std::int64_t> MockFileRepository::cacheSizeBytes() { co_return 0; }
QCoro::Task<> MockFileRepository::clearCache(QSet<QString>) { co_return; }
QCoro::Task<> MockFileRepository::trimCache(std::int64_t, QSet<QString>) { co_return; }

QCoro::Task<QList<PausedUpload>> MockFileRepository::getPausedUploads() { co_return QList<PausedUpload>{}; }
QCoro::Task<std::optional<UploadSource>> MockFileRepository::resumableSource(QString) { co_return std::nullopt; }
QCoro::Task<> MockFileRepository::discardPausedUpload(QString) { co_return; }

QCoro::Task<SortRules> MockFileRepository::getSortRules() {
    // A copy: co_return of a bare member would move it out of the drive.
    co_return SortRules(sortRules_);
}

QCoro::Task<> MockFileRepository::setSortRule(FileKind kind, std::optional<QString> folderId, bool toHome) {
    // Three outcomes: a folder stores that folder, toHome stores an empty value meaning the top
    // level, and neither erases the rule. With both given, toHome wins.
    if (folderId || toHome)
        sortRules_[kind] = toHome ? std::nullopt : folderId;
    else
        sortRules_.erase(kind);
    co_return;
}

QCoro::Task<int> MockFileRepository::sortForwardedNow() { co_return 0; }
QCoro::Task<> MockFileRepository::dismissSkippedImports() { co_return; }

QCoro::Task<> MockFileRepository::sendToChat(QString, QString) {
    throw UnsupportedError(kNotInTelegram);
    co_return;
}

QCoro::Task<std::optional<QString>> MockFileRepository::sendToChatBlocker(QString) { co_return kSignInToSend; }
QCoro::Task<QList<ChatTarget>> MockFileRepository::recentChats() { co_return QList<ChatTarget>{}; }

QCoro::Task<> MockFileRepository::enableEncryption(QString) {
    throw UnsupportedError(kNoContents);
    co_return;
}

QCoro::Task<> MockFileRepository::unlock(QString) { co_return; }
QCoro::Task<> MockFileRepository::sync() { co_return; }
// Wakes uploads that are waiting, and they then fail with StateError. The lists are left as they
// are, so listing still works afterwards.
QCoro::Task<> MockFileRepository::dispose() {
    closed_.stop(); // uploads under way end with the drive
    co_return;
}

} // namespace kelpbox
