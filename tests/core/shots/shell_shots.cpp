// The shell at the widths where its layout changes (599, 600, 899, 900) in
// both themes; a page title, the New menu, keyboard focus and tooltips, the
// frosted bottom bar, and the application icon.

#include "core/shots/shots.h"

#include "core/widgets/painted_items.h"
#include "state/drive/file_providers.h"
#include "state/settings/theme_mode_provider.h"

#include <QTest>

#include <cstdio>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace kelpbox::testing::shots;

KELPBOX_SCENE("shell") {
    Device device;
    auto drive = std::make_shared<PictureDrive>();
    AppRun run(device, {demoRepositoryFactoryProvider.overrideWithValue(
                           std::function<RepositoryPtr()>([drive]() -> RepositoryPtr { return drive; }))});
    if (!run.mounted())
        return false;
    bool ok = shoot(run, dir, "welcome-light", 1000);
    run.click("welcome-demo");
    if (!QTest::qWaitFor([&] { return run.router().location() == QLatin1String("/home"); }, 5000))
        return false;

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
    return ok;
}
