// Starts the real application root on the demo drive, in memory only, and
// writes screenshots of its screens at the shell's width boundaries into the
// folder given. Run under a display (scripts/screenshots uses Xvfb).

#include "core/ui_harness.h"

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
    return ok ? 0 : 1;
}
