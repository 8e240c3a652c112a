/*
 * Flattens the folder list into rows with a depth, for showing as an indented tree, and reports
 * whether that list is loading or failed. FolderTree reads the folders through a provider and
 * rebuilds all rows in refresh() when the list or the exclusions change, but not before
 * componentComplete().
 */
#include "move_folder_picker.h"

#include "features/files/browser_state.h"
#include "state/drive/file_providers.h"

#include <algorithm>

namespace kelpbox {

// With A and B at the top and C in A, the rows are A 0, C 1, B 0. Excluding A also drops C, since
// C is reached only through A. A folder whose parent is not in the list gets no row.
QList<FolderRow> flattenFolders(const QList<Folder>& all, const std::optional<QString>& parentId, int depth,
                                const QSet<QString>& excluded) {
    QList<Folder> level;
    for (const Folder& f : all)
        if (f.parentId == parentId && !excluded.contains(f.id))
            level.append(f);
    // QString's operator< compares UTF-16 code units: capitals before small letters.
    std::stable_sort(level.begin(), level.end(), [](const Folder& a, const Folder& b) { return a.name < b.name; });
    QList<FolderRow> out;
    for (const Folder& f : level) {
        out.append({f, depth});
        // A folder can only be reached through its parent, and a parent chain
        // that loops never comes back to the top level: the walk ends.
        out.append(flattenFolders(all, f.id, depth + 1, excluded));
    }
    return out;
}

FolderTree::FolderTree(QObject* parent) : QObject(parent) {}

FolderTree::~FolderTree() {
    subscription_.cancel();
}

void FolderTree::setExcludeFolderIds(const QStringList& ids) {
    excluded_ = ids;
    refresh();
}

void FolderTree::componentComplete() {
    complete_ = true;
    if (ProviderContainer* c = containerOf(this))
        subscription_ = c->observe(allFoldersProvider, [this] { refreshLater_.request(); });
    refresh();
}

void FolderTree::refresh() {
    ProviderContainer* c = complete_ ? containerOf(this) : nullptr;
    if (!c)
        return;
    const auto value = c->read(allFoldersProvider);
    // A value outranks an error, so rows still show if both are present. At most one of the two
    // flags is true.
    loading_ = !value.valueOrNull() && !value.hasError();
    failed_ = !value.valueOrNull() && value.hasError();
    rows_.clear();
    if (const auto* folders = value.valueOrNull()) {
        const QSet<QString> excluded(excluded_.begin(), excluded_.end());
        for (const FolderRow& row : flattenFolders(*folders, std::nullopt, 0, excluded))
            rows_.append(QVariantMap{{QStringLiteral("id"), row.folder.id},
                                     {QStringLiteral("name"), row.folder.name},
                                     {QStringLiteral("depth"), row.depth}});
    }
    Q_EMIT changed();
}

} // namespace kelpbox
