/*
 * Carries out file, folder, encryption and sorting commands on the repository, then invalidates
 * providers whose data the command may have changed. The usual path is to keep the object alive,
 * await the repository and only then mark the providers; marking them before the await could let
 * them reload the old data. The marks made here are also announced by name through invalidated_.
 * Downloads add progress and wait notices, which are removed again when the download ends.
 */
#include "state/actions/file_actions.h"

#include "state/drive/derived_lists.h"

namespace kelpbox {

// Shared ownership is required: the coroutines below call shared_from_this().
const Provider<std::shared_ptr<FileActions>> fileActionsProvider(
    "fileActionsProvider", [](Ref ref) { return std::make_shared<FileActions>(ref); });

// The name is passed apart from the provider, because a family member is announced as the family
// name plus its key.
template <typename P>
void FileActions::invalidate(const P& provider, const QString& name) {
    ref_.invalidate(provider);
    invalidated_.notify(name);
}

// A delete or a restore can move entries between these lists, so the three are marked together.
void FileActions::refreshTree() {
    invalidate(allFilesProvider, allFilesProvider.name());
    invalidate(allFoldersProvider, allFoldersProvider.name());
    invalidate(trashProvider, trashProvider.name());
}

// The set decides how a mixed list of ids is split: an id found here is a folder, any other is
// taken for a file. It is empty while the folder list has no value.
QSet<QString> FileActions::loadedFolderIds() const {
    QSet<QString> ids;
    const auto folders = ref_.read(allFoldersProvider);
    if (const auto* list = folders.valueOrNull())
        for (const Folder& f : *list)
            ids.insert(f.id);
    return ids;
}

QCoro::Task<> FileActions::restore(QString id) {
    // Lives in the coroutine frame and keeps this object alive until the action ends, even if the
    // provider drops it during the await. Parameters are taken by value for the same reason: the
    // caller's strings may be gone by then.
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->restoreFromTrash(id);
    refreshTree();
}

QCoro::Task<> FileActions::deleteFile(QString fileId) {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->deleteFile(fileId);
    refreshTree();
}

QCoro::Task<> FileActions::deleteFolder(QString folderId) {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->deleteFolder(folderId);
    // The open folder's chain as it was before the delete: the list is not reloaded yet.
    if (const auto open = ref_.read(currentFolderIdProvider)) {
        const auto path = ref_.read(folderPathProvider(*open));
        const QList<Folder> chain = path.valueOrNull() ? *path.valueOrNull() : QList<Folder>();
        // Closes the open folder when the deleted one is on its path: with Work / Plans / May as
        // the chain, deleting Plans matches the second entry. Without a loaded path the chain is
        // empty and the selection stays.
        if (std::any_of(chain.begin(), chain.end(), [&](const Folder& f) { return f.id == folderId; }))
            ref_.notifier(currentFolderIdProvider).setState(std::nullopt);
    }
    refreshTree();
}

QCoro::Task<> FileActions::deleteMany(QStringList ids) {
    auto self = shared_from_this();
    // Taken before the first await, so the ids are split by one snapshot even if the folder list
    // reloads midway.
    const QSet<QString> folders = loadedFolderIds();
    auto repo = repository();
    for (const QString& id : ids) {
        if (folders.contains(id))
            co_await repo->deleteFolder(id);
        else
            co_await repo->deleteFile(id);
    }
    refreshTree();
}

QCoro::Task<> FileActions::deleteForever(QString id) {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->deleteForever(id);
    refreshTree();
    invalidate(cacheSizeProvider, cacheSizeProvider.name());
}

QCoro::Task<> FileActions::emptyTrash() {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->emptyTrash();
    refreshTree();
    invalidate(cacheSizeProvider, cacheSizeProvider.name());
}

QCoro::Task<> FileActions::move(QString fileId, std::optional<QString> folderId) {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->moveFile(fileId, folderId);
    invalidate(allFilesProvider, allFilesProvider.name());
}

QCoro::Task<> FileActions::moveFolder(QString folderId, std::optional<QString> parentId) {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->moveFolder(folderId, parentId);
    invalidate(allFoldersProvider, allFoldersProvider.name());
}

QCoro::Task<int> FileActions::moveMany(QStringList ids, std::optional<QString> folderId) {
    auto self = shared_from_this();
    const QSet<QString> folders = loadedFolderIds();
    auto repo = repository();
    int skipped = 0;
    for (const QString& id : ids) {
        if (!folders.contains(id)) {
            co_await repo->moveFile(id, folderId);
            continue;
        }
        bool intoItself = false;
        // Given a file, a movable folder and a folder that holds the target, the last raises
        // ArgumentError and the result is 1. Other exceptions leave the loop.
        try {
            co_await repo->moveFolder(id, folderId);
        } catch (const ArgumentError&) {
            intoItself = true; // the target lies inside this folder
        }
        if (intoItself)
            ++skipped;
    }
    invalidate(allFilesProvider, allFilesProvider.name());
    invalidate(allFoldersProvider, allFoldersProvider.name());
    co_return skipped;
}

QCoro::Task<> FileActions::rename(QString fileId, QString name) {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->renameFile(fileId, name);
    invalidate(allFilesProvider, allFilesProvider.name());
    // Marks this file's cache entry alone, announced in the name(key) form that families give
    // their members.
    invalidate(cachedFileProvider(fileId), cachedFileProvider.name() + QLatin1Char('(') + fileId + QLatin1Char(')'));
}

QCoro::Task<> FileActions::renameFolder(QString folderId, QString name) {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->renameFolder(folderId, name);
    invalidate(allFoldersProvider, allFoldersProvider.name());
}

QCoro::Task<> FileActions::createFolder(QString name, std::optional<QString> parentId) {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->createFolder(name, parentId);
    invalidate(allFoldersProvider, allFoldersProvider.name());
}

void FileActions::toggleFavorite(const QString& id) {
    // Not awaited: the caller gets no result, and detach() takes over the task with this label.
    detach(ref_.notifier(favoriteIdsProvider).toggle(id), "favourite toggle");
}

QCoro::Task<> FileActions::favoriteMany(QStringList ids) {
    auto self = shared_from_this();
    // Sets rather than toggles, so an id that is already a favourite stays one. The notifier is
    // looked up per id, which avoids keeping a reference across an await.
    for (const QString& id : ids)
        co_await ref_.notifier(favoriteIdsProvider).set(id, true);
}

QCoro::Task<QString> FileActions::download(QString fileId) {
    auto self = shared_from_this();
    auto repo = repository();
    // Used only before the first await; later steps look the notifier up again after checking
    // mounted().
    auto& progress = ref_.notifier(downloadProgressProvider);
    progress.set(fileId, 0);
    // The callbacks own a copy of the handle, so they can check mounted() without touching this
    // object, even when called late.
    Ref ref = ref_;
    auto report = [ref, fileId](double fraction) {
        if (ref.mounted())
            ref.notifier(downloadProgressProvider).set(fileId, fraction);
    };
    auto wait = [ref, fileId](std::optional<std::chrono::seconds> asked) {
        if (ref.mounted())
            ref.notifier(downloadWaitsProvider).set(fileId, asked);
    };
    std::optional<QString> path;
    // Held until the cleanup below has run, then rethrown, so a failed download passes through it
    // too.
    std::exception_ptr failure;
    try {
        path = co_await repo->downloadFile(fileId, report, wait);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        invalidate(cachedFileProvider(fileId), cachedFileProvider.name() + QLatin1Char('(') + fileId + QLatin1Char(')'));
    // Success or not: a stale progress bar or wait must never stay.
    if (ref_.mounted()) {
        ref_.notifier(downloadProgressProvider).clear(fileId);
        ref_.notifier(downloadWaitsProvider).set(fileId, std::nullopt);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return *path;
}

QCoro::Task<> FileActions::clearCache(QSet<QString> keep) {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->clearCache(keep);
    // Marks the whole family at once. This bypasses invalidate(), so the family name is announced
    // by hand.
    ref_.container().invalidateFamily(cachedFileProvider);
    invalidated_.notify(cachedFileProvider.name());
    invalidate(cacheSizeProvider, cacheSizeProvider.name());
}

QCoro::Task<std::optional<QString>> FileActions::sendToChatBlocker(QString fileId) {
    auto self = shared_from_this();
    auto repo = repository();
    co_return co_await repo->sendToChatBlocker(fileId);
}

QCoro::Task<> FileActions::sendToChat(QString fileId, QString chatId) {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->sendToChat(fileId, chatId);
}

QCoro::Task<> FileActions::enableEncryption(QString passphrase) {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->enableEncryption(passphrase);
    invalidate(encryptionStateProvider, encryptionStateProvider.name());
}

QCoro::Task<> FileActions::unlock(QString passphrase) {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->unlock(passphrase);
    invalidate(encryptionStateProvider, encryptionStateProvider.name());
    refreshTree();
}

QCoro::Task<> FileActions::sync() {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->sync();
}

QCoro::Task<int> FileActions::sortForwardedNow() {
    auto self = shared_from_this();
    // The lambda holds a bare this; self in this frame protects it while waiting, and
    // sortForwardedOnce() takes its own hold for the work itself.
    co_return co_await sortingNow_.run([this] { return sortForwardedOnce(); });
}

QCoro::Task<int> FileActions::sortForwardedOnce() {
    auto self = shared_from_this();
    auto repo = repository();
    const int moved = co_await repo->sortForwardedNow();
    invalidate(allFilesProvider, allFilesProvider.name());
    co_return moved;
}

QCoro::Task<> FileActions::setSortRule(FileKind kind, std::optional<QString> folderId, bool toHome) {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->setSortRule(kind, folderId, toHome);
    invalidate(sortRulesProvider, sortRulesProvider.name());
}

QCoro::Task<> FileActions::setUpDefaultSorting() {
    auto self = shared_from_this();
    co_await settingUpSorting_.run([this] { return setUpDefaultSortingOnce(); });
}

QCoro::Task<> FileActions::setUpDefaultSortingOnce() {
    struct KindFolder {
        FileKind kind;
        const char* name;
    };
    static const KindFolder kinds[] = {{FileKind::photos, "Photos"},
                                       {FileKind::videos, "Videos"},
                                       {FileKind::documents, "Documents"},
                                       {FileKind::audio, "Audio"},
                                       {FileKind::archives, "Archives"}};
    auto self = shared_from_this();
    auto repo = repository();
    // Read once. That is enough, as the five names differ and a folder made in the loop is not
    // looked for again.
    const QList<Folder> folders = co_await repo->getFolders();
    for (const KindFolder& k : kinds) {
        const QString name = QString::fromLatin1(k.name);
        // Matches top-level folders only, and by exact case: a Photos folder inside another one is
        // passed over and a new one is made. With just Photos at the top, the loop makes four
        // folders and sets five rules.
        auto found = std::find_if(folders.begin(), folders.end(),
                                  [&](const Folder& f) { return !f.parentId && f.name == name; });
        QString folderId;
        if (found != folders.end())
            folderId = found->id;
        else
            folderId = (co_await repo->createFolder(name, std::nullopt)).id;
        co_await repo->setSortRule(k.kind, folderId, false);
    }
    // Marked once after the loop, so the reload sees the folders and rules of all five kinds.
    invalidate(allFoldersProvider, allFoldersProvider.name());
    invalidate(sortRulesProvider, sortRulesProvider.name());
}

QCoro::Task<> FileActions::discardPausedUpload(QString uploadId) {
    auto self = shared_from_this();
    auto repo = repository();
    co_await repo->discardPausedUpload(uploadId);
    invalidate(pausedUploadsProvider, pausedUploadsProvider.name());
}

} // namespace kelpbox
