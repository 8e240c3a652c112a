/*
 * Opens the app on a chosen route over one of three drives: the inherited spy drive, a repository
 * passed in, or one connected to a loopback bot server. ListsDrive lets a test replace, fail or
 * delay listings before the app asks for them. open() or openConnected() must run first, as both
 * create the `run` that the lookup helpers search for items by object name.
 */
#include "home_fixture.h"

#include "models/telegram_exceptions.h"
#include "state/actions/file_actions.h"
#include "state/drive/file_providers.h"
#include "support/run_sync.h"

#include <QFile>
#include <QTest>

namespace kelpbox::testing {

QCoro::Task<QList<FileItem>> ListsDrive::getFiles() {
    // Failure wins over a given list. `files` is tested for being set, not for having entries, so
    // an empty list means a drive without files and an unset one means the demo files.
    if (failFiles)
        TelegramOfflineException::raise();
    if (files)
        co_return *files;
    co_return co_await MockFileRepository::getFiles();
}

QCoro::Task<QList<Folder>> ListsDrive::getFolders() {
    if (failFolders)
        TelegramOfflineException::raise();
    if (folders)
        co_return *folders;
    co_return co_await MockFileRepository::getFolders();
}

QCoro::Task<> ListsDrive::dismissSkippedImports() {
    skippedImports().setValue({});
    co_return;
}

QCoro::Task<QList<TrashedItem>> ListsDrive::getTrash() {
    // Holding the call here keeps the trash list loading for as long as the test wants.
    if (holdTrash)
        co_await holdTrash->future();
    co_return co_await MockFileRepository::getTrash();
}

FileItem fileNamed(const QString& id, const QString& name, std::int64_t size, DateTime modified,
                   std::optional<QString> folder) {
    return FileItem{id, name, std::move(folder), size, modified, false, false, false};
}

void HomeScreensTest::open(const QString& path, std::shared_ptr<FileRepository> repository, int width,
                           std::vector<Override> extra) {
    RepositoryPtr chosen = repository ? repository : RepositoryPtr(drive);
    extra.push_back(demoRepositoryFactoryProvider.overrideWithValue(
        std::function<RepositoryPtr()>([chosen]() -> RepositoryPtr { return chosen; })));
    run = std::make_unique<AppRun>(device, std::move(extra));
    ASSERT_TRUE(run->mounted());
    run->resize(width, 800);
    run->router().go(path);
    // Waits for the route alone, so a drive whose lists fail or never arrive can still be opened.
    // Tests wait for their own content.
    ASSERT_TRUE(waitUntil([&] { return run->router().location() == path; }));
    QTest::qWait(350);
}

void HomeScreensTest::openConnected(LoopbackBotDrive& bot, const QString& path, int width, std::vector<Override> extra) {
    auto overrides = bot.connect(device);
    for (auto& o : extra)
        overrides.push_back(std::move(o));
    run = std::make_unique<AppRun>(device, std::move(overrides));
    ASSERT_TRUE(run->mounted());
    run->resize(width, 800);
    run->router().go(path);
    // Waits for the sync rather than the route, with 20 s allowed for the exchange with the
    // server.
    ASSERT_TRUE(waitUntil([&] {
        const SyncStatus s = run->container().read(syncStateProvider).status;
        return s == SyncStatus::synced;
    }, 20000)) << "the first sync with the loopback server ends";
    QTest::qWait(350);
}

QQuickItem* HomeScreensTest::waitForSheet(const QString& name, int ms) {
    QQuickItem* content = waitFor(name, ms);
    // The sheet's frame carries the opening fade; its slide ends a little later.
    if (!content || !waitUntil([&] { return content->parentItem() && content->parentItem()->opacity() > 0.99; }, ms))
        return nullptr;
    QTest::qWait(150);
    return content;
}

QString HomeScreensTest::textOf(const QString& name) const {
    QQuickItem* item = run->find(name);
    // A missing item and an item without text both give an empty string.
    return item ? item->property("text").toString() : QString();
}

bool HomeScreensTest::visible(const QString& name) const {
    QQuickItem* item = run->find(name);
    // A collapsed item of height 0 counts as hidden here, though visibleCount() would still count
    // it.
    return item && item->isVisible() && item->height() > 0;
}

int HomeScreensTest::visibleCount(const QString& name) const {
    const QList<QQuickItem*> items = run->findAll(name);
    return int(std::count_if(items.begin(), items.end(), [](QQuickItem* i) { return i->isVisible(); }));
}

QStringList HomeScreensTest::visibleTexts(const QString& child) const {
    QList<QQuickItem*> items = run->findAll(child);
    items.removeIf([](QQuickItem* i) { return !i->isVisible(); });
    std::sort(items.begin(), items.end(), [](QQuickItem* a, QQuickItem* b) {
        const QPointF pa = a->mapToScene({0, 0}), pb = b->mapToScene({0, 0});
        // Items share a row only when their y is exactly equal: (50,10), (0,40), (0,10) come out
        // as (0,10), (50,10), (0,40).
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QStringList out;
    for (QQuickItem* i : items)
        out.append(i->property("text").toString());
    return out;
}

void HomeScreensTest::storeFile(const QString& name, std::int64_t size) {
    const QString path = device.dir.filePath(QStringLiteral("upload-") + name);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(int(size), 'k'));
    // Closing writes out buffered bytes, so the upload reads the whole file.
    f.close();
    RepositoryPtr repository = run->container().read(fileRepositoryProvider);
    runSync(repository->uploadFile(UploadSource::fromFile(path, name), std::nullopt, {}), std::chrono::seconds(30));
    run->container().invalidate(allFilesProvider);
}

} // namespace kelpbox::testing
