/*
 * Checks the plain functions behind drag selection, folder lists and adding from the drive,
 * without starting the app. Small helpers build folders and files in memory, the function under
 * test is called directly, and its result is compared as a list of ids or names. Those comparisons
 * include order, so a case fails when the right items come out in the wrong sequence.
 */
#include "features/files/widgets/add_from_drive_sheet.h"
#include "features/files/widgets/drag_select.h"
#include "features/files/widgets/move_folder_picker.h"

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

// A null `parent` becomes `nullopt`, which places the folder at the top level.
Folder folder(const char* id, const char* name, const char* parent = nullptr) {
    return Folder{id, name, parent ? std::optional<QString>(parent) : std::nullopt, {}, false};
}

// Times count back from one fixed instant, so a larger `ageDays` is an older file whenever the
// test runs: 9 gives 1'700'000'000 - 777'600 seconds.
FileItem file(const char* id, const char* name, const char* folderId, int ageDays = 0) {
    return FileItem{id, name, folderId ? std::optional<QString>(folderId) : std::nullopt, 100,
                    DateTime{std::chrono::seconds{1'700'000'000 - ageDays * 86'400}}, false, false, false};
}

QStringList rowNames(const QList<FolderRow>& rows) {
    QStringList out;
    // Depth is written as leading `>` signs, so a folder two levels down named deep reads ">>deep"
    // and one string list checks order and nesting together.
    for (const FolderRow& r : rows)
        out.append(QString(r.depth, QLatin1Char('>')) + r.folder.name);
    return out;
}

const QStringList kIds = {"a", "b", "c", "d", "e", "f", "g"};

} // namespace

TEST(DragSelectRange, RunsFromTheAnchorOverBeforeTheGesture) {
    struct Case {
        const char* what;
        QStringList before;
        int anchor;
        int index;
        bool adding;
        QStringList expected;
    };
    const Case cases[] = {
        {"pressing an item flips it at once", {}, 2, 2, true, {"c"}},
        {"dragging over four more selects five", {}, 1, 5, true, {"b", "c", "d", "e", "f"}},
        {"back to the anchor leaves only it", {}, 1, 1, true, {"b"}},
        {"past the anchor selects the other side", {}, 3, 0, true, {"a", "b", "c", "d"}},
        {"items outside the run keep their state", {"g"}, 0, 2, true, {"g", "a", "b", "c"}},
        {"a removing gesture deselects the run only", {"a", "b", "c", "g"}, 1, 2, false, {"a", "g"}},
        {"selected items inside an adding run stay once", {"c"}, 1, 3, true, {"c", "b", "d"}},
    };
    // Each case starts from its own `before`, not from the last result. Kept ids come first, then
    // the run in list order even when dragged upwards: anchor 3 to index 0 gives a, b, c, d.
    for (const Case& c : cases)
        EXPECT_EQ(dragSelectRange(OrderedIdSet(c.before), kIds, c.anchor, c.index, c.adding).ids(), c.expected)
            << c.what;
}

TEST(DragSelectRange, EdgeStepsUpFirstThenDown) {
    struct Case {
        qreal y;
        qreal height;
        int step;
    };
    // With a height of 500 the edge zones are y below 64 and y above 436; both limits themselves
    // give 0. At a height of 100 the zones overlap: 60 lies in both and the top one wins, while 90
    // lies only in the lower one.
    const Case cases[] = {{10, 500, -14}, {63.9, 500, -14}, {64, 500, 0}, {250, 500, 0},
                          {436, 500, 0},  {470, 500, 14},   {60, 100, -14}, {90, 100, 14}};
    for (const Case& c : cases)
        EXPECT_EQ(edgeScrollStep(c.y, c.height), c.step) << c.y << " of " << c.height;
}

TEST(FlattenFolders, DepthFirstByCodeUnitsWithSubtreesExcluded) {
    // "B" sorts before "a" because capitals have lower code units. The orphan's parent "x" is not
    // in the list, so a walk from the top never reaches it.
    const QList<Folder> all = {folder("1", "b"),           folder("2", "B"),          folder("3", "a"),
                               folder("4", "inner", "3"),  folder("5", "deep", "4"),  folder("6", "Alpha", "3"),
                               folder("7", "orphan", "x")};
    EXPECT_EQ(rowNames(flattenFolders(all, std::nullopt, 0, {})),
              (QStringList{"B", "a", ">Alpha", ">inner", ">>deep", "b"}));
    // An excluded folder takes everything under it; its siblings and parent stay.
    EXPECT_EQ(rowNames(flattenFolders(all, std::nullopt, 0, {"4"})), (QStringList{"B", "a", ">Alpha", "b"}));
    EXPECT_TRUE(flattenFolders({}, std::nullopt, 0, {}).isEmpty());
}

TEST(AddFromDrive, OffersWhatIsNotAlreadyHere) {
    const QList<Folder> folders = {folder("top", "Top"), folder("target", "Target", "top"),
                                   folder("child", "Child", "target"), folder("deeper", "Deeper", "child"),
                                   folder("sibling", "sibling", "top"), folder("other", "Other")};
    const QList<FileItem> files = {file("f1", "here.pdf", "target", 1), file("f2", "old.jpg", "other", 9),
                                   file("f3", "new.mp3", nullptr, 0), file("f4", "pack.zip", "child", 5)};
    const AddCandidates all = addFromDriveCandidates(files, folders, QString("target"), "", AddFilter::all);
    QStringList names;
    for (const Folder& f : all.folders)
        names.append(f.name);
    // Not the target, its ancestors or direct subfolders; a deeper one is offered.
    EXPECT_EQ(names, (QStringList{"Deeper", "Other", "sibling"}));
    QStringList fileNames;
    for (const FileItem& f : all.files)
        fileNames.append(f.name);
    // Newest first, by ages of 0, 5 and 9 days; here.pdf is left out because it already lies in
    // the target.
    EXPECT_EQ(fileNames, (QStringList{"new.mp3", "pack.zip", "old.jpg"}));

    struct Case {
        AddFilter filter;
        const char* query;
        int folders;
        QStringList files;
    };
    // The query is matched without its outer blanks and regardless of case, so "  OLD " finds
    // old.jpg. It applies to folders too, hence the count of 0 there.
    const Case cases[] = {
        {AddFilter::folders, "", 3, {}},
        {AddFilter::photos, "", 0, {"old.jpg"}},
        {AddFilter::audio, "", 0, {"new.mp3"}},
        {AddFilter::documents, "", 0, {}},
        {AddFilter::all, "  OLD ", 0, {"old.jpg"}},
        {AddFilter::videos, "", 0, {}},
    };
    for (const Case& c : cases) {
        const AddCandidates got = addFromDriveCandidates(files, folders, QString("target"), c.query, c.filter);
        QStringList got_files;
        for (const FileItem& f : got.files)
            got_files.append(f.name);
        EXPECT_EQ(got.folders.size(), c.folders) << int(c.filter) << c.query;
        EXPECT_EQ(got_files, c.files) << int(c.filter) << c.query;
    }
}

TEST(AddFromDrive, UndoPutsEachItemBackWhereItWas) {
    const QList<Folder> folders = {folder("x", "X"), folder("y", "Y"), folder("sub", "Sub", "x")};
    const QList<FileItem> files = {file("f1", "1.txt", "x"), file("f2", "2.txt", "y"), file("f3", "3.txt", "x"),
                                   file("f4", "4.txt", nullptr)};
    // The ids are given out of order on purpose: the groups and their members follow the order of
    // the file list, with the folder after the files.
    const auto record = undoRecord(files, folders, {"sub", "f3", "f2", "f1", "f4"});
    const auto groups = undoGroups(record);
    // Stops here on a wrong count, since the lines below index into the groups.
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].parentId, QString("x"));
    EXPECT_EQ(groups[0].ids, (QStringList{"f1", "f3", "sub"}));
    EXPECT_EQ(groups[1].parentId, QString("y"));
    EXPECT_EQ(groups[1].ids, (QStringList{"f2"}));
    EXPECT_EQ(groups[2].parentId, std::nullopt);
    EXPECT_EQ(groups[2].ids, (QStringList{"f4"}));
}
