#pragma once

// One search over the whole drive, shared by the search screen and the home
// screen's browse-by-type card: the text typed, the category chosen, and the
// folders and files found.

#include "models/drive_records.h"
#include "providers/provider_container.h"
#include "state/search/search_category.h"

#include <QList>

#include <memory>
#include <vector>

namespace kelpbox {

struct SearchResults {
    QList<Folder> folders;
    QList<FileItem> files;

    bool isEmpty() const { return folders.isEmpty() && files.isEmpty(); }
    bool operator==(const SearchResults&) const = default;
};

// The text as typed, blanks and case included; the search trims and lower-cases it.
class SearchQueryNotifier : public Notifier<QString> {
public:
    QString build(Ref) override { return {}; }
};
extern const NotifierProvider<SearchQueryNotifier> searchQueryProvider;

class SearchCategoryNotifier : public Notifier<SearchCategory> {
public:
    SearchCategory build(Ref) override { return SearchCategory::all; }
};
extern const NotifierProvider<SearchCategoryNotifier> searchCategoryProvider;

// The lower-case names and the types of every folder and file, computed once
// per load of the lists rather than once per query.
struct SearchIndex {
    QList<Folder> folders;
    QList<FileItem> files;
    std::vector<QString> folderNames;
    std::vector<QString> fileNames;
    std::vector<FileType> fileTypes;
};
// None until both lists have had a value.
extern const Provider<std::shared_ptr<const SearchIndex>> searchIndexProvider;

// Loading until both lists have a value, then the results.
extern const Provider<AsyncValue<SearchResults>> searchResultsProvider;

// The search itself: `query` is already trimmed and in lower case.
SearchResults searchDrive(const SearchIndex& index, const QString& query, SearchCategory category);

} // namespace kelpbox
