// "On this device" over a drive on the loopback Bot API server, whose cache
// is a real one on disk.

#include "ui_steps.h"

#include "core/test_media.h"
#include "state/actions/file_actions.h"
#include "support/run_sync.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;

// A picture leaves its copy and its thumbnail in the cache. Clear takes what
// "Other downloads" counts, so that row then reads nothing and Clear rests;
// the thumbnail stays for the lists and in the total. A download that ends
// while the page is open shows at once.
TEST_F(ConnectedSettings, ClearTakesWhatOtherDownloadsCounts) {
    AppRun& app = *run;

    QTemporaryDir media;
    QImage picture(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    const QString path = media.filePath(QStringLiteral("reef.png"));
    ASSERT_TRUE(picture.save(path));
    const FileItem reef = uploadToDrive(app.container(), path);

    app.router().go(QStringLiteral("/settings"));
    ASSERT_NE(waitVisible(app, QStringLiteral("device-storage-row")), nullptr);
    QTest::qWait(350);
    clickIn(app, app.find(QStringLiteral("device-storage-row")));
    ASSERT_NE(waitVisible(app, QStringLiteral("DeviceStorageScreen")), nullptr);
    QTest::qWait(350);
    const QString withCopy = reef.sizeLabel() + QStringLiteral(" of 2 GB");
    EXPECT_TRUE(QTest::qWaitFor([&] { return textOf(app, "other-downloads-size-subtitle") == withCopy; }))
        << textOf(app, "other-downloads-size-subtitle").toStdString();
    QQuickItem* clear = app.find(QStringLiteral("clear-downloads"));
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(clear->isEnabled());

    clickIn(app, clear);
    EXPECT_TRUE(QTest::qWaitFor([&] { return snackIn(app) == QStringLiteral("Downloads cleared"); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return textOf(app, "other-downloads-size-subtitle") == "0 B of 2 GB"; }))
        << textOf(app, "other-downloads-size-subtitle").toStdString();
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_NE(textOf(app, "storage-total"), QStringLiteral("0 B")) << "the thumbnail stays";
    EXPECT_TRUE(runSync(app.container().read(fileRepositoryProvider)->thumbnail(reef.id)).has_value());

    runSync(app.container().read(fileActionsProvider)->download(reef.id), std::chrono::seconds(30));
    EXPECT_TRUE(QTest::qWaitFor([&] { return textOf(app, "other-downloads-size-subtitle") == withCopy; }))
        << textOf(app, "other-downloads-size-subtitle").toStdString();
    EXPECT_TRUE(clear->isEnabled());
}
