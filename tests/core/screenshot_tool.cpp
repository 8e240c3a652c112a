// Starts the real application root on the demo drive, in memory only, and
// writes screenshots of its screens at the shell's width boundaries into the
// folder given. Run under a display (scripts/screenshots uses Xvfb).

#include "core/ui_harness.h"

#include "state/drive/derived_lists.h"
#include "state/selection/selection_provider.h"
#include "core/widgets/painted_items.h"
#include "state/settings/theme_mode_provider.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

bool shoot(AppRun& run, const QString& dir, const QString& name, int width, int height = 760) {
    run.resize(width, height);
    QTest::qWait(700); // layout, page transitions and the theme's fade settle
    const QImage image = run.window()->grabWindow();
    const QString path = dir + "/" + name + ".png";
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

void rightClick(AppRun& run, const QString& name) {
    QQuickItem* item = run.find(name);
    if (!item)
        return;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(run.window(), Qt::RightButton, Qt::NoModifier, centre.toPoint());
}

void escape(AppRun& run) {
    QTest::keyClick(run.window(), Qt::Key_Escape);
    QTest::qWait(300);
}

// The folder browser: grid and list, wide and narrow, light and dark, and
// each of its menus, dialogs and sheets.
bool shootFilesBrowser(AppRun& run, const QString& dir) {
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

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Kelpbox"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(dir);

    Device device;
    AppRun run(device);
    if (!run.mounted())
        return 1;
    bool ok = shoot(run, dir, "welcome-light", 1000);
    run.click("welcome-demo");
    if (!QTest::qWaitFor([&] { return run.router().location() == QLatin1String("/home"); }, 5000))
        return 1;

    for (int width : {599, 600, 899, 900})
        ok &= shoot(run, dir, QStringLiteral("home-%1-light").arg(width), width);
    run.router().goBranch(1);
    ok &= shoot(run, dir, "files-1180-light", 1180);

    run.container().notifier(themeModeProvider).set(ThemeMode::dark);
    ok &= shoot(run, dir, "files-1180-dark", 1180);
    run.router().goBranch(0);
    for (int width : {900, 599})
        ok &= shoot(run, dir, QStringLiteral("home-%1-dark").arg(width), width);
    run.router().push("/trash");
    ok &= shoot(run, dir, "trash-900-dark", 900);
    run.router().pop();
    run.container().notifier(themeModeProvider).set(ThemeMode::light);
    run.resize(900);
    run.click("sidebar-new");
    ok &= shoot(run, dir, "new-menu-900-light", 900);
    QTest::keyClick(run.window(), Qt::Key_Escape);

    // A page title in the heading face.
    run.router().push("/about");
    ok &= shoot(run, dir, "page-title-900-light", 900);
    run.router().pop();

    // The keyboard focus on the sidebar, and on a rail tile with its tooltip.
    for (int i = 0; i < 40 && focusedName(run.window()) != QLatin1String("nav-tab-/search"); ++i)
        QTest::keyClick(run.window(), Qt::Key_Tab);
    ok &= shoot(run, dir, "focus-900-light", 900);
    // The keyboard focus on a navigation tile, with its tooltip.
    run.resize(700);
    QTest::qWait(300);
    for (int i = 0; i < 40 && focusedName(run.window()) != QLatin1String("nav-tab-/files"); ++i)
        QTest::keyClick(run.window(), Qt::Key_Tab);
    ok &= shoot(run, dir, "focus-and-tooltip-700-light", 700);

    // A tooltip under the pointer.
    if (QQuickItem* tile = run.find("nav-tab-/favorites")) {
        if (QQuickItem* focused = run.window()->activeFocusItem())
            focused->setFocus(false);
        QTest::mouseMove(run.window(), tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2)).toPoint());
    }
    ok &= shoot(run, dir, "tooltip-700-light", 700);

    // The frosted bar over the folder cards, in both themes.
    run.router().goBranch(0);
    QTest::mouseMove(run.window(), QPoint(2, 2));
    ok &= shoot(run, dir, "bar-599-light", 599, 440);
    run.container().notifier(themeModeProvider).set(ThemeMode::dark);
    ok &= shoot(run, dir, "bar-599-dark", 599, 440);

    // The application icon.
    const QString iconPath = dir + "/app-icon.png";
    if (KelpboxLogoItem::applicationIcon().pixmap(256, 256).save(iconPath))
        std::printf("%s\n", qPrintable(iconPath));
    else
        ok = false;
    run.container().notifier(themeModeProvider).set(ThemeMode::light);
    ok &= shootFilesBrowser(run, dir);
    return ok ? 0 : 1;
}
