#pragma once

// Everything the listing screens show, derived from the base lists: the open
// folder and its sorted contents, the folders above it, item counts, recent
// files, favourites with their optimistic set, photos and songs, one file by id.

#include "providers/provider_container.h"
#include "providers/provider_family.h"
#include "state/drive/sort_spec.h"
#include "state/search/search_providers.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace kelpbox {

// Family keys stand for "folder id or none": the empty text is the top level.
inline QString folderKey(const std::optional<QString>& folderId) {
    return folderId.value_or(QString());
}

// The folder open in the files browser; screens set it directly.
class CurrentFolderNotifier : public Notifier<std::optional<QString>> {
public:
    std::optional<QString> build(Ref) override { return std::nullopt; }
};
extern const NotifierProvider<CurrentFolderNotifier> currentFolderIdProvider;

class SortSpecNotifier : public Notifier<SortSpec> {
public:
    SortSpec build(Ref) override { return {}; }
    // The current key flips its direction; another key starts ascending.
    void set(SortBy sortBy);
};
extern const NotifierProvider<SortSpecNotifier> sortSpecProvider;

class ViewModeNotifier : public Notifier<ViewMode> {
public:
    ViewMode build(Ref) override { return ViewMode::grid; }
    void toggle();
};
extern const NotifierProvider<ViewModeNotifier> viewModeProvider;

// The ids of the favourite files and folders. Computed from the stored flags
// at every reload of the lists; a change shows here before the drive answers.
class FavoriteIdsNotifier : public Notifier<QSet<QString>> {
public:
    QSet<QString> build(Ref ref) override;
    // Publishes the change, stores it, then reloads the lists. A failure is
    // passed on and the optimistic change stays until the next reload.
    QCoro::Task<> set(QString id, bool favorite);
    QCoro::Task<> toggle(QString id);
};
extern const NotifierProvider<FavoriteIdsNotifier> favoriteIdsProvider;

using FilesValue = AsyncValue<QList<FileItem>>;
using FoldersValue = AsyncValue<QList<Folder>>;

extern const Provider<FilesValue> currentFilesProvider;
extern const Provider<FoldersValue> currentFoldersProvider;
// From the top-level folder down to the folder itself; keyed by folderKey.
extern const ProviderFamily<FoldersValue> folderPathProvider;
extern const Provider<FoldersValue> breadcrumbTrailProvider;
// Direct subfolders plus direct files of a folder; 0 for an unknown id.
extern const ProviderFamily<int> folderItemCountProvider;
extern const Provider<FilesValue> recentFilesProvider;
extern const ProviderFamily<bool> isFavoriteProvider;
extern const Provider<AsyncValue<SearchResults>> favoritesProvider;
extern const ProviderFamily<std::optional<FileItem>> fileByIdProvider;
extern const Provider<QList<FileItem>> allPhotosProvider;
extern const Provider<QList<FileItem>> allAudioProvider;
// Keyed by folderKey.
extern const ProviderFamily<QList<FileItem>> siblingImagesProvider;
extern const ProviderFamily<QList<FileItem>> siblingAudioProvider;

// The files directly in `folder` (none: the top level), sorted by `spec`.
QList<FileItem> folderFiles(const QList<FileItem>& files, const std::optional<QString>& folder, const SortSpec& spec);

// The chain from the top level down to `folderId` among `folders`: empty for
// an unknown id, cut below a missing ancestor, ended where a parent link
// comes back to a folder already on the chain.
QList<Folder> folderPath(const QList<Folder>& folders, const QString& folderId);

} // namespace kelpbox
