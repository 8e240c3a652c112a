#pragma once

// The real application root for the viewers' tests: on the demo drive or on
// a drive connected over the loopback Bot API server, with the desktop's
// opener, the save dialog and the network replaced by fakes.

#include "core/test_media.h"
#include "core/ui_test.h"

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

class ViewerTest : public UiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The demo drive (or `demo`), on "/home".
    void startDemo(int width = 1280, std::vector<Override> extra = {}, RepositoryPtr demo = nullptr);
    // A bot drive on the loopback server, on "/home".
    void startConnected(int width = 1280, std::vector<Override> extra = {});

    // Pushes "/preview/<id>" and waits for the page.
    void openPreview(const QString& fileId, bool fromPhotos = false);
    // The demo file of that name.
    FileItem fileNamed(const QString& name);
    // Uploads a file made in `media` to the connected drive.
    FileItem upload(const QString& path, const QString& name = {});


    Device device;
    QTemporaryDir media;
    std::shared_ptr<FakeDesktopOpener> opener = std::make_shared<FakeDesktopOpener>();
    std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
    std::shared_ptr<FakeNetworkStatus> network = std::make_shared<FakeNetworkStatus>();
    std::unique_ptr<LoopbackBotDrive> bot;

private:
    std::vector<Override> seams(std::vector<Override> extra);
    void waitForHome();
};

} // namespace kelpbox::testing
