/*
 * Runs the real application root over a scripted demo drive and a recording link launcher. A test
 * first sets fields on `drive` and `launcher`, then calls `start`, which injects both as provider
 * overrides and lands on the settings page. The app and the test share these objects, so figures
 * changed by the app, and the calls it made, can be read back directly.
 */
#include "settings_fixture.h"

#include "ui_steps.h"

#include "base/errors.h"
#include "state/drive/file_providers.h"

#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

namespace kelpbox::testing {

QCoro::Task<QList<TrashedItem>> SettingsDrive::getTrash() {
    co_return QList<TrashedItem>(trash);
}

QCoro::Task<QList<FileItem>> SettingsDrive::getFiles() {
    // A set but empty list means a drive with no files; only an unset one falls back to the demo
    // files.
    if (files)
        co_return QList<FileItem>(*files);
    co_return co_await MockFileRepository::getFiles();
}

QCoro::Task<std::int64_t> SettingsDrive::cacheSizeBytes() {
    co_return cacheBytes;
}

// No thumbnails here: all of it can be cleared.
QCoro::Task<std::int64_t> SettingsDrive::clearableCacheBytes() {
    co_return cacheBytes;
}

// The ids are ignored: the answer is `keptBytes` whichever files are asked about.
QCoro::Task<std::int64_t> SettingsDrive::cachedBytesOf(QSet<QString>) {
    co_return keptBytes;
}

QCoro::Task<> SettingsDrive::clearCache(QSet<QString> keep) {
    // Logged before the failure check, so a failed attempt still counts as a call, while `clears`
    // and `cacheBytes` stay as they were.
    calls.append(QStringLiteral("clearCache"));
    if (!failClear.isEmpty())
        throw StateError(failClear);
    clears.append(keep);
    // With `cacheBytes` 500 and `keptBytes` 120, 120 remain.
    cacheBytes = keptBytes;
    co_return;
}

QCoro::Task<int> SettingsDrive::sortForwardedNow() {
    calls.append(QStringLiteral("sortForwardedNow"));
    if (!failSortNow.isEmpty())
        throw StateError(failSortNow);
    co_return sortNowMoves;
}

QCoro::Task<Folder> SettingsDrive::createFolder(QString name, std::optional<QString> parentId) {
    calls.append(QStringLiteral("createFolder ") + name);
    co_return co_await MockFileRepository::createFolder(std::move(name), std::move(parentId));
}

void SettingsUiTest::SetUp() {}

// `run` is inherited and would otherwise outlive `device`, which this class owns and the app runs
// on.
void SettingsUiTest::TearDown() {
    run.reset();
}

std::vector<Override> SettingsUiTest::seams() {
    // Read at each start, so a test may replace `drive` beforehand.
    auto spy = drive;
    return {demoRepositoryFactoryProvider.overrideWithValue(
                std::function<RepositoryPtr()>([spy]() -> RepositoryPtr { return spy; })),
            urlLauncherProvider.overrideWithValue(std::shared_ptr<UrlLauncher>(launcher))};
}

void SettingsUiTest::start(int width, std::vector<Override> extra, bool waitForPage) {
    auto overrides = seams();
    for (auto& o : extra)
        overrides.push_back(std::move(o));
    run = std::make_unique<AppRun>(device, std::move(overrides));
    ASSERT_TRUE(run->mounted());
    run->resize(width, 800);
    run->router().go(QStringLiteral("/settings"));
    if (waitForPage) {
        ASSERT_NE(waitFor("SettingsScreen"), nullptr);
    }
    QTest::qWait(350);
}

void SettingsUiTest::restart(std::vector<Override> extra) {
    // Ends the old run first; `start` alone would build the new one before destroying it, with
    // both on one device.
    run.reset();
    start(1280, std::move(extra));
}

QQuickItem* SettingsUiTest::open(const QString& path, const QString& pageName) {
    run->router().push(path);
    QQuickItem* page = waitFor(pageName);
    QTest::qWait(350);
    return page;
}

QString SettingsUiTest::text(const QString& name) {
    return run->find(name) ? textOf(name) : QStringLiteral("<missing %1>").arg(name);
}

void SettingsUiTest::reveal(const QString& name) {
    QQuickItem* item = run->find(name);
    if (!item)
        return;
    // The nearest scroller above the item.
    QQuickItem* scroller = item->parentItem();
    while (scroller && !scroller->inherits("QQuickFlickable"))
        scroller = scroller->parentItem();
    // A list view is a Flickable too, so it ends the search, but its position is left alone.
    if (!scroller || scroller->inherits("QQuickListView"))
        return;
    QQuickItem* content = scroller->property("contentItem").value<QQuickItem*>();
    if (!content)
        return;
    const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
    const qreal view = scroller->height();
    const qreal y = scroller->property("contentY").toReal();
    // Clear of the snack bar and the bottom bar that float over the page's foot.
    if (top >= y && top + item->height() <= y + view - 120)
        return;
    // Never below 0, as `clamp` needs ordered bounds. With a view of 800, content of 1,900 and an
    // item at 1,500, the target 1,233 is cut to 1,100.
    const qreal maxY = std::max<qreal>(0, scroller->property("contentHeight").toReal() - view);
    scroller->setProperty("contentY", std::clamp<qreal>(top - view / 3, 0, maxY));
    QTest::qWait(50);
}

} // namespace kelpbox::testing
