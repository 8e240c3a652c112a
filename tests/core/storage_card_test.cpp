/*
 * Checks the storage card's texts and bar widths in a running app, first with the demo drive and
 * then with a connected FakeDrive that reports no limit. Both tests wait for the used-space line
 * to show its final wording before they read anything else, because the figures may arrive after
 * the window does.
 */
#include "core/ui_harness.h"

#include "state/support/fake_drive.h"
#include "support/run_sync.h"


#include <QTest>

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {
QString plain(QQuickItem* line) {
    return line->property("text").toString();
}
} // namespace

TEST(StorageCard, TheDemoDriveShowsItsFiguresAgainstOneHundredGigabytes) {
    Device device;
    device.prefs->values.insert("onboarding_done", true);
    AppRun run(device);
    run.resize(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto line = run.find("storageUsedLine");
        return line && plain(line).contains("of 100.0 GB");
    }));
    EXPECT_TRUE(plain(run.find("storageUsedLine")).contains(" GB  of 100.0 GB")) << plain(run.find("storageUsedLine")).toStdString();
    // Comparing widths as a ratio keeps the check free of the layout's size: 2/3 give or take 0.05
    // accepts a fill of about 62 to 72 percent.
    const qreal share = run.find("storageBarFill")->width() / run.find("storageBar")->width();
    EXPECT_NEAR(share, 2.0 / 3.0, 0.05);
    EXPECT_TRUE(run.find("storageFileCount")->property("text").toString().endsWith(" files"));
    EXPECT_GT(run.findAll("storageSegment-Documents").size(), 0);
}

TEST(StorageCard, AConnectedDriveWithOneFileHasNoLimitAndEveryKindAVisibleSegment) {
    Device device;
    device.prefs->values.insert("onboarding_done", true);
    TelegramSession bot;
    bot.botToken = "1:a";
    bot.chatId = 7;
    bot.botUsername = "notes_bot";
    bot.chatTitle = "Notes";
    // The session is stored before the app is built, so that it starts out connected.
    runSync(TelegramSessionStore(device.secure).save(bot));
    auto drive = std::make_shared<FakeDrive>();
    drive->files = {fileOf("1", "film.mp4", {}, 1'000'000'000), fileOf("2", "a.png", {}, 1)};
    // The factory ignores the session it is given and hands back the drive filled above.
    AppRun run(device, {telegramRepositoryFactoryProvider.overrideWithValue(
                           [drive](const TelegramSession&, const std::optional<QString>&,
                                   const OptionalCredentials&) -> RepositoryPtr { return drive; })});
    run.resize(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto line = run.find("storageUsedLine");
        return line && plain(line).contains("no storage limit");
    }));
    EXPECT_FALSE(run.find("storageBar")->isVisible());
    EXPECT_EQ(run.find("storageFileCount")->property("text").toString(), "2 files");
    QQuickItem* photos = run.find("storageSegment-Photos");
    QQuickItem* videos = run.find("storageSegment-Videos");
    ASSERT_TRUE(photos && videos);
    EXPECT_GT(photos->width(), 0) << "1 byte beside 1 GB still shows";
    // By size the ratio would be one to a billion, practically zero. The check wants about 0.012,
    // so small kinds must be widened to a minimum share.
    EXPECT_NEAR(photos->width() / videos->width(), 12.0 / 999.0, 0.002);
}
