#include "state/drive/sort_spec.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace kelpbox {

namespace {

template <typename T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

int directed(int result, bool ascending) {
    return ascending ? result : -result;
}

// Sorts `items` by a key computed once per item.
template <typename Item, typename KeyOf>
QList<Item> sortedByKey(const QList<Item>& items, bool ascending, KeyOf keyOf) {
    using Key = decltype(keyOf(items.front()));
    const qsizetype n = items.size();
    std::vector<Key> keys;
    keys.reserve(size_t(n));
    for (const Item& item : items)
        keys.push_back(keyOf(item));
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    if (ascending)
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    else
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[b] < keys[a]; });
    QList<Item> out;
    out.reserve(n);
    for (int i : order)
        out.append(items.at(i));
    return out;
}

} // namespace

int compareFiles(const FileItem& a, const FileItem& b, const SortSpec& spec) {
    int result = 0;
    switch (spec.sortBy) {
    case SortBy::name: result = a.name.toLower().compare(b.name.toLower()); break;
    case SortBy::dateModified: result = threeWay(a.modified, b.modified); break;
    case SortBy::size: result = threeWay(a.size, b.size); break;
    case SortBy::type: result = FileType::label(a.name).compare(FileType::label(b.name)); break;
    }
    return directed(result, spec.ascending);
}

int compareFolders(const Folder& a, const Folder& b, const SortSpec& spec) {
    const int result = spec.sortBy == SortBy::dateModified ? threeWay(a.modified, b.modified)
                                                           : a.name.toLower().compare(b.name.toLower());
    return directed(result, spec.ascending);
}

QList<FileItem> sortedFiles(const QList<FileItem>& files, const SortSpec& spec) {
    if (files.isEmpty())
        return files;
    switch (spec.sortBy) {
    case SortBy::name:
        return sortedByKey(files, spec.ascending, [](const FileItem& f) { return f.name.toLower(); });
    case SortBy::dateModified:
        return sortedByKey(files, spec.ascending, [](const FileItem& f) { return f.modified; });
    case SortBy::size:
        return sortedByKey(files, spec.ascending, [](const FileItem& f) { return f.size; });
    case SortBy::type:
        return sortedByKey(files, spec.ascending, [](const FileItem& f) { return FileType::label(f.name); });
    }
    return files;
}

QList<Folder> sortedFolders(const QList<Folder>& folders, const SortSpec& spec) {
    if (folders.isEmpty())
        return folders;
    if (spec.sortBy == SortBy::dateModified)
        return sortedByKey(folders, spec.ascending, [](const Folder& f) { return f.modified; });
    return sortedByKey(folders, spec.ascending, [](const Folder& f) { return f.name.toLower(); });
}

QList<FileItem> newestFirst(QList<FileItem> files) {
    if (files.isEmpty())
        return files;
    return sortedByKey(files, false, [](const FileItem& f) { return f.modified; });
}

QList<FileItem> byName(const QList<FileItem>& files) {
    if (files.isEmpty())
        return files;
    return sortedByKey(files, true, [](const FileItem& f) { return f.name.toLower(); });
}

} // namespace kelpbox
