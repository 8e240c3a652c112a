/*
 * Holds the registry of scenes and the helpers they share: taking pictures, scrolling, clicking,
 * and a demo drive whose images are painted on demand. Static registrars fill the registry through
 * scenes(), and every picture goes through shoot, directly or by way of shootAll.
 * PictureDrive::getFiles records which files have a picture; thumbnail and cachedFile answer from
 * that record, so a listing has to run first. DemoApp::open puts such a drive behind the app and
 * leads it to the home page.
 */
#include "core/shots/shots.h"

#include "state/drive/file_providers.h"
#include "state/settings/theme_mode_provider.h"

#include <QFile>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace kelpbox::testing::shots {

// The map is built on the first call, so registrars in other source files can use it during static
// initialisation, whatever order they run in.
std::map<std::string, SceneFn>& scenes() {
    static std::map<std::string, SceneFn> all;
    return all;
}

// emplace keeps the entry already there, so scene names have to be unique: a second scene under
// the same name would never run.
SceneRegistrar::SceneRegistrar(const char* name, SceneFn run) { scenes().emplace(name, std::move(run)); }

bool shoot(AppRun& run, const QString& dir, const QString& name, int width, int height) {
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

bool shootAll(AppRun& run, const QString& dir, const QString& name, int height, const std::function<void()>& settle) {
    bool ok = true;
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        run.container().notifier(themeModeProvider).set(mode);
        const QString theme = mode == ThemeMode::light ? "light" : "dark";
        for (int width : {1280, 420}) {
            // The resize comes first because settle works on the layout at this width; shoot's
            // longer wait then covers whatever settle moved.
            if (settle) {
                run.resize(width, height);
                QTest::qWait(300);
                settle();
            }
            // &= still calls shoot after an earlier failure, so one bad picture does not cost the
            // rest.
            ok &= shoot(run, dir, QStringLiteral("%1-%2-%3").arg(name).arg(width).arg(theme), width, height);
        }
    }
    run.container().notifier(themeModeProvider).set(ThemeMode::light);
    run.resize(1280, height);
    return ok;
}

void scrollTo(AppRun& run, const QString& objectName) {
    QQuickItem* item = run.find(objectName);
    QQuickItem* scroller = item ? item->parentItem() : nullptr;
    // QQuickFlickable is a private Qt class, so it is matched by name; list and grid views inherit
    // from it and match too.
    while (scroller && !scroller->inherits("QQuickFlickable"))
        scroller = scroller->parentItem();
    if (!scroller)
        return;
    QQuickItem* content = scroller->property("contentItem").value<QQuickItem*>();
    // Measured inside the content item, so the current scroll offset plays no part. With 2000 of
    // content in a 700 high view, maxY is 1300: an item at 1900 asks for 1840 and stops at 1300,
    // one at 30 asks for -30 and stops at 0.
    const qreal top = item->mapToItem(content, QPointF(0, 0)).y() - 60;
    // Content shorter than the view would make this negative, and std::clamp needs its upper bound
    // to be no less than the lower one.
    const qreal maxY = std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height());
    scroller->setProperty("contentY", std::clamp<qreal>(top, 0, maxY));
}

void rightClick(AppRun& run, const QString& objectName) {
    QQuickItem* item = run.find(objectName);
    if (!item)
        return;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(run.window(), Qt::RightButton, Qt::NoModifier, centre.toPoint());
}

void escape(AppRun& run) {
    QTest::keyClick(run.window(), Qt::Key_Escape);
    QTest::qWait(300);
}

QCoro::Task<QList<FileItem>> PictureDrive::getFiles() {
    QList<FileItem> files = co_await MockFileRepository::getFiles();
    for (FileItem& f : files)
        f.hasThumbnail = hasPicture(f);
    for (const FileItem& f : files)
        pictured_.insert(f.id, f);
    co_return files;
}

QCoro::Task<std::optional<QString>> PictureDrive::thumbnail(QString id) {
    co_return pictured_.value(id).hasThumbnail ? std::optional<QString>(paint(id, 160)) : std::nullopt;
}

QCoro::Task<std::optional<QString>> PictureDrive::cachedFile(QString id) {
    const FileItem f = pictured_.value(id);
    // Videos have thumbnails too, but paint only makes a PNG still, which cannot stand in for a
    // downloaded video.
    const bool kept = f.hasThumbnail && f.folderId == QStringLiteral("photos_travel") && f.type() != FileType::mp4;
    co_return kept ? std::optional<QString>(paint(id, 1200)) : std::nullopt;
}

bool PictureDrive::hasPicture(const FileItem& f) {
    const FileType t = f.type();
    return t == FileType::png || t == FileType::jpg || t == FileType::mp4;
}

QString PictureDrive::paint(const QString& id, int width) {
    // The width is part of the name, so the 160 thumbnail and the 1200 picture of one id are
    // separate files, each painted once and removed with dir_.
    const QString path = dir_.filePath(QStringLiteral("%1-%2.png").arg(id).arg(width));
    if (!QFile::exists(path))
        paintScene(id, width, path);
    return path;
}

void PictureDrive::paintScene(const QString& seed, int width, const QString& path) {
    // The other colours are turns of this hue, wrapped to stay below 360: from 300 the sky fades
    // to 340, the sun is 120 and the hills are 60 and 90.
    const int hue = int(qHash(seed) % 360);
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
    // The hills are ellipses centred below the bottom edge, so only their tops show: at width 160
    // the image is 120 high, and this one is centred at 136 and rises to 88.
    p.drawEllipse(QPointF(width * 0.25, width * 0.85), width * 0.6, width * 0.3);
    p.setBrush(QColor::fromHsv((hue + 150) % 360, 160, 110));
    p.drawEllipse(QPointF(width * 0.9, width * 0.9), width * 0.5, width * 0.3);
    p.end();
    image.save(path);
}

bool DemoApp::open(std::vector<Override> extra) {
    // The lambda holds its own shared pointer, so the factory hands the app the same drive that
    // the `drive` member refers to.
    auto repository = drive;
    extra.insert(extra.begin(), demoRepositoryFactoryProvider.overrideWithValue(std::function<RepositoryPtr()>(
                                    [repository]() -> RepositoryPtr { return repository; })));
    run = std::make_unique<AppRun>(device, std::move(extra));
    if (!run->mounted())
        return false;
    if (run->router().location() == QLatin1String("/welcome"))
        run->click("welcome-demo");
    return QTest::qWaitFor([&] { return run->router().location() == QLatin1String("/home"); }, 5000);
}

} // namespace kelpbox::testing::shots
