/*
 * Starts the app under test with desktop services replaced by fakes, either in demo mode or
 * against a loopback bot drive, and drives it to the point where a viewer can be opened. Both
 * start methods build the override list, create the run, set its size and then wait for the home
 * page and its file list. Previews, lookups and uploads work on that run, so a start method has to
 * come first.
 */
#include "viewer_fixture.h"

#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/platform/platform_providers.h"

#include <QTest>

namespace kelpbox::testing {

void ViewerTest::SetUp() {
    device.prefs->values.insert("onboarding_done", true);
}

void ViewerTest::TearDown() {
    // The app goes before the drive it may be connected to; in demo runs bot is null and its reset
    // does nothing.
    run.reset();
    bot.reset();
}

// A test's own overrides come last, so that they win over the fakes.
std::vector<Override> ViewerTest::seams(std::vector<Override> extra) {
    std::vector<Override> all;
    all.push_back(desktopOpenerProvider.overrideWithValue(std::shared_ptr<DesktopOpener>(opener)));
    all.push_back(filePickerProvider.overrideWithValue(std::shared_ptr<FilePicker>(picker)));
    all.push_back(networkStatusProvider.overrideWithValue(std::shared_ptr<NetworkStatus>(network)));
    for (auto& o : extra)
        all.push_back(std::move(o));
    return all;
}

void ViewerTest::waitForHome() {
    ASSERT_TRUE(waitUntil([&] { return run->router().location() == QLatin1String("/home"); }));
    // Reaching /home does not mean the files are loaded, and fileNamed reads the list without
    // waiting.
    ASSERT_TRUE(waitUntil([&] { return container().read(allFilesProvider).hasData(); }, 20000));
    QTest::qWait(350);
}

void ViewerTest::startDemo(int width, std::vector<Override> extra, RepositoryPtr demo) {
    // With a null demo the factory keeps its existing behaviour; otherwise each call to it returns
    // this same repository.
    if (demo)
        extra.push_back(demoRepositoryFactoryProvider.overrideWithValue(
            std::function<RepositoryPtr()>([demo]() -> RepositoryPtr { return demo; })));
    run = std::make_unique<AppRun>(device, seams(std::move(extra)));
    ASSERT_TRUE(run->mounted());
    run->resize(width, 800);
    waitForHome();
}

void ViewerTest::startConnected(int width, std::vector<Override> extra) {
    bot = std::make_unique<LoopbackBotDrive>();
    // Connecting comes before AppRun is built, because the overrides it returns are passed to the
    // constructor.
    for (auto& o : bot->connect(device))
        extra.push_back(std::move(o));
    run = std::make_unique<AppRun>(device, seams(std::move(extra)));
    ASSERT_TRUE(run->mounted());
    run->resize(width, 800);
    waitForHome();
}

void ViewerTest::openPreview(const QString& fileId, bool fromPhotos) {
    run->router().push(AppRouter::previewPath(fileId, fromPhotos));
    ASSERT_NE(waitFor("FilePreviewScreen"), nullptr);
    QTest::qWait(300); // the page's entry transition holds input back
}

// Returns the first match; if the list has no data or no such name, it records a non-fatal failure
// and returns a default item, so the test continues.
FileItem ViewerTest::fileNamed(const QString& name) {
    const auto files = container().read(allFilesProvider);
    const auto* all = files.dataOrNull();
    if (all)
        for (const FileItem& f : *all)
            if (f.name == name)
                return f;
    ADD_FAILURE() << "no file named " << name.toStdString();
    return {};
}

FileItem ViewerTest::upload(const QString& path, const QString& name) {
    return uploadToDrive(container(), path, name);
}

} // namespace kelpbox::testing
