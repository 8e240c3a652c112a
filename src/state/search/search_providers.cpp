/*
 * Searches the whole drive in memory. The index provider watches the folder and file lists and
 * prepares their names when either changes; the results provider watches the query, the category
 * and that index and passes them to searchDrive(). A keystroke therefore repeats only the scan,
 * not the preparation.
 */
#include "state/search/search_providers.h"

#include "state/drive/file_providers.h"
#include "state/drive/sort_spec.h"

namespace kelpbox {

const NotifierProvider<SearchQueryNotifier> searchQueryProvider("searchQueryProvider");
const NotifierProvider<SearchCategoryNotifier> searchCategoryProvider("searchCategoryProvider");

const Provider<std::shared_ptr<const SearchIndex>> searchIndexProvider(
    "searchIndexProvider", [](Ref ref) -> std::shared_ptr<const SearchIndex> {
        const auto folders = ref.watch(allFoldersProvider);
        const auto files = ref.watch(allFilesProvider);
        if (!folders.hasValue() || !files.hasValue())
            return nullptr;
        auto index = std::make_shared<SearchIndex>();
        index->folders = *folders.valueOrNull();
        index->files = *files.valueOrNull();
        index->folderNames.reserve(size_t(index->folders.size()));
        for (const Folder& f : index->folders)
            index->folderNames.push_back(f.name.toLower());
        // Names and types are pushed in the order of the file list, so position i means the same
        // file in all three; searchDrive() relies on that.
        index->fileNames.reserve(size_t(index->files.size()));
        index->fileTypes.reserve(size_t(index->files.size()));
        for (const FileItem& f : index->files) {
            index->fileNames.push_back(f.name.toLower());
            index->fileTypes.push_back(f.type());
        }
        return index;
    });

SearchResults searchDrive(const SearchIndex& index, const QString& query, SearchCategory category) {
    SearchResults results;
    // Every name contains the empty string, so this case is settled apart: without a category
    // nothing is listed, with one its files come back newest first.
    if (query.isEmpty()) {
        if (category == SearchCategory::all)
            return results;
        for (size_t i = 0; i < index.fileTypes.size(); ++i)
            if (SearchCategoryMatch::matches(category, index.fileTypes[i]))
                results.files.append(index.files.at(qsizetype(i)));
        results.files = newestFirst(std::move(results.files));
        return results;
    }
    // Folders have no file type, so a chosen category leaves them out.
    if (category == SearchCategory::all)
        for (size_t i = 0; i < index.folderNames.size(); ++i)
            if (index.folderNames[i].contains(query))
                results.folders.append(index.folders.at(qsizetype(i)));
    // Hits keep the order of the drive's list; only the browse case above sorts. A query of "port"
    // finds "Report.pdf", stored as "report.pdf".
    for (size_t i = 0; i < index.fileNames.size(); ++i)
        if (SearchCategoryMatch::matches(category, index.fileTypes[i]) && index.fileNames[i].contains(query))
            results.files.append(index.files.at(qsizetype(i)));
    return results;
}

const Provider<AsyncValue<SearchResults>> searchResultsProvider(
    "searchResultsProvider", [](Ref ref) -> AsyncValue<SearchResults> {
        // A query of blanks alone becomes empty here and so takes the browse case of
        // searchDrive().
        const QString query = ref.watch(searchQueryProvider).trimmed().toLower();
        const SearchCategory category = ref.watch(searchCategoryProvider);
        const auto index = ref.watch(searchIndexProvider);
        if (!index)
            return AsyncValue<SearchResults>::loading();
        return AsyncValue<SearchResults>::data(searchDrive(*index, query, category));
    });

} // namespace kelpbox
