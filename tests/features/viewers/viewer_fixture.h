#pragma once

// The real application root for the viewers' tests: on the demo drive or on
// a drive connected over the loopback Bot API server, with the desktop's
// opener, the save dialog and the network replaced by fakes.

#include "core/test_media.h"
#include "core/ui_harness.h"

#include "data/platform/desktop_opener.h"
#include "data/platform/file_picker.h"
#include "data/platform/network_status.h"
#include "state/drive/file_providers.h"

#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kelpbox::testing {

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The demo drive (or `demo`), on "/home".
    void startDemo(int width = 1280, std::vector<Override> extra = {}, RepositoryPtr demo = nullptr);
    // A bot drive on the loopback server, on "/home".
    void startConnected(int width = 1280, std::vector<Override> extra = {});
    AppRun& app() { return *run; }
    ProviderContainer& container() { return run->container(); }

    // Pushes "/preview/<id>" and waits for the page.
    void openPreview(const QString& fileId, bool fromPhotos = false);
    // The demo file of that name.
    FileItem fileNamed(const QString& name);
    // Uploads a file made in `media` to the connected drive.
    FileItem upload(const QString& path, const QString& name = {});

    QQuickItem* find(const QString& name) const { return run->find(name); }
    // The named item once it is visible.
    QQuickItem* waitFor(const QString& name, int ms = 10000);
    bool waitUntil(const std::function<bool()>& condition, int ms = 10000);
    bool gone(const QString& name, int ms = 5000);
    void click(QQuickItem* item);
    void click(const QString& name);
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void type(const QString& text);
    QPoint centre(QQuickItem* item) const;
    // The text property of the named item ("" when absent).
    QString textOf(const QString& name) const;
    QString snackText() const;

    Device device;
    QTemporaryDir media;
    std::shared_ptr<FakeDesktopOpener> opener = std::make_shared<FakeDesktopOpener>();
    std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
    std::shared_ptr<FakeNetworkStatus> network = std::make_shared<FakeNetworkStatus>();
    std::unique_ptr<LoopbackBotDrive> bot;
    std::unique_ptr<AppRun> run;
    std::unique_ptr<QmlProblems> problems;

private:
    std::vector<Override> seams(std::vector<Override> extra);
    void waitForHome();
};

} // namespace kelpbox::testing
