// The folder browser: grid and list, wide and narrow, light and dark, and
// each of its menus, dialogs and sheets.

#include "core/shots/shots.h"

#include "core/services/qml_file_picker.h"

#include "state/actions/file_actions.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/selection/selection_provider.h"
#include "state/settings/theme_mode_provider.h"

#include <QQuickItem>
#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace kelpbox::testing::shots;

// One app is driven through the whole scene, so each block starts from the folder, view, theme and
// width the one before it left. A block that changes one of these puts it back or sets it anew,
// and one moved elsewhere may photograph something different.
KELPBOX_SCENE("files") {
    DemoApp app;
    if (!app.open())
        return false;
    AppRun& run = *app.run;
    // Results are gathered with &=, which still evaluates its right side after a failure, so one
    // failed picture does not stop the later ones.
    bool ok = true;
    run.router().goBranch(1);
    auto& folder = run.container().notifier(currentFolderIdProvider);
    auto& view = run.container().notifier(viewModeProvider);
    folder.setState(QStringLiteral("projects"));
    // Two themes, two views and two widths give eight pictures, from files-grid-1280-light to
    // files-list-599-dark.
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        run.container().notifier(themeModeProvider).set(mode);
        const QString theme = mode == ThemeMode::light ? "light" : "dark";
        for (ViewMode vm : {ViewMode::grid, ViewMode::list}) {
            // The view can only be toggled here, not set, so the current mode is read first. The
            // result is then the same whichever mode was on.
            if (run.container().read(viewModeProvider) != vm)
                view.toggle();
            const QString name = vm == ViewMode::grid ? "grid" : "list";
            for (int width : {1280, 599})
                ok &= shoot(run, dir, QStringLiteral("files-%1-%2-%3").arg(name).arg(width).arg(theme), width);
        }
    }
    // The loops end in dark and list, while the pictures that follow expect light and grid.
    run.container().notifier(themeModeProvider).set(ThemeMode::light);
    if (run.container().read(viewModeProvider) != ViewMode::grid)
        view.toggle();
    // Pictures: thumbnails, kept copies and video thumbnails with their badge.
    for (const char* id : {"photos_travel", "projects"}) {
        folder.setState(QString::fromLatin1(id));
        ok &= shoot(run, dir, QStringLiteral("files-pictures-%1-1280-light").arg(id), 1280);
    }
    // Switches to the list for one picture; the second toggle below returns to the grid.
    view.toggle();
    folder.setState(QStringLiteral("photos_travel"));
    ok &= shoot(run, dir, "files-pictures-list-1280-light", 1280);
    view.toggle();
    folder.setState(QStringLiteral("work"));
    run.resize(1280);
    // Gives the new folder and width time to settle before the click looks for its button.
    QTest::qWait(400);

    run.click("files-select");
    // The two ids go straight into the provider instead of through clicks on the cards.
    run.container().notifier(selectedFileIdsProvider).setState(OrderedIdSet({"f9", "f38"}));
    ok &= shoot(run, dir, "files-selection-1280-light", 1280);
    run.click("selection-cancel");

    rightClick(run, "file-card-f9");
    ok &= shoot(run, dir, "files-context-menu-1280-light", 1280);
    // The menu from the picture above is still open, and this click goes to its entry.
    run.click("menu-action-rename");
    ok &= shoot(run, dir, "files-rename-dialog-1280-light", 1280);
    escape(run);

    // A favourite's menu, with the longest label.
    auto actions = run.container().read(fileActionsProvider);
    // The change is real state in the demo app, so the same call is made again after the loop to
    // undo it.
    actions->toggleFavorite(QStringLiteral("f9"));
    for (const int width : {1280, 420}) {
        // Resized before the menu opens, so that it is placed for the width it is photographed at.
        run.resize(width);
        QTest::qWait(400);
        rightClick(run, "file-card-f9");
        ok &= shoot(run, dir, QStringLiteral("files-context-menu-favorite-%1-light").arg(width), width);
        escape(run);
    }
    run.resize(1280);
    actions->toggleFavorite(QStringLiteral("f9"));

    rightClick(run, "file-card-f9");
    // No picture is taken between opening the menu and using it, so the wait gives it time to
    // appear.
    QTest::qWait(300);
    run.click("menu-action-move");
    ok &= shoot(run, dir, "files-move-picker-1280-light", 1280);
    escape(run);

    run.click("files-new");
    ok &= shoot(run, dir, "files-new-menu-1280-light", 1280);
    run.click("pop-menu-add_existing");
    ok &= shoot(run, dir, "files-add-from-drive-1280-light", 1280);
    escape(run);

    run.resize(420);
    QTest::qWait(300);
    run.click("bottomNavFab");
    ok &= shoot(run, dir, "files-speed-dial-420-light", 420);
    escape(run);

    // Scrolled to the end at 420: the last card clears the bar and its button.
    QTest::mouseMove(run.window(), QPoint(10, 300));
    // A folder chosen for the scroll to the end, shown in both views at the narrow width.
    folder.setState(QStringLiteral("projects_talvo_backend"));
    for (ViewMode vm : {ViewMode::grid, ViewMode::list}) {
        if (run.container().read(viewModeProvider) != vm)
            view.toggle();
        QTest::qWait(400);
        // The two views are separate items with names of their own. If the item is not found the
        // scroll is skipped, and the picture is still taken.
        if (QQuickItem* listing = run.find(vm == ViewMode::grid ? "files-grid" : "files-list"))
            QMetaObject::invokeMethod(listing, "positionViewAtEnd");
        ok &= shoot(run, dir, QStringLiteral("files-end-%1-420-light").arg(vm == ViewMode::grid ? "grid" : "list"), 420);
    }
    // The loop ended in the list; this returns to the grid for the rest of the scene.
    view.toggle();

    // An empty folder, wide and narrow.
    folder.setState(QStringLiteral("from-telegram"));
    for (int width : {1280, 420})
        ok &= shoot(run, dir, QStringLiteral("files-empty-%1-light").arg(width), width);

    // The keyboard's focus on a card, beside a hovered one and a selected one.
    folder.setState(QStringLiteral("work"));
    run.resize(1280);
    QTest::qWait(400);
    run.click("files-select");
    run.container().notifier(selectedFileIdsProvider).setState(OrderedIdSet({"f38"}));
    // Focus is put on f9 by code, and the Right key then moves it on to a neighbour.
    if (QQuickItem* card = run.find("file-card-f9")) {
        card->forceActiveFocus();
        QTest::keyClick(run.window(), Qt::Key_Right); // the keyboard, so the ring shows
    }
    // The point (20, 20) is inside the card and is mapped to window coordinates, which mouseMove
    // expects.
    if (QQuickItem* hovered = run.find("file-card-f9"))
        QTest::mouseMove(run.window(), hovered->mapToScene(QPointF(20, 20)).toPoint());
    ok &= shoot(run, dir, "files-focused-card-1280-light", 1280);
    // Undoes the Right key, so focus is on f9 again, and f9 is now part of the selection as well.
    QTest::keyClick(run.window(), Qt::Key_Left);
    run.container().notifier(selectedFileIdsProvider).setState(OrderedIdSet({"f9", "f38"}));
    ok &= shoot(run, dir, "files-focused-selected-card-1280-light", 1280);

    // Both dialogs' footers, and the context menu's divider.
    run.click("selection-delete");
    ok &= shoot(run, dir, "files-trash-dialog-1280-light", 1280);
    // Escape leaves the dialog without confirming, so f9 and f38 are still there for the steps
    // below.
    escape(run);
    run.click("selection-cancel");
    rightClick(run, "file-card-f9");
    QTest::qWait(300);
    run.click("menu-action-rename");
    ok &= shoot(run, dir, "files-rename-dialog-focused-1280-light", 1280);
    escape(run);
    run.container().notifier(themeModeProvider).set(ThemeMode::dark);
    // With no current folder the listing shows the card of the music folder, which the next click
    // needs.
    folder.setState(std::nullopt);
    QTest::qWait(400);
    rightClick(run, "folder-card-music");
    ok &= shoot(run, dir, "files-folder-menu-1280-dark", 1280);
    escape(run);
    run.container().notifier(themeModeProvider).set(ThemeMode::light);
    folder.setState(QStringLiteral("work"));
    QTest::qWait(400);

    // Pulled part of the way down: the indicator fills as the pull goes on.
    if (QQuickItem* grid = run.find("files-grid")) {
        // On the free space below the cards: a press on a card would drag the file.
        const QPoint from = grid->mapToScene(QPointF(grid->width() / 2, grid->height() - 60)).toPoint();
        QTest::mousePress(run.window(), Qt::LeftButton, Qt::NoModifier, from);
        // Ten moves of 5 pixels pull the grid down by 50 in all. The pauses of 16 ms, about a
        // frame each, make it arrive as a drag and not as one jump.
        for (int i = 1; i <= 10; ++i) {
            QTest::mouseMove(run.window(), from + QPoint(0, 5 * i));
            QTest::qWait(16);
        }
        // Taken while the button is still held, since letting go would end the pull.
        ok &= shoot(run, dir, "files-pulling-1280-light", 1280);
        // Released at the last point of the drag, 50 below the press, followed by time for the
        // grid to come to rest.
        QTest::mouseRelease(run.window(), Qt::LeftButton, Qt::NoModifier, from + QPoint(0, 50));
        QTest::qWait(500);
    }

    // The disabled button of add-from-drive, light and dark.
    run.click("files-new");
    run.click("pop-menu-add_existing");
    ok &= shoot(run, dir, "files-add-from-drive-empty-choice-1280-light", 1280);
    // The theme changes under the open dialog, so both pictures show the same dialog with nothing
    // chosen.
    run.container().notifier(themeModeProvider).set(ThemeMode::dark);
    ok &= shoot(run, dir, "files-add-from-drive-empty-choice-1280-dark", 1280);
    escape(run);
    run.container().notifier(themeModeProvider).set(ThemeMode::light);
    return ok;
}

namespace {
// Runs a pick whose result nobody needs. The task is taken by value, so it lives in the
// coroutine's frame until the dialog closes, although the callers drop what this returns.
template <typename T>
QCoro::Task<> answered(QCoro::Task<T> pick) {
    co_await std::move(pick);
}
} // namespace

KELPBOX_SCENE("file-dialogs") {
    // Made and filled before the app starts, so the dialogs find these files in the home folder
    // when they open.
    ScopedHome home;
    for (const char* name : {"Documents/lease.pdf", "Pictures/harbour.png", "boat-insurance.pdf", "crew-list.txt",
                             "engine-manual.pdf", "sail-plan.txt"})
        home.write(QString::fromLatin1(name), QByteArray(4096, 'x'));
    DemoApp app;
    if (!app.open())
        return false;
    AppRun& run = *app.run;
    QmlFilePicker picker(&run.engine());
    bool ok = true;
    // Several files marked for upload, then by the keyboard.
    answered(picker.pickFiles());
    // Waits a fixed time for the dialog and its listing; the two clicks below need the entries to
    // exist.
    QTest::qWait(600);
    run.click(run.find("file-picker-entry-crew-list.txt"));
    run.click(run.find("file-picker-entry-sail-plan.txt"));
    ok &= shoot(run, dir, "file-dialog-upload-1280-light", 1280);
    ok &= shoot(run, dir, "file-dialog-upload-420-light", 420);
    // The picture before this one was taken at 420, and the keyboard picture belongs to the wide
    // layout.
    run.resize(1280);
    QTest::keyClick(run.window(), Qt::Key_Down);
    QTest::keyClick(run.window(), Qt::Key_Down);
    ok &= shoot(run, dir, "file-dialog-upload-keyboard-1280-light", 1280);
    // Closes the first dialog, which ends its pick before the next one is started.
    escape(run);
    // Saving a copy over a file of the same name.
    answered(picker.pickSaveLocation(QStringLiteral("crew-list.txt")));
    QTest::qWait(600);
    ok &= shoot(run, dir, "file-dialog-save-1280-light", 1280);
    ok &= shoot(run, dir, "file-dialog-save-420-light", 420);
    escape(run);
    return ok;
}

// The pickers from the keyboard, the item sheet opened a second time in a
// run, and type icons through a theme switch, narrow and wide.
KELPBOX_SCENE("files-keyboard") {
    DemoApp app;
    if (!app.open())
        return false;
    AppRun& run = *app.run;
    bool ok = true;
    run.router().goBranch(1);
    auto& folder = run.container().notifier(currentFolderIdProvider);
    // Presses Tab n times, then waits once for the focus to settle. The counts used below follow
    // the order of focus in each dialog, so a control added or removed there shifts what gets
    // photographed.
    const auto tabs = [&](int n) {
        for (int i = 0; i < n; ++i)
            QTest::keyClick(run.window(), Qt::Key_Tab);
        QTest::qWait(200);
    };
    // In the dark pass the folder is opened while the theme is still light from the first pass, so
    // the switch happens with the cards already built.
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        const QString theme = mode == ThemeMode::light ? "light" : "dark";
        folder.setState(QStringLiteral("personal"));
        run.resize(420);
        QTest::qWait(400);
        // Switched with the cards on screen: their type icons follow.
        run.container().notifier(themeModeProvider).set(mode);
        ok &= shoot(run, dir, QStringLiteral("files-keyboard-theme-switched-420-%1").arg(theme), 420);
        // The sheet a second time: its header still names the item.
        for (int i = 0; i < 2; ++i) {
            rightClick(run, "file-card-f28");
            QTest::qWait(500);
            // The first round closes the sheet again and the second leaves it open, for the
            // picture and for the click on its move action.
            if (i == 0)
                escape(run);
        }
        ok &= shoot(run, dir, QStringLiteral("files-keyboard-sheet-again-420-%1").arg(theme), 420);
        run.click("sheet-action-move");
        QTest::qWait(500);
        tabs(4);
        ok &= shoot(run, dir, QStringLiteral("files-keyboard-move-picker-420-%1").arg(theme), 420);
        escape(run);

        folder.setState(QString());
        run.resize(1280);
        QTest::qWait(400);
        run.click("files-new");
        QTest::qWait(300);
        run.click("pop-menu-add_existing");
        QTest::qWait(500);
        tabs(2);
        ok &= shoot(run, dir, QStringLiteral("files-keyboard-add-chip-1280-%1").arg(theme), 1280);
        // Six more after the two above make eight Tabs since the dialog opened. Space acts on the
        // control reached there, and one more Tab moves on before the picture.
        tabs(6);
        QTest::keyClick(run.window(), Qt::Key_Space);
        tabs(1);
        ok &= shoot(run, dir, QStringLiteral("files-keyboard-add-row-1280-%1").arg(theme), 1280);
        // Closes the dialog so that the dark pass starts from the plain listing.
        escape(run);
    }
    run.container().notifier(themeModeProvider).set(ThemeMode::light);
    return ok;
}
