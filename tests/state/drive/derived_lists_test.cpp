/*
 * Checks the lists the app derives from the drive's files and folders: sorting, the open folder's
 * contents, paths, counts, favourites and media. The sorting and path functions are called
 * directly on small lists. The provider tests fill a fake drive, open a container over it and read
 * the derived values once the two base lists have settled. Several tests hold or fail a drive call
 * to see what a derived list gives while its source is loading or in error. Keeping a subscription
 * matters here, since per-file providers are dropped when nobody watches them.
 */
#include "state/drive/derived_lists.h"
#include "state/session/telegram_providers.h"

#include "state/support/fake_drive.h"
#include "support/run_sync.h"

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

QStringList namesOf(const QList<FileItem>& files) {
    QStringList out;
    for (const FileItem& f : files)
        out << f.name;
    return out;
}

QStringList idsOf(const QList<Folder>& folders) {
    QStringList out;
    for (const Folder& f : folders)
        out << f.id;
    return out;
}

// Fill the drive first, then call open(): the container is null until then.
struct Drive {
    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>();
    std::unique_ptr<ProviderContainer> c;
    void open() { c = std::make_unique<ProviderContainer>(driveOverrides(drive, {initialTelegramSessionProvider.overrideWithValue(std::nullopt)})); }
    template <typename P>
    // The provider's data once its load has ended.
    auto settled(const P& p) {
        // Keeps the provider watched while it loads, so it can't be dropped between two reads of
        // the wait below.
        auto keep = c->observe(p, [] {});
        // An error ends the wait as well. The check after it then fails with the error's text
        // instead of running into a timeout.
        EXPECT_TRUE(waitUntil([&] {
            const auto v = c->read(p);
            return !v.isLoading();
        }));
        const auto v = c->read(p);
        EXPECT_TRUE(v.hasData()) << v.errorText().toStdString();
        return v.value.value();
    }
};

} // namespace

TEST(SortOrder, FilesAndFoldersCompareByTheChosenKey) {
    struct Case {
        const char* name;
        SortSpec order;
        QStringList files;
        QStringList sorted;
    };
    // The flag in each SortSpec is true for ascending. In the type case jpeg comes before jpg and
    // pdf. The two jpeg files compare as equal and stay in input order, a.JPEG first.
    const Case cases[] = {
        {"name ignores case", {SortBy::name, true}, {"Banana.txt", "apple.txt"}, {"apple.txt", "Banana.txt"}},
        {"name descending", {SortBy::name, false}, {"apple.txt", "Banana.txt"}, {"Banana.txt", "apple.txt"}},
        {"type by label, case kept", {SortBy::type, true}, {"c.jpg", "a.JPEG", "z.pdf", "b.jpeg"},
         {"a.JPEG", "b.jpeg", "c.jpg", "z.pdf"}},
        {"no extension", {SortBy::type, true}, {"b.txt", "README"}, {"README", "b.txt"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QList<FileItem> files;
        for (const QString& n : k.files)
            files << fileOf(n, n);
        EXPECT_EQ(namesOf(sortedFiles(files, k.order)), k.sorted);
        // Each pair of neighbours in the expected order must compare as at most 0, so compareFiles
        // and sortedFiles can't drift apart.
        for (qsizetype i = 1; i < k.sorted.size(); ++i)
            EXPECT_LE(compareFiles(fileOf("", k.sorted[i - 1]), fileOf("", k.sorted[i]), k.order), 0);
    }
    // The type key groups a.JPEG with b.jpeg under one label, apart from c.jpg.
    EXPECT_EQ(compareFiles(fileOf("", "a.JPEG"), fileOf("", "b.jpeg"), {SortBy::type, true}), 0);
    EXPECT_LT(compareFiles(fileOf("", "b.jpeg"), fileOf("", "c.jpg"), {SortBy::type, true}), 0);

    // The arguments after the name are the folder, the size and a shift of the date. The size
    // 3,000,000,000 is above the 32-bit signed maximum of 2,147,483,647, so a comparison narrowed
    // to int would put big in the wrong place.
    QList<FileItem> bySize{fileOf("1", "big", {}, 3'000'000'000), fileOf("2", "small", {}, 2),
                           fileOf("3", "old", {}, 5, -3)};
    EXPECT_EQ(namesOf(sortedFiles(bySize, {SortBy::size, true})), (QStringList{"small", "old", "big"}));
    // Newest first. Big and small share a date and keep their input order, and old, shifted by -3,
    // comes last.
    EXPECT_EQ(namesOf(sortedFiles(bySize, {SortBy::dateModified, false})), (QStringList{"big", "small", "old"}));

    // Folders have no size or type: those keys order them by name.
    const QList<Folder> folders{folderOf("x", "beta", {}, 1), folderOf("y", "Alpha", {}, 2)};
    for (SortBy key : {SortBy::name, SortBy::size, SortBy::type})
        EXPECT_EQ(idsOf(sortedFolders(folders, {key, true})), (QStringList{"y", "x"}));
    // Here the dates decide: y has the later one, 2 against 1, so it leads when newest comes
    // first.
    EXPECT_EQ(idsOf(sortedFolders(folders, {SortBy::dateModified, false})), (QStringList{"y", "x"}));
}

TEST(SortOrder, SettingTheSameKeyFlipsTheDirection) {
    ProviderContainer c;
    auto& sort = c.notifier(sortSpecProvider);
    EXPECT_EQ(c.read(sortSpecProvider), (SortSpec{SortBy::name, true}));
    // Starting from name ascending: size is a new key and starts ascending, size again flips to
    // descending, and name starts ascending once more. The old direction isn't carried over to a
    // new key.
    const std::pair<SortBy, SortSpec> steps[] = {{SortBy::size, {SortBy::size, true}},
                                                 {SortBy::size, {SortBy::size, false}},
                                                 {SortBy::name, {SortBy::name, true}}};
    for (const auto& [key, expected] : steps) {
        sort.set(key);
        EXPECT_EQ(c.read(sortSpecProvider), expected);
    }
    EXPECT_EQ(c.read(viewModeProvider), ViewMode::grid);
    c.notifier(viewModeProvider).toggle();
    EXPECT_EQ(c.read(viewModeProvider), ViewMode::list);
}

TEST(DerivedLists, TheOpenFolderListsItsOwnItemsSorted) {
    Drive d;
    // The top holds A, E and files 1 and 2. A holds B, C and files 3 to 5. B holds D and file 6.
    d.drive->folders = {folderOf("A", "a"), folderOf("B", "b", "A"), folderOf("C", "c", "A"),
                        folderOf("D", "d", "B"), folderOf("E", "e")};
    d.drive->files = {fileOf("1", "zeta.txt"), fileOf("2", "Alpha.txt"), fileOf("3", "in-a.txt", "A"),
                      fileOf("4", "in-a2.txt", "A"), fileOf("5", "in-a3.txt", "A"), fileOf("6", "deep.txt", "B")};
    d.open();
    // No folder is open yet, which means the top level. Its files are sorted by the default order,
    // name ascending without regard to case.
    EXPECT_EQ(namesOf(d.settled(currentFilesProvider)), (QStringList{"Alpha.txt", "zeta.txt"}));
    EXPECT_EQ(idsOf(d.settled(currentFoldersProvider)), (QStringList{"A", "E"}));
    EXPECT_TRUE(d.settled(breadcrumbTrailProvider).isEmpty());

    d.c->notifier(currentFolderIdProvider).setState(QString("B"));
    EXPECT_EQ(namesOf(d.settled(currentFilesProvider)), (QStringList{"deep.txt"}));
    // The trail runs from the top down and ends with the open folder itself.
    EXPECT_EQ(idsOf(d.settled(breadcrumbTrailProvider)), (QStringList{"A", "B"}));

    // Two subfolders and three files; the grandchildren do not count.
    EXPECT_EQ(d.c->read(folderItemCountProvider("A")), 5);
    EXPECT_EQ(d.c->read(folderItemCountProvider("B")), 2);
    // An unknown id counts as empty and isn't an error.
    EXPECT_EQ(d.c->read(folderItemCountProvider("nope")), 0);
    // folderKey(std::nullopt) is the key for the top level: two folders and two files.
    EXPECT_EQ(d.c->read(folderItemCountProvider(folderKey(std::nullopt))), 4);
}

TEST(DerivedLists, AFolderPathStopsAtAMissingAncestorAndAtACycle) {
    const QList<Folder> folders{folderOf("top", "Top"), folderOf("mid", "Mid", "top"),
                                folderOf("leaf", "Leaf", "mid"), folderOf("orphan", "Orphan", "gone"),
                                folderOf("x", "X", "y"), folderOf("y", "Y", "x"), folderOf("self", "Self", "self")};
    struct Case {
        const char* id;
        QStringList chain;
    };
    // The path is followed from the folder up to its ancestors and given top first. For x the walk
    // goes x, y, then meets x again and stops, giving y, x. The orphan's parent isn't in the list,
    // so its path is the orphan alone, and an unknown or empty id gives an empty path.
    const Case cases[] = {
        {"leaf", {"top", "mid", "leaf"}}, {"top", {"top"}},   {"orphan", {"orphan"}}, {"gone", {}},
        {"", {}},                         {"x", {"y", "x"}},  {"self", {"self"}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(idsOf(folderPath(folders, k.id)), k.chain) << k.id;
}

TEST(DerivedLists, AFavouriteShowsBeforeTheDriveAnswersAndStaysAfterAFailure) {
    Drive d;
    d.drive->files = {fileOf("f", "f.txt"), fileOf("g", "g.txt")};
    d.drive->folders = {folderOf("A", "A")};
    d.drive->files[1].isFavorite = true;
    d.open();
    // Both lists are loaded up front, so the getFiles and getFolders counts start from 1.
    d.settled(allFilesProvider);
    d.settled(allFoldersProvider);
    auto watchF = d.c->observe(isFavoriteProvider("f"), [] {});
    auto favs = d.c->observe(favoritesProvider, [] {});
    EXPECT_FALSE(d.c->read(isFavoriteProvider("f")));
    EXPECT_TRUE(d.c->read(isFavoriteProvider("g")));

    // With the drive's answer held back, the new state can be seen before the drive has accepted
    // it.
    d.drive->holds.insert("setFavorite", Completer<>());
    auto done = SharedFuture<>::fromTask(d.c->notifier(favoriteIdsProvider).toggle("f"));
    EXPECT_TRUE(d.c->read(isFavoriteProvider("f"))) << "shown at once";
    // Still the first load: the change is shown without asking the drive for its lists again.
    EXPECT_EQ(d.drive->count("getFiles"), 1);
    d.drive->holds.take("setFavorite").complete();
    runSyncAwait(done);
    turn();
    EXPECT_EQ(d.drive->count("getFiles"), 2) << "the lists reload once the drive has it";
    EXPECT_EQ(d.drive->count("getFolders"), 2);
    EXPECT_TRUE(d.c->read(isFavoriteProvider("f")));
    // That is f, just toggled, and g, which the drive had marked from the start.
    EXPECT_EQ(d.c->read(favoritesProvider).value->files.size(), 2);

    d.drive->failures.insert("setFavorite", [] { TelegramOfflineException::raise(); });
    // A is a folder. The same notifier takes file and folder ids alike.
    EXPECT_THROW(runSync(d.c->notifier(favoriteIdsProvider).toggle("A")), TelegramOfflineException);
    turn();
    EXPECT_TRUE(d.c->read(isFavoriteProvider("A"))) << "the optimistic change stays";
    EXPECT_EQ(d.drive->count("getFiles"), 2) << "nothing reloaded after the failure";
}

TEST(DerivedLists, ListsWithoutValuesGiveLoadingOrNothing) {
    Drive d;
    d.drive->files = {fileOf("f", "f.png")};
    // Files never answer and folders fail, so one base list is loading while the other is in
    // error.
    d.drive->holds.insert("getFiles", Completer<>());
    d.drive->failures.insert("getFolders", [] { TelegramOfflineException::raise(); });
    d.open();
    auto favs = d.c->observe(favoritesProvider, [] {});
    auto files = d.c->observe(currentFilesProvider, [] {});
    auto byId = d.c->observe(fileByIdProvider("f"), [] {});
    turn();
    EXPECT_TRUE(d.c->read(allFoldersProvider).hasError());
    EXPECT_TRUE(d.c->read(favoritesProvider).isLoading()) << "one list failed, the other never loaded";
    EXPECT_TRUE(d.c->read(currentFilesProvider).isLoading()) << "mapped lists keep the loading state";
    // This provider gives a plain optional, so a list that is still loading looks the same as a
    // file that doesn't exist.
    EXPECT_EQ(d.c->read(fileByIdProvider("f")), std::nullopt);
    EXPECT_TRUE(d.c->read(currentFoldersProvider).hasError()) << "and the error";

    d.drive->holds.take("getFiles").complete();
    turn();
    ASSERT_TRUE(d.c->read(fileByIdProvider("f")).has_value());
    EXPECT_EQ(d.c->read(fileByIdProvider("f"))->name, "f.png");
    // Favourites need both lists. The files have arrived, but the failed folder list has no value,
    // and the result is loading, not an error.
    EXPECT_TRUE(d.c->read(favoritesProvider).isLoading()) << "still no folders";
    // Photos need the files alone, so the folder failure doesn't hold them back.
    EXPECT_EQ(d.c->read(allPhotosProvider).size(), 1);
}

TEST(DerivedLists, MediaListsAndRecentFiles) {
    Drive d;
    // The last number shifts the date. Newest first that gives 9, 5, 4, 3, 2, 1, the order
    // expected of the recent files.
    d.drive->files = {fileOf("1", "b.mp3", "A", 1, 1), fileOf("2", "A.mp3", "A", 1, 2), fileOf("3", "x.jpg", {}, 1, 5),
                      fileOf("4", "y.png", "A", 1, 3), fileOf("5", "z.JPEG", "A", 1, 4), fileOf("6", "n.txt", {}, 1, 9)};
    d.open();
    EXPECT_EQ(namesOf(d.settled(recentFilesProvider)),
              (QStringList{"n.txt", "x.jpg", "z.JPEG", "y.png", "A.mp3", "b.mp3"}));
    // Photos keep the newest first too, and z.JPEG counts as one despite its upper-case extension.
    EXPECT_EQ(namesOf(d.c->read(allPhotosProvider)), (QStringList{"x.jpg", "z.JPEG", "y.png"}));
    EXPECT_EQ(namesOf(d.c->read(allAudioProvider)), (QStringList{"A.mp3", "b.mp3"}));
    // Siblings go by name instead: y.png comes before z.JPEG although it is older. Images in other
    // folders are left out.
    EXPECT_EQ(namesOf(d.c->read(siblingImagesProvider("A"))), (QStringList{"y.png", "z.JPEG"}));
    EXPECT_EQ(namesOf(d.c->read(siblingImagesProvider(folderKey(std::nullopt)))), (QStringList{"x.jpg"}));
    EXPECT_EQ(namesOf(d.c->read(siblingAudioProvider("A"))), (QStringList{"A.mp3", "b.mp3"}));
}

TEST(DerivedLists, PerFileMembersAreDroppedWhenNobodyWatches) {
    Drive d;
    d.drive->files = {fileOf("f", "f.txt")};
    d.open();
    {
        // The three subscriptions end with this block, which leaves the per-file members without a
        // watcher.
        auto a = d.c->observe(cachedFileProvider("f"), [] {});
        auto b = d.c->observe(thumbnailProvider("f"), [] {});
        auto e = d.c->observe(isFavoriteProvider("f"), [] {});
        turn();
        EXPECT_TRUE(d.c->exists(cachedFileProvider("f")));
    }
    // Members are dropped on a later turn of the event loop, so the checks have to wait for it.
    turn();
    EXPECT_FALSE(d.c->exists(cachedFileProvider("f")));
    EXPECT_FALSE(d.c->exists(thumbnailProvider("f")));
    EXPECT_FALSE(d.c->exists(isFavoriteProvider("f")));
    EXPECT_TRUE(d.c->exists(allFilesProvider)) << "the lists stay";
}
