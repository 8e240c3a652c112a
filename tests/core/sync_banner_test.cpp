/*
 * Checks how a sync state turns into words, colours and a banner. The first test calls
 * syncStatusInfo directly, row by row; the others use BannerRun, which starts the app on a
 * FakeDrive, publishes states through it and looks at the pill that slides in. BannerRun::set
 * returns only after the slide, so the checks that follow see a pill at rest.
 */
#include "core/ui_harness.h"
#include "state/drive/sync_status_info.h"

#include "state/support/fake_drive.h"

#include <cmath>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// A statically linked QML plugin has to be imported by name, at global scope, or the linker may
// drop it and its types would be missing.
Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

using namespace kelpbox;
using namespace kelpbox::testing;

TEST(SyncStatus, OneTableGivesEachStatusItsIconColourAndText) {
    struct Case {
        SyncStatus status;
        bool pending;
        std::optional<QString> message;
        QString icon;
        QRgb color;
        QString text;
        bool banner;
        QString action;
    };
    // Pending changes alter the text for synced and offline only. An error shows its own message
    // if it has one and "Sync failed" otherwise. Offline, locked and error are the states that
    // need the user, and locked alone offers something other than Retry.
    const Case cases[] = {
        {SyncStatus::local, false, {}, "science", 0xFFC98A2C, "Demo mode", false, "Retry"},
        {SyncStatus::synced, false, {}, "cloud_done", 0xFF2FB37C, "All synced", false, "Retry"},
        {SyncStatus::synced, true, {}, "cloud_done", 0xFF2FB37C, "Changes waiting to sync", false, "Retry"},
        {SyncStatus::syncing, true, {}, "sync", 0xFF128574, "Syncing…", false, "Retry"},
        {SyncStatus::offline, false, {}, "cloud_off", 0xFFC98A2C, "Offline — showing saved files", true, "Retry"},
        {SyncStatus::offline, true, {}, "cloud_off", 0xFFC98A2C, "Offline — changes will sync later", true, "Retry"},
        {SyncStatus::locked, false, {}, "lock_outline", 0xFF128574, "Encrypted — enter your passphrase to unlock", true,
         "Unlock"},
        {SyncStatus::error, false, QString("Index unreadable"), "error_outline", 0xFFE5484D, "Index unreadable", true,
         "Retry"},
        {SyncStatus::error, true, {}, "error_outline", 0xFFE5484D, "Sync failed", true, "Retry"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text.toStdString());
        const SyncStatusInfo info = syncStatusInfo(SyncState{k.status, k.pending, k.message});
        EXPECT_EQ(info.icon, k.icon);
        EXPECT_EQ(info.color, QColor::fromRgba(k.color));
        EXPECT_EQ(info.text, k.text);
        EXPECT_EQ(info.needsUser, k.banner);
        EXPECT_EQ(info.action, k.action);
    }
}

namespace {

// The run is declared last, so it is destroyed first, while the device and drive it was built on
// still exist. It is held by pointer because the preference must be stored before the app starts.
struct BannerRun {
    Device device;
    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>();
    std::unique_ptr<AppRun> run;

    BannerRun() {
        device.prefs->values.insert("onboarding_done", true);
        run = std::make_unique<AppRun>(device, driveOverrides(drive));
        run->resize(1000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return run->find("syncBannerPill") != nullptr; }));
    }
    QQuickItem* pill() { return run->find("syncBannerPill"); }
    QString text(const char* name) { return run->find(name)->property("text").toString(); }
    // The fixed wait has to come first: just after setValue the pill still stands at its old
    // resting place, and the condition below would pass at once. Rest means either fully shown at
    // y 16 or hidden at 16 - 1.5 * height, which is -44 for a pill 40 high.
    void set(SyncStatus status, bool pending = false, std::optional<QString> message = std::nullopt) {
        drive->state.setValue(SyncState{status, pending, message});
        QTest::qWait(300); // the 220 ms slide, which a loaded machine can draw out
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return shown() || std::abs(pill()->y() - (16 - 1.5 * pill()->height())) < 0.5; }, 5000))
            << "the pill comes to rest";
    }
    // Exact comparison is meant: a pill still sliding or fading does not count as shown.
    bool shown() { return pill()->y() == 16 && pill()->opacity() == 1; }
    void clickPillArea() {
        // Where the pill stands when it shows, whether it shows or not.
        QQuickItem* banner = run->find("syncBanner");
        const QPointF at = banner->mapToScene(QPointF(banner->width() / 2, 16 + pill()->height() / 2));
        QTest::mouseClick(run->window(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QTest::qWait(50);
    }
};

} // namespace

TEST(SyncBanner, SlidesInOnlyWhenTheUserIsNeededAndActsOnATap) {
    BannerRun b;
    // Drops calls made while the app started, so the sync counts below begin at zero.
    b.drive->calls.clear();
    b.set(SyncStatus::synced, true);
    EXPECT_FALSE(b.shown());
    EXPECT_LT(b.pill()->y(), 0) << "1.5 heights above its place";
    EXPECT_NEAR(b.pill()->y(), 16 - 1.5 * b.pill()->height(), 0.5);
    b.clickPillArea();
    EXPECT_EQ(b.drive->count("sync"), 0) << "taps on the hidden banner reach the page";

    b.set(SyncStatus::offline);
    EXPECT_TRUE(b.shown());
    EXPECT_EQ(b.text("syncBannerText"), "Offline — showing saved files");
    EXPECT_EQ(b.text("syncBannerAction"), "Retry");
    b.clickPillArea();
    EXPECT_EQ(b.drive->count("sync"), 1) << "Retry starts a sync";

    b.set(SyncStatus::error, false, QString("Index unreadable"));
    EXPECT_EQ(b.text("syncBannerText"), "Index unreadable");
    b.set(SyncStatus::error);
    EXPECT_EQ(b.text("syncBannerText"), "Sync failed");

    b.set(SyncStatus::locked);
    EXPECT_EQ(b.text("syncBannerAction"), "Unlock");
    QObject* app = App::instance(qmlEngine(b.pill()));
    ASSERT_NE(app, nullptr);
    // The spy is in place before the tap, since the request is a signal and leaves nothing to read
    // afterwards.
    QSignalSpy unlock(app, SIGNAL(unlockDialogRequested()));
    b.clickPillArea();
    EXPECT_EQ(unlock.count(), 1);
    EXPECT_EQ(b.drive->count("sync"), 1) << "a locked drive never syncs from the banner";

    // While sliding away it already shows the new status.
    b.drive->state.setValue(SyncState{SyncStatus::syncing, false, std::nullopt});
    QTest::qWait(20);
    EXPECT_EQ(b.text("syncBannerText"), "Syncing…");
}

TEST(SyncBanner, ALongMessageEndsInAnEllipsisAndTheActionStaysVisible) {
    BannerRun b;
    b.run->resize(420);
    // Six copies make 360 characters, far more than two lines hold at a width of 420.
    b.set(SyncStatus::error, false, QString("The storage chat answered with something we could not read. ").repeated(6));
    QQuickItem* message = b.run->find("syncBannerText");
    QQuickItem* action = b.run->find("syncBannerAction");
    EXPECT_LE(message->property("lineCount").toInt(), 2);
    EXPECT_TRUE(message->property("truncated").toBool());
    // Both rectangles are mapped to the scene, because the pill and the action word have positions
    // relative to different parents.
    const QRectF pillRect(b.pill()->mapToScene(QPointF(0, 0)), b.pill()->size());
    const QRectF actionRect(action->mapToScene(QPointF(0, 0)), action->size());
    EXPECT_TRUE(pillRect.contains(actionRect)) << "the action word stays inside the pill";
    // Without this, a word squeezed to a sliver would still count as inside the pill.
    EXPECT_GT(action->width(), 10);
    EXPECT_LE(b.pill()->width(), 420);
}
