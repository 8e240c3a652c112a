/*
 * Tests how search turns a typed query and a category into lists of folders and files. The first
 * test compares the category's type check with a table over the whole range of file types. The
 * second sets the query and category providers in turn and reads the results provider, which
 * combines them with the lists of a fake drive. One container serves all rows, so each row sets
 * both inputs.
 */
#include "state/search/search_providers.h"
#include "state/session/telegram_providers.h"

#include "state/support/fake_drive.h"
#include "support/run_sync.h"

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;

TEST(SearchCategory, EachCategoryMatchesItsTypes) {
    using C = SearchCategory;
    struct Case {
        C category;
        QList<FileType::Value> matching;
    };
    const Case cases[] = {
        {C::all, {FileType::pdf, FileType::png, FileType::mp3, FileType::zip, FileType::other}},
        {C::images, {FileType::png, FileType::jpg}},
        {C::videos, {FileType::mp4}},
        {C::audio, {FileType::mp3}},
        {C::archives, {FileType::zip}},
        {C::documents, {FileType::pdf, FileType::doc, FileType::docx, FileType::xlsx, FileType::txt, FileType::json,
                        FileType::code, FileType::other}},
    };
    // Walks all types from pdf to other, so a type missing from a row's list is checked as not
    // matching. The list for all is a sample, hence the extra condition that accepts any type
    // there.
    for (const Case& k : cases)
        for (int t = FileType::pdf; t <= FileType::other; ++t)
            EXPECT_EQ(SearchCategoryMatch::matches(k.category, FileType::Value(t)),
                      k.matching.contains(FileType::Value(t)) || k.category == C::all)
                << int(k.category) << " type " << t;
}

TEST(SearchState, QueriesAndCategoriesFindTheirItems) {
    auto drive = std::make_shared<FakeDrive>();
    drive->folders = {folderOf("R", "Reports"), folderOf("P", "Photos")};
    drive->files = {fileOf("1", "report.pdf", {}, 1, 1), fileOf("2", "pdf-cover.png", {}, 1, 2),
                    fileOf("3", "notes.txt", {}, 1, 3),  fileOf("4", "sheet.xlsx", {}, 1, 5),
                    fileOf("5", "main.cpp", {}, 1, 4),   fileOf("6", "LICENSE", {}, 1, 6),
                    fileOf("7", "song.mp3", {}, 1, 7),   fileOf("8", "photo.jpg", {}, 1, 8)};
    // Holds back the answer to getFiles, so the first read happens while the file list is still on
    // its way.
    drive->holds.insert("getFiles", Completer<>());
    ProviderContainer c(driveOverrides(drive, {initialTelegramSessionProvider.overrideWithValue(std::nullopt)}));
    auto results = c.observe(searchResultsProvider, [] {});
    turn();
    // An empty query with category all will give an empty result, but it still reports loading
    // until the lists have arrived.
    EXPECT_TRUE(c.read(searchResultsProvider).isLoading()) << "empty query and all, lists not loaded";
    drive->holds.take("getFiles").complete();
    turn();

    struct Case {
        const char* query;
        SearchCategory category;
        QStringList folders;
        QStringList files;
    };
    // Queries are trimmed and matched without regard to case, so "  PDF " finds report.pdf. "o"
    // occurs in both folder names, yet the images row expects no folders: a category other than
    // all leaves them out. With a query the files come in the drive's order; with a category alone
    // they go by the last fileOf argument, highest first: 6, 5, 4, 3, 1 for the documents.
    const Case cases[] = {
        {"", SearchCategory::all, {}, {}},
        {"   ", SearchCategory::all, {}, {}},
        {"Rep", SearchCategory::all, {"Reports"}, {"report.pdf"}},
        {"  PDF ", SearchCategory::all, {}, {"report.pdf", "pdf-cover.png"}},
        {"pdf", SearchCategory::images, {}, {"pdf-cover.png"}},
        {"o", SearchCategory::images, {}, {"pdf-cover.png", "photo.jpg"}},
        {"", SearchCategory::documents, {}, {"LICENSE", "sheet.xlsx", "main.cpp", "notes.txt", "report.pdf"}},
        {"", SearchCategory::audio, {}, {"song.mp3"}},
        {"zzz", SearchCategory::all, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.query);
        c.notifier(searchQueryProvider).setState(k.query);
        c.notifier(searchCategoryProvider).setState(k.category);
        const auto v = c.read(searchResultsProvider);
        // Stops at a missing value, because the lines below dereference the pointer.
        ASSERT_NE(v.dataOrNull(), nullptr);
        QStringList folders, files;
        for (const Folder& f : v.dataOrNull()->folders)
            folders << f.name;
        for (const FileItem& f : v.dataOrNull()->files)
            files << f.name;
        EXPECT_EQ(folders, k.folders);
        EXPECT_EQ(files, k.files);
        EXPECT_EQ(v.dataOrNull()->isEmpty(), k.folders.isEmpty() && k.files.isEmpty());
    }
    // Trimming applies to the search alone; the query provider holds the text it was given.
    EXPECT_EQ(c.read(searchQueryProvider), "zzz") << "the text is kept as typed";
}
