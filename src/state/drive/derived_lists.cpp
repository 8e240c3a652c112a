/*
 * Turns the loaded file and folder lists into the smaller lists, counts and lookups that screens
 * watch. The derived providers watch their inputs, so a reload of a base list, another open folder
 * or another sort order recomputes what depends on it. Those that yield an AsyncValue report
 * loading, while those that yield a plain list are empty until data arrives. Item counts and the
 * id index are built once per reload and shared by the per-key family members. A favourite change
 * is published first, then stored, and then both base lists are invalidated, which rebuilds the
 * favourite set from the stored flags.
 */
#include "state/drive/derived_lists.h"

#include "state/drive/file_providers.h"

namespace kelpbox {

namespace {

// The current value of a base list: its last data, empty while it has none.
template <typename T>
QList<T> currentOf(const AsyncValue<QList<T>>& v) {
    return v.valueOrNull() ? *v.valueOrNull() : QList<T>();
}

// Keeps the loading and error states of `source` and maps only its data.
template <typename A, typename Fn>
auto mapped(const AsyncValue<A>& source, Fn fn) -> AsyncValue<decltype(fn(std::declval<const A&>()))> {
    using B = decltype(fn(std::declval<const A&>()));
    AsyncValue<B> out;
    // Each AsyncValue<T> has its own nested Status type, so the status crosses over by number.
    // This relies on both having the same enumerators in the same order.
    out.status = typename AsyncValue<B>::Status(int(source.status));
    out.error = source.error;
    // The data is mapped whatever the status says, so a list that `source` still holds beside a
    // loading or error state stays visible.
    if (source.valueOrNull())
        out.value = fn(*source.valueOrNull());
    return out;
}

// Only png and jpg count, so files of other types stay out of the photo list and the sibling
// images.
bool isImage(FileType t) {
    return t == FileType::png || t == FileType::jpg;
}

// Keeps the relative order of `files`. The favourites use that order as it is; the other callers
// sort the result.
template <typename Keep>
QList<FileItem> filesWhere(const QList<FileItem>& files, Keep keep) {
    QList<FileItem> out;
    for (const FileItem& f : files)
        if (keep(f))
            out.append(f);
    return out;
}

// The inverse of folderKey: the empty key becomes none again, so it compares equal to the folderId
// of a top-level file.
std::optional<QString> folderOfKey(const QString& key) {
    return key.isEmpty() ? std::nullopt : std::optional<QString>(key);
}

// Item counts keyed by folderKey of the parent.
const Provider<std::shared_ptr<const QHash<QString, int>>> folderItemCountsProvider(
    "folderItemCountsProvider", [](Ref ref) {
        // One pass over each list adds 1 to the entry of every item's direct parent: two
        // subfolders and three files in "a" give "a" the count 5. What lies deeper counts for its
        // own parent only. A list without data adds nothing.
        auto counts = std::make_shared<QHash<QString, int>>();
        for (const Folder& f : currentOf(ref.watch(allFoldersProvider)))
            ++(*counts)[folderKey(f.parentId)];
        for (const FileItem& f : currentOf(ref.watch(allFilesProvider)))
            ++(*counts)[folderKey(f.folderId)];
        return std::shared_ptr<const QHash<QString, int>>(std::move(counts));
    });

// Each file's position in the list, so a lookup by id does not scan it.
struct FilesById {
    // `position` holds indexes into this very list, so the two must be built together and never
    // changed apart.
    QList<FileItem> files;
    QHash<QString, qsizetype> position;
};
const Provider<std::shared_ptr<const FilesById>> filesByIdProvider(
    "filesByIdProvider", [](Ref ref) -> std::shared_ptr<const FilesById> {
        const FilesValue files = ref.watch(allFilesProvider);
        // Null stands for "no list yet", which differs from an index over an empty list.
        if (!files.hasValue())
            return nullptr;
        auto index = std::make_shared<FilesById>();
        index->files = *files.valueOrNull();
        index->position.reserve(index->files.size());
        for (qsizetype i = index->files.size() - 1; i >= 0; --i) // the first file with an id wins
            index->position.insert(index->files.at(i).id, i);
        return index;
    });

} // namespace

const NotifierProvider<CurrentFolderNotifier> currentFolderIdProvider("currentFolderIdProvider");

void SortSpecNotifier::set(SortBy sortBy) {
    const SortSpec now = state();
    setState(now.sortBy == sortBy ? now.copyWith(!now.ascending) : SortSpec{sortBy, true});
}
const NotifierProvider<SortSpecNotifier> sortSpecProvider("sortSpecProvider");

void ViewModeNotifier::toggle() {
    setState(state() == ViewMode::grid ? ViewMode::list : ViewMode::grid);
}
const NotifierProvider<ViewModeNotifier> viewModeProvider("viewModeProvider");

// Files and folders share one set, so an id can be looked up without knowing its kind. Watching
// both lists is what replaces an optimistic set with the stored flags after a reload.
QSet<QString> FavoriteIdsNotifier::build(Ref ref) {
    QSet<QString> ids;
    for (const Folder& f : currentOf(ref.watch(allFoldersProvider)))
        if (f.isFavorite)
            ids.insert(f.id);
    for (const FileItem& f : currentOf(ref.watch(allFilesProvider)))
        if (f.isFavorite)
            ids.insert(f.id);
    return ids;
}

QCoro::Task<> FavoriteIdsNotifier::set(QString id, bool favorite) {
    QSet<QString> next = state();
    if (favorite)
        next.insert(id);
    else
        next.remove(id);
    setState(std::move(next));
    // The local pointer keeps this repository alive across the await, even if the provider
    // switches to another one meanwhile.
    RepositoryPtr repository = ref().read(fileRepositoryProvider);
    // Taken before the await, because afterwards the notifier may be gone and only this flag may
    // be consulted; state() and ref() must wait until it has been checked.
    auto alive = lifetime();
    co_await repository->setFavorite(id, favorite);
    if (!*alive)
        co_return;
    Ref r = ref();
    // The id does not tell whether it names a file or a folder, so both lists are reloaded.
    r.invalidate(allFilesProvider);
    r.invalidate(allFoldersProvider);
}

// The direction comes from the set shown now, not from the drive. A second toggle made before the
// drive answers therefore sees the first one's change and reverses it.
QCoro::Task<> FavoriteIdsNotifier::toggle(QString id) {
    return set(id, !state().contains(id));
}

const NotifierProvider<FavoriteIdsNotifier> favoriteIdsProvider("favoriteIdsProvider");

const Provider<FilesValue> currentFilesProvider("currentFilesProvider", [](Ref ref) {
    const std::optional<QString> folder = ref.watch(currentFolderIdProvider);
    const SortSpec spec = ref.watch(sortSpecProvider);
    // mapped runs the function before it returns, so capturing the locals by reference is enough.
    return mapped(ref.watch(allFilesProvider),
                  [&](const QList<FileItem>& files) { return folderFiles(files, folder, spec); });
});

const Provider<FoldersValue> currentFoldersProvider("currentFoldersProvider", [](Ref ref) {
    const std::optional<QString> folder = ref.watch(currentFolderIdProvider);
    const SortSpec spec = ref.watch(sortSpecProvider);
    return mapped(ref.watch(allFoldersProvider), [&](const QList<Folder>& folders) {
        QList<Folder> children;
        for (const Folder& f : folders)
            if (f.parentId == folder)
                children.append(f);
        return sortedFolders(children, spec);
    });
});

QList<FileItem> folderFiles(const QList<FileItem>& files, const std::optional<QString>& folder, const SortSpec& spec) {
    // Two empty optionals compare equal, so no folder selects the top-level files. An optional
    // holding an empty text is not the same as none; keys must go through folderOfKey first.
    return sortedFiles(filesWhere(files, [&](const FileItem& f) { return f.folderId == folder; }), spec);
}

// Climbs the parent links from `folderId` and puts each folder in front of the chain. With c in b
// and b in a, starting at c builds c, then b c, then a b c, and stops because a has no parent.
QList<Folder> folderPath(const QList<Folder>& folders, const QString& folderId) {
    QHash<QString, qsizetype> byId;
    byId.reserve(folders.size());
    // Goes backwards so that the earliest entry of a repeated id is inserted last and replaces the
    // later ones: ids x, y, x leave x at 0.
    for (qsizetype i = folders.size() - 1; i >= 0; --i)
        byId.insert(folders.at(i).id, i);
    QList<Folder> chain;
    QSet<QString> seen;
    std::optional<QString> id = folderId.isEmpty() ? std::nullopt : std::optional<QString>(folderId);
    // `seen` ends a circle of parent links. If a lies in b and b in a, starting at a gives b, a
    // and stops when a comes up again; without it the loop would not end.
    while (id && !seen.contains(*id)) {
        auto it = byId.constFind(*id);
        if (it == byId.constEnd())
            break;
        seen.insert(*id);
        const Folder& folder = folders.at(*it);
        chain.prepend(folder);
        id = folder.parentId;
    }
    return chain;
}

const ProviderFamily<FoldersValue> folderPathProvider(
    "folderPathProvider",
    [](Ref ref, QString key) {
        return mapped(ref.watch(allFoldersProvider),
                      [&](const QList<Folder>& folders) { return folderPath(folders, key); });
    },
    /*autoDispose=*/true);

const Provider<FoldersValue> breadcrumbTrailProvider("breadcrumbTrailProvider", [](Ref ref) {
    // Opening another folder switches to another family member. At the top level the key is empty
    // and the trail is an empty list.
    return ref.watch(folderPathProvider(folderKey(ref.watch(currentFolderIdProvider))));
});

const ProviderFamily<int> folderItemCountProvider(
    "folderItemCountProvider", [](Ref ref, QString key) { return ref.watch(folderItemCountsProvider)->value(key, 0); },
    /*autoDispose=*/true);

const Provider<FilesValue> recentFilesProvider("recentFilesProvider", [](Ref ref) {
    return mapped(ref.watch(allFilesProvider), [](const QList<FileItem>& files) { return newestFirst(files); });
});

const ProviderFamily<bool> isFavoriteProvider(
    "isFavoriteProvider", [](Ref ref, QString id) { return ref.watch(favoriteIdsProvider).contains(id); },
    /*autoDispose=*/true);

const Provider<AsyncValue<SearchResults>> favoritesProvider(
    "favoritesProvider", [](Ref ref) -> AsyncValue<SearchResults> {
        const QSet<QString> ids = ref.watch(favoriteIdsProvider);
        const FoldersValue folders = ref.watch(allFoldersProvider);
        const FilesValue files = ref.watch(allFilesProvider);
        // Waits for both lists, so favourites never appear with only their files or only their
        // folders.
        if (!folders.hasValue() || !files.hasValue())
            return AsyncValue<SearchResults>::loading();
        SearchResults results;
        // Membership is decided by the watched set, not by isFavorite, so an optimistic change
        // shows here before the lists are reloaded.
        for (const Folder& f : *folders.valueOrNull())
            if (ids.contains(f.id))
                results.folders.append(f);
        results.files = filesWhere(*files.valueOrNull(), [&](const FileItem& f) { return ids.contains(f.id); });
        return AsyncValue<SearchResults>::data(std::move(results));
    });

const ProviderFamily<std::optional<FileItem>> fileByIdProvider(
    "fileByIdProvider",
    [](Ref ref, QString id) -> std::optional<FileItem> {
        const auto index = ref.watch(filesByIdProvider);
        // None means either that no list is loaded yet or, below, that the id is unknown; a
        // watcher cannot tell the two apart.
        if (!index)
            return std::nullopt;
        auto it = index->position.constFind(id);
        if (it == index->position.constEnd())
            return std::nullopt;
        return index->files.at(*it);
    },
    /*autoDispose=*/true);

const Provider<QList<FileItem>> allPhotosProvider("allPhotosProvider", [](Ref ref) {
    return newestFirst(filesWhere(currentOf(ref.watch(allFilesProvider)), [](const FileItem& f) { return isImage(f.type()); }));
});

const Provider<QList<FileItem>> allAudioProvider("allAudioProvider", [](Ref ref) {
    return byName(filesWhere(currentOf(ref.watch(allFilesProvider)),
                             [](const FileItem& f) { return f.type() == FileType::mp3; }));
});

const ProviderFamily<QList<FileItem>> siblingImagesProvider(
    "siblingImagesProvider",
    [](Ref ref, QString key) {
        const std::optional<QString> folder = folderOfKey(key);
        return byName(filesWhere(currentOf(ref.watch(allFilesProvider)), [&](const FileItem& f) {
            return f.folderId == folder && isImage(f.type());
        }));
    },
    /*autoDispose=*/true);

const ProviderFamily<QList<FileItem>> siblingAudioProvider(
    "siblingAudioProvider",
    [](Ref ref, QString key) {
        const std::optional<QString> folder = folderOfKey(key);
        return byName(filesWhere(currentOf(ref.watch(allFilesProvider)), [&](const FileItem& f) {
            return f.folderId == folder && f.type() == FileType::mp3;
        }));
    },
    /*autoDispose=*/true);

} // namespace kelpbox
