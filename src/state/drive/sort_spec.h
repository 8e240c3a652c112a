#pragma once

// The files browser's sort order and the listing screens' view mode; both
// last only while the application runs.

#include "models/drive_records.h"

#include <QList>

#include <optional>

namespace kelpbox {

enum class SortBy { name, dateModified, size, type };

struct SortSpec {
    SortBy sortBy = SortBy::name;
    bool ascending = true;

    SortSpec copyWith(bool newAscending) const { return {sortBy, newAscending}; }
    bool operator==(const SortSpec&) const = default;
};

enum class ViewMode { grid, list };

// The enums' names as screens spell them: "name", "dateModified", "size", "type"; "grid", "list".
QString sortByName(SortBy sortBy);
std::optional<SortBy> sortByFromName(QStringView name);
QString viewModeName(ViewMode mode);

// Negative, zero or positive as `a` sorts before, with or after `b`.
int compareFiles(const FileItem& a, const FileItem& b, const SortSpec& spec);
// Folders have no size or type: those keys order them by name.
int compareFolders(const Folder& a, const Folder& b, const SortSpec& spec);

// The lists in the comparators' order; items that compare equal keep their
// order. Each key is computed once per item, not once per comparison.
QList<FileItem> sortedFiles(const QList<FileItem>& files, const SortSpec& spec);
QList<Folder> sortedFolders(const QList<Folder>& folders, const SortSpec& spec);
// Newest modified first.
QList<FileItem> newestFirst(QList<FileItem> files);
// By name in lower case.
QList<FileItem> byName(const QList<FileItem>& files);

} // namespace kelpbox
