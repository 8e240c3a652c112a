// The folder browser from the keyboard: where Tab goes, where the focus
// shows, the desktop's shortcuts, and the menus that keep up with the window.

#include "screen_fixture.h"

#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/selection/selection_provider.h"

#include <QJSValue>
#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// Every text shown under `item`, depth first.
QStringList textsUnder(QQuickItem* item) {
    QStringList out;
    // A hidden item cuts off its whole branch, so text that is loaded but not on screen is left
    // out. A null item gives an empty list, so callers may pass on a lookup that found nothing.
    if (!item || !item->isVisible())
        return out;
    // The class name is matched through the parent classes, so a Text that QML has extended with
    // properties of its own counts too.
    if (item->inherits("QQuickText"))
        out.append(item->property("text").toString());
    for (QQuickItem* child : item->childItems())
        out.append(textsUnder(child));
    return out;
}

// The ids of the rows a list shows, in order, from its model.
QStringList modelIds(QQuickItem* list) {
    // No list gives an invalid variant, which reads below as a model without rows.
    QVariant model = list ? list->property("model") : QVariant();
    // A JavaScript array held in a QML property can arrive wrapped in a QJSValue; unless it is
    // unwrapped, toList gives no rows.
    if (model.canConvert<QJSValue>())
        model = model.value<QJSValue>().toVariant();
    QStringList out;
    for (const QVariant& row : model.toList())
        out.append(row.toMap().value("id").toString());
    return out;
}

} // namespace

TEST_F(ScreenTest, TabWalksTheScreenInReadingOrder) {
    // k0 and k1 go into projects, not into the folder walked first; they are for the last part,
    // which crosses from the folders to the files.
    drive->addTextFiles("k", "a", 2, "projects");
    start();
    openFolder("projects_talvo");
    ASSERT_NE(waitFor("crumb-projects"), nullptr);
    ASSERT_NE(waitFor("folder-card-projects_talvo_assets"), nullptr);
    ASSERT_TRUE(tabTo("crumb-home"));

    struct View {
        const char* name;
        QStringList order;
    };
    const QStringList top = {"crumb-home", "crumb-projects", "files-search", "files-sort", "files-view",
                             "files-select", "files-new"};
    // Folders and files by name: Assets, Backend, Frontend; api-routes.json, app-config.json, ...
    const View views[] = {
        {"grid", top + QStringList{"folder-card-projects_talvo_assets", "folder-card-projects_talvo_backend",
                                   "folder-card-projects_talvo_frontend"}},
        {"list", top + QStringList{"folder-row-projects_talvo_assets", "folder-row-projects_talvo_backend",
                                   "folder-row-projects_talvo_frontend"}},
    };
    for (const View& v : views) {
        if (QString(v.name) == "list") {
            // The switch replaces the cards by rows with other names, so the test waits for a row
            // and goes back to the first crumb before it walks again.
            container().notifier(viewModeProvider).toggle();
            ASSERT_NE(waitFor("folder-row-projects_talvo_assets"), nullptr);
            ASSERT_TRUE(tabTo("crumb-home"));
        }
        // The first stop already has the focus, so the ten stops take nine presses of Tab.
        QStringList forward{focused()};
        for (int i = 1; i < v.order.size(); ++i) {
            key(Qt::Key_Tab);
            forward << focused();
        }
        EXPECT_EQ(forward, v.order) << v.name;
        // Shift+Tab retraces the same steps.
        QStringList backward{focused()};
        // This walk starts on the last folder, where the forward one ended, so it should give the
        // expected order read from its end.
        for (int i = 1; i < v.order.size(); ++i) {
            key(Qt::Key_Backtab);
            backward << focused();
        }
        QStringList reversed(v.order.rbegin(), v.order.rend());
        EXPECT_EQ(backward, reversed) << v.name;
    }

    // Past the last folder come the files, in the order they are shown.
    container().notifier(viewModeProvider).toggle();
    openFolder("projects");
    ASSERT_NE(waitFor("file-card-k0"), nullptr);
    // projects_websites is the last folder shown in projects, so the next Tab has to reach the
    // first file.
    ASSERT_TRUE(tabTo("folder-card-projects_websites"));
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), "file-card-k0");
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), "file-card-k1");
    key(Qt::Key_Backtab);
    key(Qt::Key_Backtab);
    EXPECT_EQ(focused(), "folder-card-projects_websites");
}

TEST_F(ScreenTest, TheFocusShowsOnlyForTheKeyboardAndNotLikeAHover) {
    drive->addTextFiles("k", "a", 3, "projects");
    start();
    // Opened with the mouse: the pointer is elsewhere, and nothing shows a focus ring.
    click("folder-card-projects");
    ASSERT_NE(waitFor("file-card-k0"), nullptr);
    // The click left the pointer where the folder card was, which may now lie over a file card and
    // light its frame.
    QTest::mouseMove(app().window(), QPoint(5, 5));
    // An absence can't be polled for: the pause gives a late ring time to appear before the check.
    QTest::qWait(200);
    EXPECT_EQ(ringsShown(), QStringList{});
    QQuickItem* k0 = find("file-card-k0");
    QQuickItem* k1 = find("file-card-k1");
    // The frame's border is a grouped property, an object of its own, so its colour is read in two
    // hops.
    const auto border = [](QQuickItem* card) {
        return childNamed(card, "card-frame")->property("border").value<QObject*>()->property("color").value<QColor>();
    };
    // The colour of a card the pointer is not on. The later checks compare with this instead of a
    // fixed colour, so they do not depend on the theme's values.
    const QColor rest = border(k1);
    EXPECT_EQ(border(k0), rest);

    // The keyboard brings the ring; the card's own frame stays as it was.
    ASSERT_TRUE(tabTo("file-card-k1"));
    // Arrow keys move between cards too: Left from k1 lands on its neighbour k0, which leaves k1
    // without focus for the hover below.
    key(Qt::Key_Left);
    ASSERT_EQ(focused(), "file-card-k0");
    EXPECT_TRUE(ringShown(k0));
    EXPECT_EQ(ringsShown(), QStringList{"file-card-k0"});
    QTest::qWait(200);
    EXPECT_EQ(border(k0), rest);
    // A hover lights the frame and shows no ring.
    QTest::mouseMove(app().window(), centre(k1));
    EXPECT_TRUE(waitUntil([&] { return border(k1) != rest; }, 1000));
    EXPECT_FALSE(ringShown(k1));
    // A press of the mouse puts the ring away until the keyboard is used again.
    QTest::mouseClick(app().window(), Qt::LeftButton, Qt::NoModifier, centre(find("files-title")));
    EXPECT_EQ(ringsShown(), QStringList{});
    // One key press is enough to bring the ring back. Only the number of rings is checked, not
    // which card has it.
    key(Qt::Key_Right);
    EXPECT_EQ(ringsShown().size(), 1);

    // A selected card still shows where the focus is.
    click("files-select");
    click(k1);
    ASSERT_EQ(selected(), QStringList{"k1"});
    // The focus is put on k0 in code so that the arrow key carries it to the selected k1; the ring
    // then comes from a keyboard move and not from the click.
    k0->forceActiveFocus();
    key(Qt::Key_Right);
    EXPECT_EQ(focused(), "file-card-k1");
    EXPECT_TRUE(ringShown(k1));
}

TEST_F(ScreenTest, F2RenamesAndTheFocusComesBackToTheRenamedItem) {
    start();
    openFolder("work");
    struct Case {
        const char* item;
        bool throughMenu; // else F2
        const char* typed;
        const char* call;
    };
    const Case cases[] = {
        {"file-card-f9", false, "minutes.mp3", "renameFile f9 minutes.mp3"},
        // The Menu key, then its fourth entry: Open, Share, Add to Favorites, Rename.
        {"file-card-f38", true, "a-team.jpg", "renameFile f38 a-team.jpg"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(tabTo(c.item)) << c.item;
        if (c.throughMenu) {
            key(Qt::Key_Menu);
            ASSERT_NE(waitFor("menu-action-rename"), nullptr);
            // The menu opens with no entry chosen: the first Down lands on Open and the fourth on
            // Rename.
            for (int i = 0; i < 4; ++i)
                key(Qt::Key_Down);
            key(Qt::Key_Return);
        } else {
            key(Qt::Key_F2);
        }
        QQuickItem* field = waitFor("name-dialog-field");
        ASSERT_NE(field, nullptr) << c.item;
        // Selects the whole name, extension included, so the typed text replaces it instead of
        // being added to it.
        key(Qt::Key_A, Qt::ControlModifier);
        type(c.typed);
        key(Qt::Key_Return);
        // A rename that never goes out ends the test here, while a focus that went astray
        // afterwards is only reported, and the next case still runs.
        ASSERT_TRUE(waitUntil([&] { return drive->calls.contains(c.call); })) << c.item;
        // Renamed, the item moves to its new place in the order; the focus goes with it.
        EXPECT_TRUE(waitUntil([&] { return focused() == c.item; }, 3000)) << c.item << " focus on " << focused().toStdString();
        EXPECT_TRUE(ringShown(find(c.item))) << c.item;
    }
    // A folder too.
    openFolder("");
    ASSERT_NE(waitFor("folder-card-work"), nullptr);
    ASSERT_TRUE(tabTo("folder-card-work"));
    key(Qt::Key_F2);
    ASSERT_NE(waitFor("name-dialog-field"), nullptr);
    // Here the old name is kept: End puts the cursor after Work, and the typed space and 2 make it
    // Work 2.
    key(Qt::Key_End);
    type(" 2");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return drive->calls.contains("renameFolder work Work 2"); }));
    EXPECT_TRUE(waitUntil([&] { return focused() == "folder-card-work"; }, 3000)) << focused().toStdString();
}

TEST_F(ScreenTest, DeleteMovesTheFocusedItemToTheTrashWithUndo) {
    start();
    openFolder("personal");
    ASSERT_TRUE(tabTo("file-card-f28"));
    // A single item goes without a question; the action on the snack bar is the way back.
    key(Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([&] { return snackText() == "\"personal-notes.txt\" moved to Trash"; }));
    EXPECT_EQ(folderOfFile("f28"), QString("<absent>"));
    click("snack-bar-action");
    ASSERT_TRUE(waitUntil([&] { return folderOfFile("f28") == QString("personal"); }));

    // In selection mode Delete takes the selection, after the question.
    ASSERT_TRUE(tabTo("file-card-f29"));
    key(Qt::Key_A, Qt::ControlModifier);
    // f28 is one of the three, so this count also relies on the undo above having brought it back.
    ASSERT_TRUE(waitUntil([&] { return selected().size() == 3; }));
    key(Qt::Key_Delete);
    QQuickItem* title = waitFor("confirm-dialog-title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), "Move 3 items to Trash?");
    click("confirm-dialog-confirm");
    ASSERT_TRUE(waitUntil([&] { return snackText() == "3 items moved to Trash"; }));
    EXPECT_FALSE(container().read(selectionModeProvider));
}

TEST_F(ScreenTest, CtrlASelectsEverythingInTheFolder) {
    start();
    openFolder("projects");
    // Ctrl+A pressed before the folder's content is there could select less than the four items
    // expected below.
    ASSERT_NE(waitFor("folder-card-projects_talvo"), nullptr);
    key(Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return container().read(selectionModeProvider); }));
    // Folders, then files, as shown.
    EXPECT_EQ(selected(), (QStringList{"projects_mobile", "projects_talvo", "projects_websites", "f4"}));
    EXPECT_EQ(find("selection-count")->property("text").toString(), "4 selected");

    // Not while a dialog is open: there the keys belong to its field.
    key(Qt::Key_Escape);
    // The mode has to be off before the dialog opens, or the last check would see what the first
    // Ctrl+A left on.
    ASSERT_TRUE(waitUntil([&] { return !container().read(selectionModeProvider); }));
    click("files-new");
    click("pop-menu-folder");
    ASSERT_NE(waitFor("name-dialog-field"), nullptr);
    type("Plans");
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(container().read(selectionModeProvider));
    key(Qt::Key_Escape);
}

TEST_F(ScreenTest, TheSpeedDialIsWalkedWithTabAndChosenWithEnter) {
    // At this width the button in the bottom bar opens the speed dial, which offers what the New
    // menu does in a wide window.
    start(420);
    openFolder("work");
    ASSERT_TRUE(tabTo("bottomNavFab"));
    key(Qt::Key_Return);
    ASSERT_NE(waitFor("speed-dial-folder"), nullptr);
    // The dial moves the focus to its first button by itself, with no Tab pressed, so the test
    // polls for it.
    EXPECT_TRUE(waitUntil([&] { return focused() == "speed-dial-button-folder"; }, 2000)) << focused().toStdString();
    EXPECT_TRUE(ringShown(find("speed-dial-button-folder")));

    QStringList walk;
    // Three presses reach the other buttons and the fourth comes round to the first: the focus
    // stays within the open dial.
    for (int i = 0; i < 4; ++i) {
        key(Qt::Key_Tab);
        walk << focused();
    }
    EXPECT_EQ(walk, (QStringList{"speed-dial-button-upload_file", "speed-dial-button-upload_folder",
                                 "speed-dial-button-add_existing", "speed-dial-button-folder"}));
    key(Qt::Key_Backtab);
    EXPECT_EQ(focused(), "speed-dial-button-add_existing");
    // Back to the folder button, which the Return below has to press.
    key(Qt::Key_Tab);

    // New Folder without a mouse.
    key(Qt::Key_Return);
    ASSERT_NE(waitFor("name-dialog-field"), nullptr);
    type("Plans");
    key(Qt::Key_Return);
    // The new folder goes into work, the folder open behind the dial.
    ASSERT_TRUE(waitUntil([&] { return drive->calls.contains("createFolder Plans in work"); }));
}

TEST_F(ScreenTest, AnActionSheetBecomesAPopupMenuWhenTheWindowWidens) {
    start(420);
    openFolder("work");
    click("file-card-f9", Qt::RightButton);
    ASSERT_NE(waitFor("sheet-action-rename"), nullptr);
    // Crosses from the sheet's width to the menu's while the sheet is open; no second right click
    // is made.
    app().resize(800, 800);
    EXPECT_TRUE(gone("sheet-action-rename"));
    ASSERT_NE(waitFor("menu-action-rename"), nullptr);
    // The menu answers for the sheet.
    click("menu-action-rename");
    // The field holds the name of f9, the item the sheet was opened on, so the menu has taken over
    // its target too.
    QQuickItem* field = waitFor("name-dialog-field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), "meeting-recording.mp3");
    key(Qt::Key_Escape);
    EXPECT_TRUE(gone("name-dialog-field"));
}

TEST_F(ScreenTest, EveryActionSheetNamesItsItemNotOnlyTheFirst) {
    start(420);
    struct Case {
        const char* folder;
        const char* item;
        const char* name;
    };
    // Twice round: the sheets after the first keep their header too.
    const Case cases[] = {
        {"", "folder-card-documents", "Documents"},
        {"", "folder-card-archives", "Archives"},
        {"work", "file-card-f9", "meeting-recording.mp3"},
        {"work", "file-card-f38", "team-photo.jpg"},
        {"", "folder-card-documents", "Documents"},
        {"work", "file-card-f9", "meeting-recording.mp3"},
    };
    for (const Case& c : cases) {
        openFolder(c.folder);
        click(c.item, Qt::RightButton);
        ASSERT_NE(waitFor("sheet-action-rename"), nullptr) << c.item;
        // Several loaders can bear this name, so the one that is visible is taken as the header of
        // the open sheet.
        QQuickItem* header = nullptr;
        for (QQuickItem* loader : app().findAll("sheet-header"))
            if (loader->isVisible())
                header = loader;
        ASSERT_NE(header, nullptr) << c.item;
        // A Loader can be visible and still have loaded nothing, and its item is null then. That
        // is reported without ending the test, as textsUnder accepts the null and the other cases
        // can still run.
        auto* shown = header->property("item").value<QQuickItem*>();
        EXPECT_NE(shown, nullptr) << c.item;
        EXPECT_TRUE(textsUnder(shown).contains(c.name)) << c.item << ": " << textsUnder(shown).join('|').toStdString();
        key(Qt::Key_Escape);
        // The next case waits for an entry of the same name, so this sheet has to be gone first,
        // or the old entry would meet that wait.
        ASSERT_TRUE(gone("sheet-action-rename")) << c.item;
        QTest::qWait(100);
    }
}

namespace {

struct WalkStep {
    QString name;
    bool ring;
    bool inView;
};

} // namespace

TEST_F(ScreenTest, TheMovePickerIsWalkedWithTabAndChosenFromTheKeyboard) {
    struct Case {
        int width;
        const char* file;
        const char* moveEntry;
        int chooseKey;
        const char* call;
    };
    // Each case moves a file of its own, so the call awaited in the second cannot be one left by
    // the first. Between them they try both keys that choose a row.
    const Case cases[] = {
        {1280, "file-card-f25", "menu-action-move", Qt::Key_Return, "moveFile f25 to documents"},
        {420, "file-card-f26", "sheet-action-move", Qt::Key_Space, "moveFile f26 to documents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        start(c.width);
        openFolder("archives");
        click(c.file, Qt::RightButton);
        click(c.moveEntry);
        QQuickItem* list = waitFor("move-picker-list");
        ASSERT_NE(list, nullptr);
        // The list can appear before its rows do. Read too early, an empty model would make the
        // expected walk only Home and Cancel.
        ASSERT_TRUE(waitUntil([&] { return !modelIds(list).isEmpty(); }));
        QStringList expected{"move-picker-home"};
        // The rows are taken from the picker's own model, so the walk tests that Tab follows the
        // order shown, not which folders are offered.
        for (const QString& id : modelIds(list))
            expected.append("move-picker-" + id);
        expected.append("move-picker-cancel");
        ASSERT_TRUE(tabTo("move-picker-home", 5)) << focused().toStdString();

        // Every row in turn, each ringed and scrolled into the list's view.
        QStringList walk{focused()};
        for (int i = 1; i < expected.size(); ++i) {
            key(Qt::Key_Tab);
            QQuickItem* item = app().window()->activeFocusItem();
            walk << focused();
            EXPECT_TRUE(ringShown(item)) << focused().toStdString();
            // Cancel lies outside the list, so it is not measured against the list's view.
            if (item && focused() != "move-picker-cancel") {
                const QRectF view = sceneRect(list);
                const QRectF row = sceneRect(item);
                // The half pixel allows for fractional positions; a row cut off by more than that
                // at either edge was not scrolled far enough.
                EXPECT_TRUE(row.top() >= view.top() - 0.5 && row.bottom() <= view.bottom() + 0.5)
                    << focused().toStdString();
            }
        }
        // Joined into single strings, so that a failure prints both walks whole.
        EXPECT_EQ(walk.join(' ').toStdString(), expected.join(' ').toStdString());
        // Round again, and back.
        key(Qt::Key_Tab);
        EXPECT_EQ(focused(), "move-picker-home");
        key(Qt::Key_Backtab);
        EXPECT_EQ(focused(), "move-picker-cancel");
        key(Qt::Key_Backtab);
        // The entry before Cancel is the last folder row: with Home, two folders and Cancel the
        // size is 4, and index 2 is the second folder.
        EXPECT_EQ(focused(), expected.at(expected.size() - 2));

        // Chosen without the mouse.
        ASSERT_TRUE(tabTo("move-picker-documents"));
        key(c.chooseKey);
        ASSERT_TRUE(waitUntil([&] { return drive->calls.contains(c.call); })) << drive->calls.join(", ").toStdString();
        EXPECT_TRUE(gone("move-picker"));
        run.reset();
    }
}

TEST_F(ScreenTest, AddToHomeIsWalkedWithTabAndChosenFromTheKeyboard) {
    const QStringList chips = {"add-from-drive-chip-All",    "add-from-drive-chip-Folders",
                               "add-from-drive-chip-Photos", "add-from-drive-chip-Videos",
                               "add-from-drive-chip-Documents", "add-from-drive-chip-Audio"};
    for (const int width : {1280, 420}) {
        SCOPED_TRACE(width);
        start(width);
        // Both widths reach the same picker, the wide one through the New menu and the narrow one
        // through the speed dial.
        if (width >= 760) {
            click("files-new");
            click("pop-menu-add_existing");
        } else {
            click("bottomNavFab");
            click("speed-dial-button-add_existing");
        }
        ASSERT_NE(waitFor("add-from-drive"), nullptr);
        EXPECT_EQ(textOf("add-from-drive-title"), "Add to Home");
        // The search field has the focus once the picker is open, so the typing below needs no
        // click.
        ASSERT_TRUE(waitUntil([&] { return focused() == "add-from-drive-search"; })) << focused().toStdString();
        type("talvo");
        QQuickItem* list = find("add-from-drive-list");
        // With at least three matches the first and the last row are different items, which the
        // picking below relies on.
        ASSERT_TRUE(waitUntil([&] { return modelIds(list).size() >= 3; }));
        const QStringList ids = modelIds(list);

        // From the field: the chips, the rows, then (nothing picked, the button
        // inert) Close and round to the field.
        QStringList expected = chips;
        for (const QString& id : ids)
            expected.append("pick-" + id);
        expected << "add-from-drive-close" << "add-from-drive-search";
        QStringList walk;
        // Counts from 0, since the walk leaves the search field and ends on it again: with three
        // rows, six chips, the rows, Close and the field make 11 presses.
        for (int i = 0; i < expected.size(); ++i) {
            key(Qt::Key_Tab);
            QQuickItem* item = app().window()->activeFocusItem();
            walk << focused();
            if (focused() != "add-from-drive-search") {
                EXPECT_TRUE(ringShown(item)) << focused().toStdString();
            }
            if (item && focused().startsWith("pick-")) {
                const QRectF view = sceneRect(list);
                const QRectF row = sceneRect(item);
                EXPECT_TRUE(row.top() >= view.top() - 0.5 && row.bottom() <= view.bottom() + 0.5)
                    << focused().toStdString();
            }
        }
        EXPECT_EQ(walk.join(' ').toStdString(), expected.join(' ').toStdString());
        key(Qt::Key_Backtab);
        EXPECT_EQ(focused(), "add-from-drive-close");

        // A chip filters with Space or Enter.
        ASSERT_TRUE(tabTo("add-from-drive-chip-Folders"));
        key(Qt::Key_Space);
        // Fewer rows show that the chip took effect. An empty list would pass here too, which is
        // why folderIds is checked near the end.
        ASSERT_TRUE(waitUntil([&] { return modelIds(list).size() < ids.size(); }));
        const QStringList folderIds = modelIds(list);
        ASSERT_TRUE(tabTo("add-from-drive-chip-All"));
        key(Qt::Key_Return);
        // The same ids in the same order: All has to lift the filter while the search text stays
        // in force.
        ASSERT_TRUE(waitUntil([&] { return modelIds(list) == ids; }));

        // Rows are picked with Space or Enter; then the button takes the focus next.
        ASSERT_TRUE(tabTo("pick-" + ids.at(0)));
        key(Qt::Key_Space);
        ASSERT_TRUE(tabTo("pick-" + ids.last()));
        // On a row Return only picks it and the picker stays open; on the button below it
        // confirms.
        key(Qt::Key_Return);
        EXPECT_EQ(find("add-from-drive-confirm")->property("label").toString(), "Move 2 items here");
        // From the last row Tab went to Close before. With two rows picked the button is live and
        // comes ahead of it.
        key(Qt::Key_Tab);
        EXPECT_EQ(focused(), "add-from-drive-confirm");
        EXPECT_TRUE(ringShown(find("add-from-drive-confirm")));
        key(Qt::Key_Return);
        EXPECT_TRUE(gone("add-from-drive"));
        ASSERT_TRUE(waitUntil([&] { return snackText() == "Moved 2 items to Home"; })) << snackText().toStdString();
        EXPECT_FALSE(folderIds.isEmpty());
        // The two moves changed this drive, so the next width gets a fresh one; the items would
        // otherwise already be in Home. The run is let go before its drive is replaced.
        run.reset();
        drive = std::make_shared<SpyDrive>();
    }
}
