// The folder browser: grid and list, wide and narrow, light and dark, and
// each of its menus, dialogs and sheets.

#include "core/shots/shots.h"

#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/selection/selection_provider.h"
#include "state/settings/theme_mode_provider.h"

#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace kelpbox::testing::shots;

KELPBOX_SCENE("files") {
    DemoApp app;
    if (!app.open())
        return false;
    AppRun& run = *app.run;
    bool ok = true;
    run.router().goBranch(1);
    auto& folder = run.container().notifier(currentFolderIdProvider);
    auto& view = run.container().notifier(viewModeProvider);
    folder.setState(QStringLiteral("projects"));
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        run.container().notifier(themeModeProvider).set(mode);
        const QString theme = mode == ThemeMode::light ? "light" : "dark";
        for (ViewMode vm : {ViewMode::grid, ViewMode::list}) {
            if (run.container().read(viewModeProvider) != vm)
                view.toggle();
            const QString name = vm == ViewMode::grid ? "grid" : "list";
            for (int width : {1280, 599})
                ok &= shoot(run, dir, QStringLiteral("files-%1-%2-%3").arg(name).arg(width).arg(theme), width);
        }
    }
    run.container().notifier(themeModeProvider).set(ThemeMode::light);
    if (run.container().read(viewModeProvider) != ViewMode::grid)
        view.toggle();
    // Pictures: thumbnails, kept copies and video thumbnails with their badge.
    for (const char* id : {"photos_travel", "projects"}) {
        folder.setState(QString::fromLatin1(id));
        ok &= shoot(run, dir, QStringLiteral("files-pictures-%1-1280-light").arg(id), 1280);
    }
    view.toggle();
    folder.setState(QStringLiteral("photos_travel"));
    ok &= shoot(run, dir, "files-pictures-list-1280-light", 1280);
    view.toggle();
    folder.setState(QStringLiteral("work"));
    run.resize(1280);
    QTest::qWait(400);

    run.click("files-select");
    run.container().notifier(selectedFileIdsProvider).setState(OrderedIdSet({"f9", "f38"}));
    ok &= shoot(run, dir, "files-selection-1280-light", 1280);
    run.click("selection-cancel");

    rightClick(run, "file-card-f9");
    ok &= shoot(run, dir, "files-context-menu-1280-light", 1280);
    run.click("menu-action-rename");
    ok &= shoot(run, dir, "files-rename-dialog-1280-light", 1280);
    escape(run);

    rightClick(run, "file-card-f9");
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
    return ok;
}

