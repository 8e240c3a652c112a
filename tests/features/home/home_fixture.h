#pragma once

// The app on the demo drive, a drive of chosen lists, or a drive connected
// over the loopback Bot API server, opened on any tab.

#include "features/files/screen_fixture.h"

#include "base/async.h"

namespace kelpbox::testing {

// The demo drive, or only the lists given; either list can be made to fail.
class ListsDrive : public MockFileRepository {
public:
    using MockFileRepository::MockFileRepository;
    std::optional<QList<FileItem>> files;
    std::optional<QList<Folder>> folders;
    bool failFiles = false;
    bool failFolders = false;
    // While set, the trash list waits until it is completed.
    std::optional<Completer<>> holdTrash;
    QCoro::Task<QList<FileItem>> getFiles() override;
    QCoro::Task<QList<Folder>> getFolders() override;
    QCoro::Task<> dismissSkippedImports() override;
    QCoro::Task<QList<TrashedItem>> getTrash() override;
};

FileItem fileNamed(const QString& id, const QString& name, std::int64_t size = 1000, DateTime modified = {},
                   std::optional<QString> folder = std::nullopt);

class HomeScreensTest : public ScreenTest {
protected:
    // The app on `repository` (the spy demo drive when none), on the tab of `path`.
    void open(const QString& path, std::shared_ptr<FileRepository> repository = {}, int width = 1280,
              std::vector<Override> extra = {});
    // The app on a drive connected over `bot`, on the tab of `path`, once its first sync has ended.
    void openConnected(LoopbackBotDrive& bot, const QString& path, int width = 1280, std::vector<Override> extra = {});
    // The named sheet once it has slid in and faded up.
    QQuickItem* waitForSheet(const QString& name, int ms = 10000);
    // The text of the first visible item of that name.
    QString textOf(const QString& name) const;
    bool visible(const QString& name) const;
    // How many items of that name are visible.
    int visibleCount(const QString& name) const;
    // The texts of the visible items named `child`, top to bottom, then left to right.
    QStringList visibleTexts(const QString& child) const;
    // Uploads a file of `size` bytes straight through the repository and reloads the lists.
    void storeFile(const QString& name, std::int64_t size);
};

} // namespace kelpbox::testing
