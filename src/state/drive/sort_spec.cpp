/*
 * Orders lists of files and folders by a chosen key and direction, and turns the sort and view
 * enums into their text names and back. The two compare functions judge one pair of items, while
 * the list functions hand a key lambda to a shared sorting template that builds the keys first,
 * sorts them and then copies the items out in that order. Text keys are lower-cased names or type
 * labels, so letter case in a name does not affect its place. Nothing here holds state.
 */
#include "state/drive/sort_spec.h"

#include <algorithm>
#include <numeric>
#include <type_traits>
#include <vector>

namespace kelpbox {

namespace {

template <typename T>
int threeWay(const T& a, const T& b) {
    // QString gives its three-way result in one pass; other types need up to two uses of the
    // less-than operator.
    if constexpr (std::is_same_v<T, QString>)
        return a.compare(b);
    else
        return a < b ? -1 : b < a ? 1 : 0;
}

int directed(int result, bool ascending) {
    return ascending ? result : -result;
}

// Sorts `items` by a key computed once per item, kept beside the item's
// position so that comparisons read contiguous memory.
template <typename Item, typename KeyOf>
QList<Item> sortedByKey(const QList<Item>& items, bool ascending, KeyOf keyOf) {
    using Key = decltype(keyOf(items.front()));
    // Pairs the key with the item's index, so the sort moves small pairs and the items themselves
    // are copied once, at the end.
    std::vector<std::pair<Key, int>> keyed;
    keyed.reserve(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i)
        keyed.emplace_back(keyOf(items.at(i)), int(i));
    // Equal keys keep the list's order: the position breaks the tie.
    if (ascending)
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            const int c = threeWay(a.first, b.first);
            return c != 0 ? c < 0 : a.second < b.second;
        });
    else
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            // Descending flips the key test but not the tie-break, so this is not the ascending
            // result reversed: sizes 5, 9, 5 come out as positions 1, 0, 2.
            const int c = threeWay(a.first, b.first);
            return c != 0 ? c > 0 : a.second < b.second;
        });
    QList<Item> out;
    out.reserve(items.size());
    for (const auto& k : keyed)
        out.append(items.at(k.second));
    return out;
}

} // namespace

namespace {
// Indexed by the numeric value of SortBy, so the entries must stay in the enum's order, and the
// loop bound in sortByFromName must match their number.
const char* const kSortByNames[] = {"name", "dateModified", "size", "type"};
} // namespace

QString sortByName(SortBy sortBy) {
    return QString::fromLatin1(kSortByNames[int(sortBy)]);
}

// The match is exact and case-sensitive; an unknown or empty name gives none.
std::optional<SortBy> sortByFromName(QStringView name) {
    for (int i = 0; i < 4; ++i)
        if (name == QLatin1String(kSortByNames[i]))
            return SortBy(i);
    return std::nullopt;
}

QString viewModeName(ViewMode mode) {
    return mode == ViewMode::grid ? QStringLiteral("grid") : QStringLiteral("list");
}

int compareFiles(const FileItem& a, const FileItem& b, const SortSpec& spec) {
    int result = 0;
    switch (spec.sortBy) {
    case SortBy::name: result = a.name.toLower().compare(b.name.toLower()); break;
    case SortBy::dateModified: result = threeWay(a.modified, b.modified); break;
    case SortBy::size: result = threeWay(a.size, b.size); break;
    // Files with the same type label compare equal here, whatever their names.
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
    // Reached only by a sortBy value outside the enum; the list then keeps its order.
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
