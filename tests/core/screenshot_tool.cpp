// Starts the real application root on the demo drive (its pictures and videos
// given painted thumbnails), in memory only, and
// writes screenshots of its screens at the shell's width boundaries into the
// folder given. Run under a display (scripts/screenshots uses Xvfb).

#include "core/ui_harness.h"

#include "data/demo/mock_file_repository.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/selection/selection_provider.h"
#include "core/widgets/painted_items.h"
#include "state/settings/theme_mode_provider.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// The demo drive as if its pictures and videos had thumbnails, and the
// pictures of its travel folder had been downloaded: painted scenes.
class PictureDrive : public MockFileRepository {
public:
    QCoro::Task<QList<FileItem>> getFiles() override {
        QList<FileItem> files = co_await MockFileRepository::getFiles();
        for (FileItem& f : files)
            f.hasThumbnail = hasPicture(f);
        for (const FileItem& f : files)
            pictured_.insert(f.id, f);
        co_return files;
    }
    QCoro::Task<std::optional<QString>> thumbnail(QString id) override {
        co_return pictured_.value(id).hasThumbnail ? std::optional<QString>(paint(id, 160)) : std::nullopt;
    }
    QCoro::Task<std::optional<QString>> cachedFile(QString id) override {
        const FileItem f = pictured_.value(id);
        const bool kept = f.hasThumbnail && f.folderId == QStringLiteral("photos_travel") && f.type() != FileType::mp4;
        co_return kept ? std::optional<QString>(paint(id, 1200)) : std::nullopt;
    }

private:
    static bool hasPicture(const FileItem& f) {
        const FileType t = f.type();
        return t == FileType::png || t == FileType::jpg || t == FileType::mp4;
    }
    // A sky, a sun and two hills in colours drawn from the id.
    QString paint(const QString& id, int width) {
        const QString path = dir_.filePath(QStringLiteral("%1-%2.png").arg(id).arg(width));
        if (QFile::exists(path))
            return path;
        const int hue = int(qHash(id) % 360);
        QImage image(width, width * 3 / 4, QImage::Format_RGB32);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, image.height());
        sky.setColorAt(0, QColor::fromHsv(hue, 120, 240));
        sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 60, 255));
        p.fillRect(image.rect(), sky);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv((hue + 180) % 360, 90, 255));
        p.drawEllipse(QPointF(width * 0.7, width * 0.22), width * 0.1, width * 0.1);
        p.setBrush(QColor::fromHsv((hue + 120) % 360, 140, 150));
        p.drawEllipse(QPointF(width * 0.25, width * 0.85), width * 0.6, width * 0.3);
        p.setBrush(QColor::fromHsv((hue + 150) % 360, 160, 110));
        p.drawEllipse(QPointF(width * 0.9, width * 0.9), width * 0.5, width * 0.3);
        p.end();
        image.save(path);
        return path;
    }
    QTemporaryDir dir_;
    QHash<QString, FileItem> pictured_;
};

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
    auto drive = std::make_shared<PictureDrive>();
    AppRun run(device, {demoRepositoryFactoryProvider.overrideWithValue(
                           std::function<RepositoryPtr()>([drive]() -> RepositoryPtr { return drive; }))});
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
