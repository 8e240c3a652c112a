#pragma once

// The real application root on the demo drive, with the drive's calls
// counted, a folder that refuses to move when asked, and optional extra files.

#include "core/ui_test.h"

#include "base/clock.h"
#include "data/demo/mock_file_repository.h"

#include <QHash>
#include <QQuickItem>
#include <QStringList>

#include <gtest/gtest.h>

namespace kelpbox::testing {

class SpyDrive : public MockFileRepository {
public:
    QStringList calls;
    // Folders whose move fails as a move into themselves.
    QSet<QString> refuseToMove;
    // While set, bringing anything back from the Trash fails as offline.
    bool offlineRestores = false;
    // Listed with the demo files; they exist only in listings.
    QList<FileItem> extraFiles;
    // `count` text files in `folder`: ids `idPrefix`0, 1, ..., names `namePrefix`-00.txt, -01.txt, ...
    void addTextFiles(const QString& idPrefix, const QString& namePrefix, int count, const QString& folder);
    // Local copies by file id: the full file kept on this device, the stored thumbnail.
    QHash<QString, QString> cachedFiles;
    QHash<QString, QString> thumbnails;
    // When set, a sync lasts one second on this sleeper.
    Sleeper* syncSleeper = nullptr;

    QCoro::Task<QList<FileItem>> getFiles() override;
    QCoro::Task<Folder> createFolder(QString name, std::optional<QString> parentId) override;
    QCoro::Task<> renameFolder(QString id, QString name) override;
    QCoro::Task<> renameFile(QString id, QString name) override;
    QCoro::Task<> moveFile(QString id, std::optional<QString> folderId) override;
    QCoro::Task<> moveFolder(QString id, std::optional<QString> parentId) override;
    QCoro::Task<> deleteFile(QString id) override;
    QCoro::Task<> restoreFromTrash(QString id) override;
    QCoro::Task<> deleteForever(QString id) override;
    QCoro::Task<std::optional<QString>> cachedFile(QString id) override;
    QCoro::Task<std::optional<QString>> thumbnail(QString id) override;
    QCoro::Task<> sync() override;
};

class ScreenTest : public UiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts on the Files tab at the top level, `width` wide.
    void start(int width = 1280, std::vector<Override> extra = {});
    // The same with a song playing; gives the mini player (null when it never shows).
    QQuickItem* startWithASong(int width);


    // Presses on `item` and moves at once to `target`'s centre; the button stays down.
    void dragOnto(QQuickItem* item, QQuickItem* target);

    // Presses Tab until the named item has the focus; false when it never does.
    bool tabTo(const QString& name, int limit = 60);
    QString focused() const;
    // Whether `item` shows its keyboard focus ring.
    static bool ringShown(QQuickItem* item);
    // Every focus ring on screen, by the object name of the item it surrounds.
    QStringList ringsShown() const;
    // Drags `view`'s content up with the mouse until it stops at its end.
    void scrollToEnd(QQuickItem* view);
    static QRectF sceneRect(QQuickItem* item);

    void openFolder(const QString& id);
    QList<FileItem> files() const;
    QList<Folder> folders() const;
    std::optional<QString> folderOfFile(const QString& id) const;
    QStringList selected() const;

    Device device;
    std::shared_ptr<SpyDrive> drive = std::make_shared<SpyDrive>();
};

} // namespace kelpbox::testing
