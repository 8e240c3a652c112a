/*
 * Runs the whole app in a window over a fake drive and uses the file browser as a person would,
 * with clicks, keys, drags and swipes. Most tests start the app, open a folder, act, then wait for
 * the outcome. It is read in three places: the named items on screen, the providers in the
 * container, and the calls the drive has recorded. The app reacts asynchronously, so expected
 * changes are polled for, while a call that must not come is checked after a fixed wait. Where
 * timing itself matters, a virtual clock replaces the sleeper and moves only when the test
 * advances it.
 */
#include "screen_fixture.h"

#include "features/files/browser_state.h"
#include "state/actions/file_actions.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/platform/platform_providers.h"
#include "state/selection/selection_provider.h"
#include "support/run_sync.h"

#include "base/virtual_clock.h"

#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// The QML module is linked as a static plugin. Without a reference like this one the linker may
// drop it, and the app's QML types would not be found.
Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace std::chrono_literals;

namespace {

// Keeps the order of `names`, not that on screen, so it tells which entries show but not how they
// are arranged. A missing item and a hidden one count the same.
QStringList visibleNames(AppRun& run, const QStringList& names) {
    QStringList out;
    for (const QString& n : names) {
        QQuickItem* item = run.find(n);
        if (item && item->isVisible())
            out.append(n);
    }
    return out;
}

// The fullest form of the file menu; the test takes out what a back end does not offer.
const QStringList kFileMenu = {"menu-action-open",   "menu-action-share", "menu-action-send", "menu-action-favorite",
                               "menu-action-rename", "menu-action-move",  "menu-action-delete"};
// As above for folders, with the offline entry that files do not have.
const QStringList kFolderMenu = {"menu-action-favorite", "menu-action-offline", "menu-action-rename",
                                 "menu-action-move", "menu-action-delete"};

} // namespace

TEST_F(ScreenTest, CrumbsAtTheTopOneAndThreeLevelsDown) {
    start();
    EXPECT_EQ(find("files-title")->property("text").toString(), "Files");
    EXPECT_FALSE(find("crumbs")->isVisible());

    openFolder("projects");
    ASSERT_TRUE(waitUntil([&] { return find("files-title")->property("text") == "Projects"; }));
    EXPECT_TRUE(find("crumbs")->isVisible());
    // One chevron stands before each level below the top: one for Projects, and three for Frontend
    // two levels further down.
    EXPECT_EQ(app().findAll("crumb-chevron").size(), 1);

    // A sibling at the same depth renames the title.
    openFolder("music");
    ASSERT_TRUE(waitUntil([&] { return find("files-title")->property("text") == "Music"; }));
    openFolder("projects_talvo_frontend");
    ASSERT_TRUE(waitUntil([&] { return find("files-title")->property("text") == "Frontend"; }));
    EXPECT_NE(find("crumb-projects"), nullptr);
    EXPECT_NE(find("crumb-projects_talvo"), nullptr);
    EXPECT_EQ(app().findAll("crumb-chevron").size(), 3);

    click("crumb-projects");
    // Crumbs are checked through the provider, since the current folder is state that the whole
    // screen follows. Home clears it to no value instead of setting some id.
    ASSERT_TRUE(waitUntil([&] { return container().read(currentFolderIdProvider) == QString("projects"); }));
    click("crumb-home");
    ASSERT_TRUE(waitUntil([&] { return !container().read(currentFolderIdProvider).has_value(); }));
    EXPECT_TRUE(gone("crumbs"));
}

TEST_F(ScreenTest, TheNewButtonFollowsTheWindowWidth) {
    start();
    struct Case {
        int width;
        bool icon;
        bool labelled;
    };
    // The widths sit in pairs on either side of the two limits: 599 and 600, where the icon button
    // appears, and 759 and 760, where the labelled one takes its place.
    for (const Case c : {Case{599, false, false}, Case{600, true, false}, Case{759, true, false},
                         Case{760, false, true}, Case{1280, false, true}}) {
        app().resize(c.width, 800);
        QTest::qWait(100);
        QQuickItem* icon = find("files-new-icon");
        QQuickItem* wide = find("files-new");
        // A button may be absent or merely hidden; both count as not shown.
        EXPECT_EQ(icon && icon->isVisible(), c.icon) << c.width;
        EXPECT_EQ(wide && wide->isVisible(), c.labelled) << c.width;
    }
    // Either button opens the new-item menu below itself.
    app().resize(700, 800);
    click("files-new-icon");
    ASSERT_NE(waitFor("pop-menu-folder"), nullptr);
    key(Qt::Key_Escape);
}

TEST_F(ScreenTest, BackLeavesSelectionModeThenClimbsTheFolders) {
    start();
    openFolder("projects_talvo");
    click("files-select");
    ASSERT_TRUE(waitUntil([&] { return container().read(selectionModeProvider); }));
    ASSERT_NE(waitFor("selection"), nullptr);
    // Selected through the provider, without a click, so that leaving the mode has something to
    // clear.
    container().notifier(selectedFileIdsProvider).toggle("f2");

    // Each Escape undoes one thing only. The first ends selection mode and has to leave the folder
    // as it was; the next ones climb one folder at a time.
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !container().read(selectionModeProvider); }));
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_EQ(container().read(currentFolderIdProvider), QString("projects_talvo"));
    ASSERT_NE(waitFor("toolbar"), nullptr);

    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return container().read(currentFolderIdProvider) == QString("projects"); }));
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !container().read(currentFolderIdProvider).has_value(); }));
    // At the top outside selection mode the action is the shell's: the tab stays.
    key(Qt::Key_Escape);
    EXPECT_EQ(app().router().location(), "/files");
}

TEST_F(ScreenTest, TheSortMenuShowsAndFlipsTheDirection) {
    start();
    click("files-sort");
    ASSERT_NE(waitFor("sort-2"), nullptr);
    click("sort-2"); // Size
    // Choosing a new key starts ascending; choosing the same key again, further down, turns it
    // round.
    ASSERT_TRUE(waitUntil([&] { return container().read(sortSpecProvider) == SortSpec{SortBy::size, true}; }));
    // Gives the menu time to close, so the next click opens a new one.
    QTest::qWait(300);

    click("files-sort");
    ASSERT_NE(waitFor("sort-2"), nullptr);
    auto arrows = app().findAll("sort-arrow");
    QStringList shown;
    // The hidden arrows of the other entries are passed over. A list of exactly one name therefore
    // also shows that only the current key carries an arrow.
    for (QQuickItem* a : arrows)
        if (a->isVisible())
            shown.append(a->property("name").toString());
    EXPECT_EQ(shown, QStringList{"arrow_upward"});
    click("sort-2");
    ASSERT_TRUE(waitUntil([&] { return container().read(sortSpecProvider) == SortSpec{SortBy::size, false}; }));
    QTest::qWait(300);
    click("files-sort");
    ASSERT_NE(waitFor("sort-2"), nullptr);
    shown.clear();
    for (QQuickItem* a : app().findAll("sort-arrow"))
        if (a->isVisible())
            shown.append(a->property("name").toString());
    EXPECT_EQ(shown, QStringList{"arrow_downward"});
    key(Qt::Key_Escape);
    // Escape closes the menu without choosing, so the order stays as the last click left it.
    EXPECT_EQ(container().read(sortSpecProvider), (SortSpec{SortBy::size, false}));
}

TEST_F(ScreenTest, TheAutoSortBannerStandsOnlyInTheForwardedFolder) {
    start();
    // The banner item is always there and is only hidden, so it can be asked directly.
    EXPECT_FALSE(find("auto-sort-banner")->isVisible());
    openFolder("work");
    EXPECT_FALSE(find("auto-sort-banner")->isVisible());
    openFolder("from-telegram");
    ASSERT_NE(waitFor("auto-sort-banner"), nullptr);
    // An unknown folder: no trail, so the title is "Files", and the empty state.
    EXPECT_EQ(find("files-title")->property("text").toString(), "Files");
    ASSERT_NE(waitFor("files-empty"), nullptr);
    click("auto-sort-banner");
    ASSERT_TRUE(waitUntil([&] { return app().router().location() == QLatin1String("/sort-rules"); }));
}

TEST_F(ScreenTest, ColumnsAtAWidthOf420) {
    // The window is 468 wide because 48 of it goes to the space around the grid, which leaves the
    // 420 that is checked below.
    start(468);
    QQuickItem* grid = waitFor("files-grid");
    ASSERT_NE(grid, nullptr);
    openFolder("projects_talvo_backend");
    ASSERT_TRUE(waitUntil([&] { return find("files-grid") && find("files-grid")->width() == 420; }));
    grid = find("files-grid");
    EXPECT_EQ(grid->property("columns").toInt(), 2);
    // Two tiles and one gap of 16 fill the width: (420 - 16) / 2 = 202.
    EXPECT_DOUBLE_EQ(grid->property("tileWidth").toDouble(), 202);
    openFolder("projects_talvo");
    ASSERT_NE(waitFor("folder-card-projects_talvo_backend"), nullptr);
    // Folders stand three in a row with two gaps of 16: (420 - 32) / 3 = 129.33.
    EXPECT_NEAR(find("folder-card-projects_talvo_backend")->width(), 129.33, 0.01);
}

TEST_F(ScreenTest, DragSelectARangeAndScrollAtTheEdgeOnTheFakeClock) {
    VirtualClock clock;
    // Numbers are padded to two digits, so sorting by name gives the same order as counting:
    // row-02 comes before row-10.
    for (int i = 0; i < 60; ++i)
        drive->extraFiles.append(FileItem{QStringLiteral("x%1").arg(i, 2, 10, QLatin1Char('0')),
                                          QStringLiteral("row-%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                                          QString("music"), 10, DateTime{}, false, false, false});
    // The app's sleeper is replaced by the virtual clock, so the edge scroll advances only when
    // the test says so and its distance can be checked exactly.
    start(1280, {sleeperProvider.overrideWithValue(static_cast<Sleeper*>(&clock))});
    container().notifier(viewModeProvider).toggle(); // rows
    openFolder("music");
    ASSERT_NE(waitFor("swipe-x00"), nullptr);
    click("files-select");
    ASSERT_TRUE(waitUntil([&] { return container().read(selectionModeProvider); }));
    QTest::qWait(250);

    // A press held for 250 ms on a row, then a drag over four more.
    QQuickItem* first = find("swipe-x00");
    QTest::mousePress(app().window(), Qt::LeftButton, Qt::NoModifier, centre(first));
    // The hold is timed in real time, unlike the scroll ticks, so 400 ms of real waiting is well
    // past the 250 needed.
    QTest::qWait(400);
    EXPECT_EQ(selected(), QStringList{"x00"});
    QTest::mouseMove(app().window(), centre(find("swipe-x02")));
    QTest::mouseMove(app().window(), centre(find("swipe-x04")));
    // The pointer jumps from the third row to the fifth. The fourth is selected all the same,
    // because the run is worked out from the anchor and the current row, not from the rows
    // touched.
    EXPECT_EQ(selected(), (QStringList{"x00", "x01", "x02", "x03", "x04"}));
    // Back towards the anchor shrinks the run.
    QTest::mouseMove(app().window(), centre(find("swipe-x01")));
    EXPECT_EQ(selected(), (QStringList{"x00", "x01"}));

    // Resting 30 above the bottom edge scrolls 14 per 16 ms tick and extends the run.
    QQuickItem* list = find("files-list");
    // 30 from the edge is inside the 64 deep zone in which a drag scrolls.
    const QPointF bottom = list->mapToScene(QPointF(100, list->height() - 30));
    QTest::mouseMove(app().window(), bottom.toPoint());
    const qreal before = list->property("contentY").toReal();
    const int selectedBefore = int(selected().size());
    for (int i = 0; i < 10; ++i)
        clock.advance(16ms);
    QTest::qWait(50);
    // Ten ticks of 14 make 140.
    EXPECT_DOUBLE_EQ(list->property("contentY").toReal(), before + 140);
    EXPECT_GT(selected().size(), selectedBefore);
    // Until the end of the content, where it stops.
    for (int i = 0; i < 400; ++i)
        clock.advance(16ms);
    // Up to 400 more ticks, or 5600 in distance, are enough to reach the end of 60 rows. One
    // further tick then has to leave the position as it is.
    const qreal end = list->property("contentY").toReal();
    clock.advance(16ms);
    EXPECT_EQ(list->property("contentY").toReal(), end);
    EXPECT_TRUE(selected().contains("x59"));
    QTest::mouseRelease(app().window(), Qt::LeftButton, Qt::NoModifier, bottom.toPoint());
    // Letting go ends the gesture but not selection mode, so more items can be added.
    EXPECT_TRUE(container().read(selectionModeProvider));
    EXPECT_EQ(clock.pendingSleeps(), 0) << "the ticks end with the gesture";
}

TEST_F(ScreenTest, DropsOnTheFilesOwnFolderAreRefusedARootFileGoesAnywhere) {
    start();
    // At the top level the file's card and the Work folder's card are on the same screen, so one
    // can be dragged onto the other.
    runSync(container().read(fileActionsProvider)->move("f9", std::nullopt)); // meeting-recording.mp3 to the top
    ASSERT_NE(waitFor("file-card-f9"), nullptr);

    // This leaves the button pressed over the folder, so the hovering state can be checked before
    // the release below drops the file.
    dragOnto(find("file-card-f9"), find("folder-card-work"));
    // The folder shows that it takes the file while it hovers.
    EXPECT_TRUE(waitUntil([&] { return find("drop-border-work")->parentItem()->property("acceptable").toBool(); }, 2000));
    QTest::mouseRelease(app().window(), Qt::LeftButton, Qt::NoModifier, centre(find("folder-card-work")));
    ASSERT_TRUE(waitUntil([&] { return folderOfFile("f9") == QString("work"); }));
    ASSERT_TRUE(waitUntil([&] { return snackText() == "Moved \"meeting-recording.mp3\" to Work"; }));

    // A folder refuses a file that is already in it; a file from the top level goes anywhere.
    QQuickItem* target = find("drop-border-work")->parentItem();
    QQmlComponent make(qmlEngine(target));
    // A small object with just the one property stands in for the dragged file, so the folder's
    // decision can be asked for without making a real drag for each case.
    make.setData("import QtQml\nQtObject { property string fileFolderId }", QUrl());
    struct Case {
        const char* from;
        bool accepted;
    };
    // An empty id means the file comes from the top level. Work is the target itself, so only that
    // one is refused.
    for (const Case c : {Case{"work", false}, Case{"", true}, Case{"music", true}}) {
        std::unique_ptr<QObject> source(make.create());
        source->setProperty("fileFolderId", QString(c.from));
        QVariant accepted;
        // A function written in QML without types is called with `QVariant` for its argument and
        // its result, so both are wrapped here.
        ASSERT_TRUE(QMetaObject::invokeMethod(target, "accepts", Q_RETURN_ARG(QVariant, accepted),
                                              Q_ARG(QVariant, QVariant::fromValue(source.get()))));
        EXPECT_EQ(accepted.toBool(), c.accepted) << c.from;
    }
}

TEST_F(ScreenTest, InSelectionModeACardDragsAtOnceAndSelectsAfterAHold) {
    // Gives the folder six files, g0 to g5, enough for a run of three and one more that lies
    // outside it.
    drive->addTextFiles("g", "a", 6, "music");
    start();
    runSync(container().read(fileActionsProvider)->move("f9", std::nullopt));
    ASSERT_NE(waitFor("file-card-f9"), nullptr);
    click("files-select");
    ASSERT_TRUE(waitUntil([&] { return container().read(selectionModeProvider); }));
    // Lets the switch to selection mode settle, so the press below meets the cards in their final
    // place.
    QTest::qWait(250);

    // Moving before the hold is up drags the file; nothing is selected.
    dragOnto(find("file-card-f9"), find("folder-card-work"));
    EXPECT_TRUE(waitUntil([&] { return find("drop-border-work")->parentItem()->property("acceptable").toBool(); }, 2000));
    QTest::mouseRelease(app().window(), Qt::LeftButton, Qt::NoModifier, centre(find("folder-card-work")));
    ASSERT_TRUE(waitUntil([&] { return folderOfFile("f9") == QString("work"); }));
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_TRUE(container().read(selectionModeProvider));

    // Held still for 250 ms, the press starts a run over the cards instead.
    openFolder("music");
    ASSERT_NE(waitFor("file-card-g2"), nullptr);
    QTest::mousePress(app().window(), Qt::LeftButton, Qt::NoModifier, centre(find("file-card-g0")));
    // Longer than the 250 ms hold, and without moving, since a move made earlier would start a
    // drag of the file.
    QTest::qWait(400);
    EXPECT_EQ(selected(), QStringList{"g0"});
    QTest::mouseMove(app().window(), centre(find("file-card-g1")));
    QTest::mouseMove(app().window(), centre(find("file-card-g2")));
    QTest::mouseRelease(app().window(), Qt::LeftButton, Qt::NoModifier, centre(find("file-card-g2")));
    EXPECT_EQ(selected(), (QStringList{"g0", "g1", "g2"}));
    // The pill belongs to a dragged file. With none about and g0 still in its folder, the gesture
    // was a selection and nothing else.
    EXPECT_EQ(find("drag-pill"), nullptr);
    EXPECT_EQ(folderOfFile("g0"), QString("music"));

    // A click still flips one card.
    click("file-card-g4");
    EXPECT_EQ(selected(), (QStringList{"g0", "g1", "g2", "g4"}));
}

TEST_F(ScreenTest, SwipingARowAwayThenUndo) {
    start();
    container().notifier(viewModeProvider).toggle();
    openFolder("personal");
    QQuickItem* row = waitFor("swipe-f28");
    ASSERT_NE(row, nullptr);
    const QPoint from = centre(row);
    QTest::mousePress(app().window(), Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 12; ++i) {
        // The row is pulled left in 12 small steps to 60 percent of its width, so that it sees a
        // moving pointer and not a single jump.
        QTest::mouseMove(app().window(), from - QPoint(int(row->width() * 0.6) * i / 12, 0));
        QTest::qWait(10);
    }
    // Read while the button is still down, as the trash sign shows beneath the row during the
    // swipe.
    EXPECT_TRUE(find("swipe-trash")->isVisible());
    QTest::mouseRelease(app().window(), Qt::LeftButton, Qt::NoModifier, from - QPoint(int(row->width() * 0.6), 0));
    ASSERT_TRUE(waitUntil([&] { return snackText() == "\"personal-notes.txt\" moved to Trash"; }));
    // "<absent>" is what the helper gives for a file that the drive no longer lists, which tells
    // it apart from a file at the top level.
    EXPECT_EQ(folderOfFile("f28"), QString("<absent>"));
    click("snack-bar-action");
    ASSERT_TRUE(waitUntil([&] { return folderOfFile("f28") == QString("personal"); }));

    // A short swipe to the right favourites and springs back; the row stays.
    row = waitFor("swipe-f29");
    const QPoint start = centre(row);
    QTest::mousePress(app().window(), Qt::LeftButton, Qt::NoModifier, start);
    for (int i = 1; i <= 12; ++i) {
        // The same movement to the right, over half the width. The sign of the offset is what
        // tells a favourite from a delete.
        QTest::mouseMove(app().window(), start + QPoint(int(row->width() * 0.5) * i / 12, 0));
        QTest::qWait(10);
    }
    QTest::mouseRelease(app().window(), Qt::LeftButton, Qt::NoModifier, start + QPoint(int(row->width() * 0.5), 0));
    ASSERT_TRUE(waitUntil([&] { return container().read(isFavoriteProvider("f29")); }));
    EXPECT_NE(waitFor("swipe-f29"), nullptr);
}

TEST_F(ScreenTest, TheSelectionBar) {
    // Makes the drive refuse to move this folder, so the selection below holds one item that fails
    // and one that succeeds.
    drive->refuseToMove.insert("music");
    start();
    click("files-select");
    QQuickItem* count = waitFor("selection-count");
    ASSERT_NE(count, nullptr);
    // The mode starts with nothing selected, so the actions that need items are disabled and only
    // Cancel can be used.
    EXPECT_EQ(count->property("text").toString(), "0 selected");
    for (const char* action : {"selection-favorite", "selection-move", "selection-delete"})
        EXPECT_FALSE(find(action)->isEnabled()) << action;
    EXPECT_TRUE(find("selection-cancel")->isEnabled());

    // A folder that would go inside itself is skipped and said so; the rest move.
    click("folder-card-music");
    click("folder-card-work");
    EXPECT_EQ(count->property("text").toString(), "2 selected");
    click("selection-move");
    ASSERT_NE(waitFor("move-picker"), nullptr);
    // Neither selected folder is offered as a target.
    EXPECT_EQ(find("move-picker-music"), nullptr);
    EXPECT_EQ(find("move-picker-work"), nullptr);
    click("move-picker-personal");
    ASSERT_TRUE(waitUntil([&] { return snackText() == "Skipped a folder: it can't go inside itself."; }));
    // The mode ends although one folder was skipped; the message is what tells the user about it.
    EXPECT_FALSE(container().read(selectionModeProvider));
    EXPECT_TRUE(drive->calls.contains("moveFolder work to personal"));

    // One file to the Trash after the confirmation.
    openFolder("videos");
    click("files-select");
    click("file-card-f40");
    click("selection-delete");
    QQuickItem* title = waitFor("confirm-dialog-title");
    ASSERT_NE(title, nullptr);
    // The title counts the items and uses the singular for one.
    EXPECT_EQ(title->property("text").toString(), "Move 1 item to Trash?");
    click("confirm-dialog-confirm");
    ASSERT_TRUE(waitUntil([&] { return snackText() == "1 item moved to Trash"; }));
    EXPECT_FALSE(container().read(selectionModeProvider));

    // Escape on the confirmation keeps the selection.
    click("files-select");
    click("file-card-f41");
    click("selection-delete");
    ASSERT_NE(waitFor("confirm-dialog-title"), nullptr);
    // Escape closes only the topmost thing, here the dialog. Selection mode and the selected file
    // have to survive it, unlike after a confirmed delete.
    key(Qt::Key_Escape);
    EXPECT_TRUE(gone("confirm-dialog-title"));
    EXPECT_TRUE(container().read(selectionModeProvider));
    EXPECT_EQ(selected(), QStringList{"f41"});
}

// The two flags are independent: the bot case is connected but cannot send to chats. `backEnd`
// names the case in the test's name and in failure messages.
struct MenuCase {
    const char* backEnd;
    bool canSend;
    bool connected;
};

// The usual screen fixture with a `MenuCase` as its parameter, so each back end runs as a test of
// its own.
class ContextMenus : public ScreenTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(ContextMenus, EntriesFollowTheBackEnd) {
    const MenuCase c = GetParam();
    // Only the two providers are overridden; the fake drive stays the same, so any difference in
    // the menus comes from the flags.
    start(1280, {canSendToChatsProvider.overrideWithValue(c.canSend),
                 isTelegramConnectedProvider.overrideWithValue(c.connected)});
    openFolder("work");
    click("file-card-f9", Qt::RightButton);
    ASSERT_NE(waitFor("menu-action-open"), nullptr);
    // Starts from the full menu and removes what the flag rules out, so an entry that disappears
    // for another reason still fails the case.
    QStringList expected = kFileMenu;
    if (!c.canSend)
        expected.removeAll("menu-action-send");
    EXPECT_EQ(visibleNames(app(), kFileMenu), expected) << c.backEnd;
    key(Qt::Key_Escape);
    EXPECT_TRUE(gone("menu-action-open"));

    openFolder("");
    click("folder-card-music", Qt::RightButton);
    ASSERT_NE(waitFor("menu-action-rename"), nullptr);
    // Keeping a folder offline needs a connected drive.
    QStringList folderEntries = kFolderMenu;
    if (!c.connected)
        folderEntries.removeAll("menu-action-offline");
    EXPECT_EQ(visibleNames(app(), kFolderMenu), folderEntries) << c.backEnd;
    // Without a connection there is no offline entry to click, so the rest does not apply to this
    // case.
    if (!c.connected) {
        key(Qt::Key_Escape);
        return;
    }
    // Kept offline: the snack bar says so and the card carries the pin.
    click("menu-action-offline");
    ASSERT_TRUE(waitUntil([&] { return snackText() == "\"Music\" will be kept on this device"; }));
    QQuickItem* card = find("folder-card-music");
    EXPECT_TRUE(waitUntil([&] {
        // Searched for inside this card only, since a pin on another card would prove nothing.
        QQuickItem* pin = childNamed(card, "kept-offline");
        return pin && pin->isVisible();
    }));
}

// The last argument turns the back end's name into the end of the test's name. Such names must be
// unique and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(BackEnds, ContextMenus,
                         ::testing::Values(MenuCase{"demo", false, false}, MenuCase{"bot", false, true},
                                           MenuCase{"account", true, true}),
                         [](const auto& info) { return std::string(info.param.backEnd); });

TEST_F(ScreenTest, RenamingToTheSameNameMakesNoCall) {
    start();
    openFolder("work");
    click("file-card-f9", Qt::RightButton);
    click("menu-action-rename");
    QQuickItem* field = waitFor("name-dialog-field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), "meeting-recording.mp3");
    // The same name with blanks around it.
    key(Qt::Key_Home);
    // The field now holds the old name with two blanks before it. Trimmed, that is the old name
    // again, so nothing has to be sent.
    type("  ");
    key(Qt::Key_Return);
    EXPECT_TRUE(gone("name-dialog-field"));
    // A call that must not happen cannot be waited for, so a late one is given 300 ms to show up.
    QTest::qWait(300);
    EXPECT_TRUE(drive->calls.filter("rename").isEmpty()) << drive->calls.join(", ").toStdString();

    openFolder("");
    click("folder-card-work", Qt::RightButton);
    click("menu-action-rename");
    ASSERT_NE(waitFor("name-dialog-field"), nullptr);
    key(Qt::Key_End);
    type(" 2");
    click("name-dialog-confirm");
    // A real change does reach the drive. That gives the empty list above its meaning: renames are
    // recorded when they are made.
    ASSERT_TRUE(waitUntil([&] { return drive->calls.contains("renameFolder work Work 2"); }));
}

TEST_F(ScreenTest, UndoOfASecondDeleteRestoresOnlyTheSecond) {
    start();
    openFolder("personal");
    click("file-card-f28", Qt::RightButton);
    click("menu-action-delete");
    ASSERT_TRUE(waitUntil([&] { return snackText() == "\"personal-notes.txt\" moved to Trash"; }));
    click("file-card-f29", Qt::RightButton);
    click("menu-action-delete");
    ASSERT_TRUE(waitUntil([&] { return snackText() == "\"reading-list.txt\" moved to Trash"; }));
    // The second message takes the place of the first, so there is one Undo on screen and it
    // belongs to the second file.
    EXPECT_EQ(app().findAll("snack-bar").size(), 1);
    click("snack-bar-action");
    ASSERT_TRUE(waitUntil([&] { return folderOfFile("f29") == QString("personal"); }));
    // Time for a wrong restore of the first file to arrive before it is ruled out.
    QTest::qWait(300);
    EXPECT_EQ(folderOfFile("f28"), QString("<absent>"));
    // The whole list is compared, so one extra restore would fail it as well.
    EXPECT_EQ(drive->calls.filter("restore"), QStringList{"restore f29"});
}

TEST_F(ScreenTest, AnUndoWithNothingLeftToBringBackGoesAndOneThatFailsSaysSo) {
    start();
    openFolder("personal");
    click("file-card-f28", Qt::RightButton);
    click("menu-action-delete");
    ASSERT_TRUE(waitUntil([&] { return snackText() == "\"personal-notes.txt\" moved to Trash"; }));

    // Deleted for good in the Trash: the message and its Undo go with it.
    app().router().push("/trash");
    QQuickItem* tile = waitFor("trash-f28");
    ASSERT_NE(tile, nullptr);
    QTest::qWait(300);
    // The button is looked up within the tile of f28, because each tile may have one of the same
    // name.
    click(childNamed(tile, "trash-delete"));
    click("confirm-dialog-confirm");
    ASSERT_TRUE(waitUntil([&] { return drive->calls.contains("deleteForever f28"); }));
    // An empty text means that no message is left. It has to go by itself, as nobody clicked it
    // and there is nothing more to restore.
    EXPECT_TRUE(waitUntil([&] { return snackText() == ""; })) << snackText().toStdString();
    EXPECT_TRUE(drive->calls.filter("restore").isEmpty());
    app().router().pop();

    // An Undo the drive cannot carry out says why.
    ASSERT_TRUE(waitUntil([&] { return app().router().location() == QLatin1String("/files"); }));
    QTest::qWait(300);
    click("file-card-f29", Qt::RightButton);
    click("menu-action-delete");
    ASSERT_TRUE(waitUntil([&] { return snackText() == "\"reading-list.txt\" moved to Trash"; }));
    // Set only after the delete has gone through, so the delete succeeds and just the restore
    // fails.
    drive->offlineRestores = true;
    click("snack-bar-action");
    const QString refused = "Couldn't undo: You're offline. Telegram couldn't be reached.";
    EXPECT_TRUE(waitUntil([&] { return snackText() == refused; })) << snackText().toStdString();
    // After the failed Undo the file is still in the Trash; the list must not show it as if it had
    // come back.
    EXPECT_EQ(folderOfFile("f29"), QString("<absent>"));
}

TEST_F(ScreenTest, TheNameDialogTrimsAndRefusesBlanks) {
    start();
    struct Case {
        const char* typed;
        bool enter;
        const char* created; // nullptr: nothing
    };
    // Only the outer blanks are cut: "  Tax  papers " keeps the two in the middle. A name of
    // nothing but blanks counts as empty, whether it is confirmed by Enter or by the button.
    const Case cases[] = {
        {"   ", true, nullptr},
        {"   ", false, nullptr},
        {"", true, nullptr},
        {"  Tax  papers ", true, "Tax  papers"},
        {"Plans", false, "Plans"},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so a folder made by an earlier one cannot count for this one.
        drive->calls.clear();
        // The last dialog and menu are gone only after their closing transitions.
        ASSERT_TRUE(waitUntil([&] { return !run->find("name-dialog-field") && !run->find("pop-menu-folder"); }));
        click("files-new");
        click("pop-menu-folder");
        ASSERT_NE(waitFor("name-dialog-field"), nullptr);
        EXPECT_EQ(find("name-dialog-title")->property("text").toString(), "New Folder");
        type(c.typed);
        if (c.enter)
            key(Qt::Key_Return);
        else
            click("name-dialog-confirm");
        // The dialog closes for a blank name too; the difference shows only in whether the drive
        // is called.
        EXPECT_TRUE(gone("name-dialog-field"));
        QTest::qWait(300);
        const QStringList made = drive->calls.filter("createFolder");
        // The "-" in the recorded call stands for the top level, where this test stays throughout.
        if (c.created)
            EXPECT_EQ(made, QStringList{QStringLiteral("createFolder %1 in -").arg(c.created)}) << c.typed;
        else
            EXPECT_TRUE(made.isEmpty()) << c.typed;
    }
    // Cancel, Escape and a tap outside give nothing.
    for (int way = 0; way < 3; ++way) {
        drive->calls.clear();
        ASSERT_TRUE(waitUntil([&] { return !run->find("name-dialog-field") && !run->find("pop-menu-folder"); }));
        click("files-new");
        click("pop-menu-folder");
        ASSERT_NE(waitFor("name-dialog-field"), nullptr);
        // A valid name, so that any of the three ways would make a folder if it were wrongly taken
        // as a confirmation.
        type("Never");
        if (way == 0)
            click("name-dialog-cancel");
        else if (way == 1)
            key(Qt::Key_Escape);
        else
            QTest::mouseClick(app().window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        EXPECT_TRUE(gone("name-dialog-field")) << way;
        QTest::qWait(200);
        EXPECT_TRUE(drive->calls.filter("createFolder").isEmpty()) << way;
    }
}

TEST_F(ScreenTest, TheMovePickerTellsHomeFromCancel) {
    start();
    openFolder("archives");
    click("file-card-f25", Qt::RightButton);
    click("menu-action-move");
    ASSERT_NE(waitFor("move-picker"), nullptr);
    // Nothing excluded for a file: its own folder is offered too.
    EXPECT_NE(waitFor("move-picker-archives"), nullptr);
    // Cancel and Home both come without a folder id, so they are easily confused. Cancel must
    // cause no move at all, while Home moves the file to the top level, recorded as "-".
    click("move-picker-cancel");
    EXPECT_TRUE(gone("move-picker"));
    QTest::qWait(200);
    // The filter matches any recorded call with "move" in it, so both file and folder moves are
    // ruled out.
    EXPECT_TRUE(drive->calls.filter("move").isEmpty());

    click("file-card-f25", Qt::RightButton);
    click("menu-action-move");
    click("move-picker-home");
    ASSERT_TRUE(waitUntil([&] { return drive->calls.contains("moveFile f25 to -"); }));

    // A folder's move offers neither it nor anything below it.
    openFolder("");
    click("folder-card-projects", Qt::RightButton);
    click("menu-action-move");
    ASSERT_NE(waitFor("move-picker"), nullptr);
    // Moving a folder into itself or its own subfolder would cut it off from the tree, so these
    // are not in the list at all. Documents lies outside it and stays on offer.
    EXPECT_EQ(find("move-picker-projects"), nullptr);
    EXPECT_EQ(find("move-picker-projects_talvo"), nullptr);
    EXPECT_NE(find("move-picker-documents"), nullptr);
    click("move-picker-documents");
    ASSERT_TRUE(waitUntil([&] { return drive->calls.contains("moveFolder projects to documents"); }));
}

TEST_F(ScreenTest, NewFolderFromHomeLandsInTheFilesTabsFolder) {
    start(1280);
    openFolder("work");
    // Switches to the Home tab. The Files tab keeps its current folder meanwhile, and that is
    // where the new folder has to go.
    app().router().goBranch(0);
    ASSERT_TRUE(waitUntil([&] { return app().router().location() == QLatin1String("/home"); }));
    click("sidebar-new");
    click("pop-menu-folder");
    ASSERT_NE(waitFor("name-dialog-field"), nullptr);
    type("Receipts");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return drive->calls.contains("createFolder Receipts in work"); }));

    // The speed dial on a narrow window does the same; its backdrop runs nothing.
    app().resize(420, 800);
    click("bottomNavFab");
    ASSERT_NE(waitFor("speed-dial-folder"), nullptr);
    // A click near the window's corner lands on the backdrop. It has to close the dial without
    // running any of its entries, which would show as a name dialog.
    QTest::mouseClick(app().window(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(gone("speed-dial-folder"));
    QTest::qWait(200);
    // The dialog may be absent or still there but hidden; both are fine.
    EXPECT_FALSE(find("name-dialog-field") && find("name-dialog-field")->isVisible());
    click("bottomNavFab");
    ASSERT_NE(waitFor("speed-dial-folder"), nullptr);
    click("speed-dial-button-folder");
    ASSERT_NE(waitFor("name-dialog-field"), nullptr);
    type("Bills");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return drive->calls.contains("createFolder Bills in work"); }));
}

TEST_F(ScreenTest, AddFromTheDriveMovesWhatWasPickedAndUndoesToEachOrigin) {
    // Makes the drive refuse one of the three picks, so both the count and the Undo are tested
    // with a partly failed move.
    drive->refuseToMove.insert("archives");
    start();
    openFolder("work");
    click("files-new");
    click("pop-menu-add_existing");
    ASSERT_NE(waitFor("add-from-drive"), nullptr);
    EXPECT_EQ(find("add-from-drive-title")->property("text").toString(), "Add to Work");
    // Not the target itself, nor its files.
    EXPECT_EQ(find("pick-work"), nullptr);
    EXPECT_EQ(find("pick-f9"), nullptr);
    // Nothing is picked yet, so there is nothing to confirm.
    EXPECT_FALSE(find("add-from-drive-confirm")->property("enabled").toBool());

    click("add-from-drive-search");
    type("personal-n");
    click("pick-f28");  // from personal
    // Selects the text in the search field, so the next query replaces the last one instead of
    // being added to it.
    key(Qt::Key_A, Qt::ControlModifier);
    type("album-c");
    click("pick-f22");  // from music
    key(Qt::Key_A, Qt::ControlModifier);
    // Removes the selected text, so the folder list below is narrowed by the chip alone.
    key(Qt::Key_Backspace);
    // Folders only: the files are hidden but stay picked.
    click("add-from-drive-chip-Folders");
    ASSERT_TRUE(gone("pick-f28"));
    click("pick-archives");
    // Two hidden files and the folder make three. The count covers all that is picked, not just
    // what the chip lets through.
    EXPECT_EQ(find("add-from-drive-confirm")->property("label").toString(), "Move 3 items here");
    click("add-from-drive-chip-Audio");
    // The chip and the query apply together, which is how the list is emptied here.
    click("add-from-drive-search");
    type("zzz");
    ASSERT_TRUE(waitUntil([&] { return find("add-from-drive-empty")->property("text") == "Nothing matches \"zzz\"."; }));
    // Ctrl+F from elsewhere in the sheet: back into its field, the text ready to be typed over.
    key(Qt::Key_Tab);
    ASSERT_NE(focused(), "add-from-drive-search");
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return focused() == "add-from-drive-search"; })) << focused().toStdString();
    // Had the old text not been selected, this would give "zzzqqq" and the message below would
    // never appear.
    type("qqq");
    ASSERT_TRUE(waitUntil([&] { return find("add-from-drive-empty")->property("text") == "Nothing matches \"qqq\"."; }));
    // None of the picked items is in view at this point, yet all of them are part of the move.
    click("add-from-drive-confirm");
    ASSERT_TRUE(gone("add-from-drive"));
    // The refused folder is left out of the count.
    ASSERT_TRUE(waitUntil([&] { return snackText() == "Moved 2 items to Work"; }));
    EXPECT_EQ(folderOfFile("f28"), QString("work"));
    EXPECT_EQ(folderOfFile("f22"), QString("work"));

    click("snack-bar-action");
    // The two files came from different folders, so a single target for the Undo could not satisfy
    // both conditions.
    ASSERT_TRUE(waitUntil([&] {
        return folderOfFile("f28") == QString("personal") && folderOfFile("f22") == QString("music");
    }));
}

TEST_F(ScreenTest, ATenThousandFileFolderBuildsOnlyAScreenful) {
    // Names are padded to five digits so that their order follows the numbers; the ids are not, so
    // the first card is simply big0.
    for (int i = 0; i < 10'000; ++i)
        drive->extraFiles.append(FileItem{QStringLiteral("big%1").arg(i), QStringLiteral("file-%1.pdf").arg(i, 5, 10, QLatin1Char('0')),
                                          QString("archives"), 1000 + i, DateTime{}, false, false, false});
    start(1280);
    openFolder("archives");
    ASSERT_NE(waitFor("file-card-big0"), nullptr);
    // Every built card or row holds one ItemFacts; a screen shows some tens.
    QTest::qWait(300);
    // The lower bound shows that the counter really counts; the upper one fails if delegates are
    // built for far more than the screen holds.
    EXPECT_GT(ItemFacts::liveCount(), 10);
    EXPECT_LT(ItemFacts::liveCount(), 120) << "grid delegates alive";

    container().notifier(viewModeProvider).toggle();
    ASSERT_NE(waitFor("swipe-big0"), nullptr);
    QTest::qWait(300);
    EXPECT_GT(ItemFacts::liveCount(), 8);
    EXPECT_LT(ItemFacts::liveCount(), 120) << "list delegates alive";

    // Scrolled far down, still a screenful.
    QQuickItem* view = find("files-list");
    // Set directly, since a jump this far also checks that the rows passed over are not kept.
    view->setProperty("contentY", 300'000);
    QTest::qWait(300);
    EXPECT_EQ(find("swipe-big5"), nullptr); // the first rows are gone; the current one stays
    EXPECT_LT(ItemFacts::liveCount(), 120);
}

namespace {

// `QImage::save` picks the format from the suffix in `name`. The path is returned so it can be
// handed to the fake drive, and the file lives only as long as `dir`.
QString savePicture(const QTemporaryDir& dir, const QString& name, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

// Gives "none" for a missing item, a missing picture and a hidden one alike. Otherwise it is the
// picture's own word for its source: "file", "thumbnail" or "placeholder".
QString shownOn(QQuickItem* item, const char* picture) {
    QQuickItem* image = item ? childNamed(item, picture) : nullptr;
    return image && image->isVisible() ? image->property("showing").toString() : QStringLiteral("none");
}

} // namespace

TEST_F(ScreenTest, CardsAndRowsShowTheKeptCopyTheThumbnailOrAPlaceholder) {
    QTemporaryDir dir;
    const QString full = savePicture(dir, "full.png", {800, 600}, Qt::red);
    const QString small = savePicture(dir, "thumb.jpg", {80, 60}, Qt::blue);
    QFile broken(dir.filePath("broken.jpg"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The file exists and can be read, but it is not an image, so the failure comes only at
    // decoding.
    broken.write("not a picture");
    broken.close();
    // `thumb` and `cached` are separate: a file may have a thumbnail, a kept copy, both or
    // neither. The seven files below cover these for pictures, videos and a document.
    const auto add = [&](const char* id, const char* name, bool thumb, const QString& cached) {
        drive->extraFiles.append(FileItem{id, name, QString("personal"), 10, DateTime{}, false, thumb, false});
        if (thumb)
            drive->thumbnails.insert(id, small);
        if (!cached.isEmpty())
            drive->cachedFiles.insert(id, cached);
    };
    add("i1", "beach.png", true, full);
    add("i2", "hills.jpg", true, {});
    add("i3", "empty.png", false, {});
    add("i4", "clip.mp4", true, full);
    add("i5", "notes.pdf", false, full);
    add("i6", "broken.jpg", true, broken.fileName());
    add("i7", "talk.mp4", false, {});
    start();
    openFolder("personal");
    ASSERT_NE(waitFor("file-card-i7"), nullptr);

    struct Case {
        const char* id;
        const char* card;
        bool playBadge;
    };
    // A thumbnail-only card skips the kept copy; a copy that does not decode gives way.
    for (const Case c : {Case{"i1", "file", false}, Case{"i2", "thumbnail", false}, Case{"i3", "placeholder", false},
                         Case{"i4", "thumbnail", true}, Case{"i5", "none", false}, Case{"i6", "thumbnail", false},
                         Case{"i7", "none", false}}) {
        QQuickItem* card = find(QStringLiteral("file-card-") + c.id);
        // Loading and decoding take time, and the broken copy has to fail before the thumbnail
        // replaces it, so each card is polled for up to 3 seconds.
        EXPECT_TRUE(waitUntil([&] { return shownOn(card, "card-picture") == c.card; }, 3000))
            << c.id << " shows " << shownOn(card, "card-picture").toStdString();
        // The badge needs a video with a picture to lie on: clip.mp4 has a thumbnail and shows it,
        // talk.mp4 has none and does not.
        EXPECT_EQ(childNamed(card, "play-badge")->isVisible(), c.playBadge) << c.id;
    }
    // The kept copy is decoded no wider than the card needs; on the software
    // scene graph it comes cut to the picture's box, to round its corners.
    const bool cut = app().window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    // Gives the width found and the width wanted. The source is 800 wide, so 400 for a card shows
    // that it was scaled down on loading; the cut version is as wide as its box instead.
    const auto decodedWidth = [&](QQuickItem* owner, const char* name, int bound) {
        QQuickItem* image = childNamed(owner, name);
        return std::pair{childNamed(image, "drive-image-picture")->property("implicitWidth").toInt(),
                         cut ? qRound(image->width()) : bound};
    };
    const auto [cardWidth, cardWant] = decodedWidth(find("file-card-i1"), "card-picture", 400);
    EXPECT_EQ(cardWidth, cardWant);

    // Once downloaded, a picture shows its full copy.
    drive->cachedFiles.insert("i3", full);
    // The provider has already answered that there is no copy and keeps that answer. The new file
    // is seen only once it is invalidated.
    container().invalidate(cachedFileProvider("i3"));
    EXPECT_TRUE(waitUntil([&] { return shownOn(find("file-card-i3"), "card-picture") == "file"; }, 3000));

    // Rows: only files with a thumbnail show a picture; only pictures use their kept copy.
    container().notifier(viewModeProvider).toggle();
    ASSERT_NE(waitFor("swipe-i1"), nullptr);
    const std::pair<const char*, const char*> rows[] = {
        {"i1", "file"}, {"i2", "thumbnail"}, {"i3", "none"}, {"i4", "thumbnail"}, {"i5", "none"}};
    for (const auto& [id, shown] : rows) {
        QQuickItem* row = find(QStringLiteral("swipe-") + id);
        // `shown` is copied into the capture under its own name because C++17 does not let a
        // lambda capture a structured binding by reference.
        EXPECT_TRUE(waitUntil([&, shown = shown] { return shownOn(row, "row-picture") == shown; }, 3000))
            << id << " shows " << shownOn(row, "row-picture").toStdString();
    }
    // Rows show a much smaller picture, so their bound is 96.
    const auto [rowWidth, rowWant] = decodedWidth(find("swipe-i1"), "row-picture", 96);
    EXPECT_EQ(rowWidth, rowWant);
    // The broken picture was meant to fail at decoding, so warnings that name it are expected
    // here.
    QmlWarnings::forget("broken.jpg");
}

TEST_F(ScreenTest, PullingPastTheTopSyncsUntilTheSyncEnds) {
    VirtualClock clock;
    // The fake sync sleeps on this clock, so it keeps running until the test advances it, and the
    // state during the sync can be checked at leisure.
    drive->syncSleeper = &clock;
    start();
    QQuickItem* grid = waitFor("files-grid");
    ASSERT_NE(grid, nullptr);

    // Gives how far the indicator had filled just before the release.
    const auto pull = [&](int distance) {
        const QPoint from = centre(find("folder-card-music"));
        QTest::mousePress(app().window(), Qt::LeftButton, Qt::NoModifier, from);
        // Twenty small moves, so the grid follows the pointer as it would a hand.
        for (int i = 1; i <= 20; ++i) {
            QTest::mouseMove(app().window(), from + QPoint(0, distance * i / 20));
            QTest::qWait(10);
        }
        QQuickItem* indicator = find("files-pull");
        // Read before the release, because the indicator goes back once the pull is let go. A
        // hidden one counts as not filled.
        const qreal filled = indicator && indicator->isVisible() ? indicator->property("progress").toReal() : 0;
        QTest::mouseRelease(app().window(), Qt::LeftButton, Qt::NoModifier, from + QPoint(0, distance));
        return filled;
    };
    // A short pull is a bounce, not a sync; the indicator shows how far there is to go.
    const qreal shortPull = pull(40);
    EXPECT_GT(shortPull, 0);
    EXPECT_LT(shortPull, 1);
    QTest::qWait(300);
    EXPECT_TRUE(drive->calls.filter("sync").isEmpty());
    EXPECT_TRUE(gone("files-pull"));

    // A long pull fills the indicator completely, and only then does the release start a sync.
    EXPECT_EQ(pull(220), 1);
    ASSERT_TRUE(waitUntil([&] { return drive->calls.contains("sync"); }, 3000));
    EXPECT_NE(waitFor("files-refreshing"), nullptr);
    // Another pull while it runs starts nothing more.
    QTest::qWait(500);
    pull(220);
    QTest::qWait(300);
    // Still the one call from the first pull, although the second was just as long.
    EXPECT_EQ(drive->calls.filter("sync").size(), 1);
    // Lets the fake sync finish, and the refreshing sign has to go with it.
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(gone("files-refreshing"));
}

TEST_F(ScreenTest, EachFolderAndViewModeKeepsItsScrollOffset) {
    drive->addTextFiles("x", "row", 60, "music");
    start();
    // Finds the view again at every use, since changing the folder or the mode may have built a
    // new one.
    const auto view = [&](const char* name) {
        QQuickItem* v = waitFor(name);
        EXPECT_NE(v, nullptr) << name;
        return v;
    };
    const auto scrollTo = [&](const char* name, qreal y) { view(name)->setProperty("contentY", y); };
    const auto offset = [&](const char* name) { return view(name)->property("contentY").toReal(); };

    openFolder("music");
    ASSERT_NE(waitFor("file-card-x0"), nullptr);
    // The grid gets 900 and the list 400, so an offset restored to the wrong mode would be
    // noticed.
    scrollTo("files-grid", 900);
    container().notifier(viewModeProvider).toggle();
    ASSERT_NE(waitFor("files-list"), nullptr);
    scrollTo("files-list", 400);
    openFolder("work");
    QTest::qWait(300);
    EXPECT_LT(offset("files-list"), 100); // a folder never seen starts at the top

    openFolder("music");
    // Polled because the offset can be restored only after the folder's rows are back in the list.
    EXPECT_TRUE(waitUntil([&] { return offset("files-list") == 400; }, 3000)) << offset("files-list");
    container().notifier(viewModeProvider).toggle();
    ASSERT_NE(waitFor("files-grid"), nullptr);
    EXPECT_TRUE(waitUntil([&] { return offset("files-grid") == 900; }, 3000)) << offset("files-grid");
    container().notifier(viewModeProvider).toggle();
    // Asks for the list with `find` first: `offset` goes through `view`, which records a failure
    // if the list is missing.
    EXPECT_TRUE(waitUntil([&] { return find("files-list") && offset("files-list") == 400; }, 3000));
}

TEST_F(ScreenTest, ArrowKeysMoveTheFocusThroughTheGridAndTheList) {
    drive->addTextFiles("k", "a", 12, "projects");
    start();
    openFolder("projects");
    ASSERT_NE(waitFor("file-card-k0"), nullptr);
    // Read from the grid instead of assumed, since it depends on the width of the window.
    const int columns = find("files-grid")->property("columns").toInt();
    // The highest index used below is 2 + columns, and the files end at k11.
    ASSERT_LT(columns + 2, 12);
    // Waits for the focus, as the grid may have to build or scroll to the card before it can take
    // it.
    const auto focused = [&](const QString& name) {
        return waitUntil([&] { return find(name) && find(name)->hasActiveFocus(); }, 2000);
    };

    // Tab reaches a card; the arrows go on from the card that has the focus.
    find("file-card-k0")->forceActiveFocus();
    // With five columns, for example, the way is k0, k1, k6, k5: Down adds the number of columns,
    // Right and Left move by one.
    key(Qt::Key_Right);
    EXPECT_TRUE(focused("file-card-k1"));
    key(Qt::Key_Down);
    EXPECT_TRUE(focused(QStringLiteral("file-card-k%1").arg(1 + columns)));
    key(Qt::Key_Left);
    EXPECT_TRUE(focused(QStringLiteral("file-card-k%1").arg(columns)));
    // The focus is put on k2 by other means than the arrows. Down has to go on from there and not
    // from where the last arrow key had left off.
    find("file-card-k2")->forceActiveFocus();
    key(Qt::Key_Down);
    EXPECT_TRUE(focused(QStringLiteral("file-card-k%1").arg(2 + columns)));

    // Each step: a key and where the focus lands.
    const auto walk = [&](const char* from, std::initializer_list<std::pair<int, const char*>> steps) {
        find(from)->forceActiveFocus();
        for (const auto& [k, to] : steps) {
            key(k);
            EXPECT_TRUE(focused(to)) << "from " << from << " towards " << to;
        }
    };
    // The folders above: up from the first row of files, across them, and down again to the files.
    walk("file-card-k1", {{Qt::Key_Up, "folder-card-projects_talvo"},
                          {Qt::Key_Right, "folder-card-projects_websites"},
                          {Qt::Key_Down, "file-card-k0"}});

    container().notifier(viewModeProvider).toggle();
    ASSERT_NE(waitFor("swipe-k0"), nullptr);
    // The list has one column, so Up and Down move by a single row.
    walk("swipe-k3", {{Qt::Key_Down, "swipe-k4"}, {Qt::Key_Up, "swipe-k3"}, {Qt::Key_Up, "swipe-k2"}});
    // The folder rows come directly above the files. Up from the first file reaches the last
    // folder, and going down again crosses the same border the other way.
    walk("swipe-k0", {{Qt::Key_Up, "folder-row-projects_websites"},
                      {Qt::Key_Up, "folder-row-projects_talvo"},
                      {Qt::Key_Down, "folder-row-projects_websites"},
                      {Qt::Key_Down, "swipe-k0"}});
}
