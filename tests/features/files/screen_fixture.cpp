/*
 * Backs tests that drive the real app's Files screens with mouse and keys. The drive behind them
 * is a mock whose mutating calls add a line to `calls` before they go on to the mock repository,
 * so a test can compare what the screen asked for with what the lists then show. start() puts the
 * shared `drive` behind the repository factory, builds the app and waits for its lists. Helpers
 * that read app state or press keys go through `run`, so they need start() first.
 */
#include "screen_fixture.h"

#include "models/telegram_exceptions.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/selection/selection_provider.h"

#include <QElapsedTimer>
#include <QTest>

namespace kelpbox::testing {

// Appends to the returned list only: the mock's own files stay as they are, and repeated listings
// don't pile up duplicates.
QCoro::Task<QList<FileItem>> SpyDrive::getFiles() {
    QList<FileItem> out = co_await MockFileRepository::getFiles();
    out.append(extraFiles);
    co_return out;
}

// Only names are padded: prefixes "n" and "note" with a count of 3 give ids n0 to n2 and names
// note-00.txt to note-02.txt. A second call with the same `idPrefix` would repeat ids.
void SpyDrive::addTextFiles(const QString& idPrefix, const QString& namePrefix, int count, const QString& folder) {
    for (int i = 0; i < count; ++i)
        extraFiles.append(FileItem{idPrefix + QString::number(i),
                                   QStringLiteral("%1-%2.txt").arg(namePrefix).arg(i, 2, 10, QLatin1Char('0')), folder,
                                   10, DateTime{}, false, false, false});
}

QCoro::Task<Folder> SpyDrive::createFolder(QString name, std::optional<QString> parentId) {
    // Logged before the call, so a failed attempt shows too. "-" stands for the top level, as in
    // "createFolder Trips in -".
    calls.append("createFolder " + name + " in " + parentId.value_or("-"));
    co_return co_await MockFileRepository::createFolder(name, parentId);
}

QCoro::Task<> SpyDrive::renameFolder(QString id, QString name) {
    calls.append("renameFolder " + id + " " + name);
    co_await MockFileRepository::renameFolder(id, name);
}

QCoro::Task<> SpyDrive::renameFile(QString id, QString name) {
    calls.append("renameFile " + id + " " + name);
    co_await MockFileRepository::renameFile(id, name);
}

QCoro::Task<> SpyDrive::moveFile(QString id, std::optional<QString> folderId) {
    calls.append("moveFile " + id + " to " + folderId.value_or("-"));
    co_await MockFileRepository::moveFile(id, folderId);
}

QCoro::Task<> SpyDrive::moveFolder(QString id, std::optional<QString> parentId) {
    calls.append("moveFolder " + id + " to " + parentId.value_or("-"));
    // The refusal comes after the log line and before the mock, so the attempt is recorded while
    // the folder stays where it was.
    if (refuseToMove.contains(id))
        throw ArgumentError(QStringLiteral("A folder can't be moved into itself."));
    co_await MockFileRepository::moveFolder(id, parentId);
}

QCoro::Task<> SpyDrive::deleteFile(QString id) {
    calls.append("deleteFile " + id);
    co_await MockFileRepository::deleteFile(id);
}

QCoro::Task<> SpyDrive::restoreFromTrash(QString id) {
    calls.append("restore " + id);
    if (offlineRestores)
        TelegramOfflineException::raise();
    co_await MockFileRepository::restoreFromTrash(id);
}

QCoro::Task<> SpyDrive::deleteForever(QString id) {
    calls.append("deleteForever " + id);
    co_await MockFileRepository::deleteForever(id);
}

namespace {
std::optional<QString> lookUp(const QHash<QString, QString>& paths, const QString& id) {
    // An id without an entry gives nullopt, and the lookup adds nothing to the hash. An id mapped
    // to an empty string still counts as found.
    const auto it = paths.constFind(id);
    return it == paths.constEnd() ? std::nullopt : std::optional<QString>(*it);
}
} // namespace

QCoro::Task<std::optional<QString>> SpyDrive::cachedFile(QString id) { co_return lookUp(cachedFiles, id); }
QCoro::Task<std::optional<QString>> SpyDrive::thumbnail(QString id) { co_return lookUp(thumbnails, id); }

// Without a sleeper this ends at once. With one, the sync stays unfinished until the sleeper lets
// it go, so a test can look at the app meanwhile. The pointer isn't owned and must outlive the
// sync.
QCoro::Task<> SpyDrive::sync() {
    calls.append("sync");
    if (syncSleeper)
        co_await syncSleeper->sleepFor(std::chrono::seconds(1));
}

void ScreenTest::SetUp() {
    device.prefs->values.insert("onboarding_done", true);
}

void ScreenTest::TearDown() {
    // `run` belongs to a base class, so it would otherwise outlive `device` and `drive`, which are
    // destroyed first. Resetting it here ends the app while both still exist.
    run.reset();
}

void ScreenTest::start(int width, std::vector<Override> extra) {
    // The factory holds its own reference and gives the same object each time, so the test's
    // `drive` sees the app's calls.
    auto spy = drive;
    extra.push_back(demoRepositoryFactoryProvider.overrideWithValue(
        std::function<RepositoryPtr()>([spy]() -> RepositoryPtr { return spy; })));
    run = std::make_unique<AppRun>(device, std::move(extra));
    // A failed ASSERT leaves only start(), not the test that called it.
    ASSERT_TRUE(run->mounted());
    run->resize(width, 800);
    run->router().goBranch(1);
    ASSERT_TRUE(waitUntil([&] { return run->router().location() == QLatin1String("/files"); }));
    ASSERT_NE(waitFor("files-title"), nullptr);
    // The drive's lists have loaded once the first folder card shows.
    ASSERT_TRUE(waitUntil([&] { return files().size() > 0 && folders().size() > 0; }));
    // Page transitions hold input back while they run.
    QTest::qWait(350);
}

QQuickItem* ScreenTest::startWithASong(int width) {
    start(width, {quietPlayer()});
    // ASSERT macros need a void function, so failures here come back as null and the caller must
    // check the pointer.
    if (!run || !playSong(*run, QStringLiteral("album-cover.mp3")))
        return nullptr;
    return waitFor("mini-player");
}

void ScreenTest::dragOnto(QQuickItem* item, QQuickItem* target) {
    ASSERT_NE(item, nullptr);
    ASSERT_NE(target, nullptr);
    const QPoint from = centre(item);
    const QPoint to = centre(target);
    QTest::mousePress(run->window(), Qt::LeftButton, Qt::NoModifier, from);
    // A hand starts slowly: the card takes the drag before the grid would scroll.
    for (int i = 1; i <= 4; ++i) {
        QTest::mouseMove(run->window(), from + QPoint(2 * i, 0));
        QTest::qWait(10);
    }
    for (int i = 1; i <= 10; ++i) {
        // Each point is worked out from the start rather than from the last one, so rounding never
        // adds up and step 10 lands exactly on `to`: 95 px across gives 10, 19, ... 95.
        QTest::mouseMove(run->window(), from + (to - from) * i / 10);
        QTest::qWait(10);
    }
}

bool ScreenTest::tabTo(const QString& name, int limit) {
    // Focus is checked before each press, so an item that already has it costs no Tab.
    for (int i = 0; i < limit && focused() != name; ++i)
        QTest::keyClick(run->window(), Qt::Key_Tab);
    return focused() == name;
}

QString ScreenTest::focused() const {
    return focusedName(run->window());
}

bool ScreenTest::ringShown(QQuickItem* item) {
    return focusRingShown(item);
}

QStringList ScreenTest::ringsShown() const {
    QStringList out;
    for (QQuickItem* ring : run->findAll("focus-ring"))
        if (ring->isVisible() && ring->parentItem())
            out.append(ring->parentItem()->objectName());
    return out;
}

void ScreenTest::scrollToEnd(QQuickItem* view) {
    ASSERT_NE(view, nullptr);
    // Slow drags upwards, as a hand scrolls, each let go at rest.
    const QPoint from = view->mapToScene(QPointF(view->width() / 2, view->height() * 0.8)).toPoint();
    // The drag runs from 80% to 20% of the height and so stays inside the view: 500 px high means
    // from 400 up to 100.
    const int distance = int(view->height() * 0.6);
    // The cap makes a view that never reaches its end fail the check below instead of looping
    // forever.
    for (int i = 0; i < 100 && !view->property("atYEnd").toBool(); ++i) {
        QTest::mousePress(view->window(), Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 10; ++step) {
            QTest::mouseMove(view->window(), from - QPoint(0, distance * step / 10));
            QTest::qWait(16);
        }
        QTest::qWait(120);
        QTest::mouseRelease(view->window(), Qt::LeftButton, Qt::NoModifier, from - QPoint(0, distance));
        waitUntil([&] { return !view->property("moving").toBool(); }, 3000);
    }
    ASSERT_TRUE(view->property("atYEnd").toBool());
}

QRectF ScreenTest::sceneRect(QQuickItem* item) {
    // Only the corner is mapped; the size is the item's own, so a scale on it or its parents
    // doesn't show.
    return QRectF(item->mapToScene(QPointF(0, 0)), QSizeF(item->width(), item->height()));
}

void ScreenTest::openFolder(const QString& id) {
    // An empty id means the top level, which the provider holds as nullopt.
    container().notifier(currentFolderIdProvider).setState(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    QTest::qWait(250);
}

QList<FileItem> ScreenTest::files() const {
    const auto v = run->container().read(allFilesProvider);
    // No value yet reads as an empty list, which is why start() can wait for a size above 0.
    return v.valueOrNull() ? *v.valueOrNull() : QList<FileItem>{};
}

QList<Folder> ScreenTest::folders() const {
    const auto v = run->container().read(allFoldersProvider);
    return v.valueOrNull() ? *v.valueOrNull() : QList<Folder>{};
}

std::optional<QString> ScreenTest::folderOfFile(const QString& id) const {
    for (const FileItem& f : files())
        if (f.id == id)
            return f.folderId;
    // Keeps a missing file apart from one at the top level, which gives nullopt.
    return QStringLiteral("<absent>");
}

QStringList ScreenTest::selected() const {
    return run->container().read(selectedFileIdsProvider).ids();
}

} // namespace kelpbox::testing
