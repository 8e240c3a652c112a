#pragma once

// The real application root for the settings pages: on a demo drive whose
// trash, cache figures and calls a test sets, or on a drive connected over
// the loopback Bot API server.

#include "core/ui_test.h"
#include "support/qt_printers.h"

#include "data/demo/mock_file_repository.h"
#include "state/settings/url_launcher.h"

#include <QQuickItem>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kelpbox::testing {

class SettingsDrive : public MockFileRepository {
public:
    QList<TrashedItem> trash;
    std::int64_t cacheBytes = 0;
    std::int64_t keptBytes = 0;
    // Listed in place of the demo files when set.
    std::optional<QList<FileItem>> files;
    QList<QSet<QString>> clears;
    QStringList calls;
    // When set, these fail with this text.
    QString failClear;
    QString failSortNow;
    int sortNowMoves = 0;

    QCoro::Task<QList<TrashedItem>> getTrash() override;
    QCoro::Task<QList<FileItem>> getFiles() override;
    QCoro::Task<std::int64_t> cacheSizeBytes() override;
    QCoro::Task<std::int64_t> clearableCacheBytes() override;
    QCoro::Task<std::int64_t> cachedBytesOf(QSet<QString> ids) override;
    QCoro::Task<> clearCache(QSet<QString> keep) override;
    QCoro::Task<int> sortForwardedNow() override;
    QCoro::Task<Folder> createFolder(QString name, std::optional<QString> parentId) override;
};

class FakeLauncher final : public UrlLauncher {
public:
    bool opens = false;
    QStringList asked;
    bool open(const QUrl& url) override {
        asked.append(url.toString());
        return opens;
    }
};

class SettingsUiTest : public UiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The demo drive (`drive`), `width` wide, on "/settings"; waits for the
    // page unless the app is expected to start locked.
    void start(int width = 1280, std::vector<Override> extra = {}, bool waitForPage = true);
    // A second run on the same device, as after a restart.
    void restart(std::vector<Override> extra = {});

    // Goes to `path` on the root navigator and waits for the page's object.
    QQuickItem* open(const QString& path, const QString& pageName);
    QString text(const QString& name);
    // Scrolls the settings page until `name` is clear of what floats over its foot.
    void reveal(const QString& name) override;

    std::vector<Override> seams();

    Device device;
    std::shared_ptr<SettingsDrive> drive = std::make_shared<SettingsDrive>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
};

} // namespace kelpbox::testing
