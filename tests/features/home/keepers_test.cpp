// The shell's invisible keepers, driven by fakes of the platform seams this
// desktop never feeds: files shared in from other applications, shown one
// save sheet at a time, and the camera backup trigger.
#include "home_fixture.h"

#include "base/async.h"
#include "state/platform/platform_providers.h"
#include "state/settings/app_lifecycle.h"
#include "state/settings/camera_backup.h"
#include "state/uploads/upload_queue.h"
#include "support/run_sync.h"

#include <QFile>
#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

class ScriptedShares : public IncomingShares {
public:
    QStringList atLaunch;
    QCoro::Task<QStringList> initial() override { co_return atLaunch; }
    Subscription listen(std::function<void(const QStringList&)> onShare) override { return shares.listen(onShare); }
    EventSource<QStringList> shares;
};

// Counts the runs that reach the camera roll; each waits until released.
class HeldCameraRoll : public CameraRoll {
public:
    int runs = 0;
    Completer<> release;
    QCoro::Task<bool> isAvailable() override {
        ++runs;
        co_await release.future();
        co_return false;
    }
    QCoro::Task<QList<CameraRollItem>> itemsSince(std::optional<DateTime>, bool) override { co_return {}; }
};

} // namespace

TEST_F(HomeScreensTest, SharedFilesAreOfferedOneSheetAtATimeAndSaved) {
    auto shares = std::make_shared<ScriptedShares>();
    const QString a = device.dir.filePath("shared-a.jpg"), b = device.dir.filePath("shared-b.pdf"),
                  c = device.dir.filePath("shared-c.txt");
    for (const QString& path : {a, b, c}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2048, 'x'));
    }
    shares->atLaunch = {a};
    open("/home", {}, 1280, {incomingSharesProvider.overrideWithValue(std::shared_ptr<IncomingShares>(shares))});
    ASSERT_NE(waitForSheet("save-shared-sheet"), nullptr);
    EXPECT_EQ(textOf("save-shared-title"), "Save to Kelpbox");
    // Two more shares while the first sheet is open wait their turn.
    shares->shares.notify({b, c, device.dir.filePath("gone.txt")});
    shares->shares.notify({});
    QTest::qWait(200);
    EXPECT_EQ(app().findAll("save-shared-title").size(), 1);
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return textOf("save-shared-title") == "Save 3 files to Kelpbox"; }));
    ASSERT_NE(waitForSheet("save-shared-sheet"), nullptr);
    EXPECT_EQ(visibleTexts("save-shared-folder"), QStringList{"Home"});

    // Into a folder picked in the picker.
    click("save-shared-destination");
    ASSERT_NE(waitFor("move-picker-music"), nullptr);
    click("move-picker-music");
    ASSERT_TRUE(waitUntil([&] { return textOf("save-shared-folder") == "Music"; }));
    ASSERT_NE(waitForSheet("save-shared-sheet"), nullptr);
    click("save-shared-save");
    ASSERT_TRUE(waitUntil([&] { return snackText() == "Saving 3 files to Kelpbox…"; }));
    EXPECT_TRUE(gone("save-shared-sheet"));
    // The file that no longer exists is skipped; the other two upload into the folder.
    const QList<UploadTask> tasks = container().read(uploadQueueProvider);
    QStringList queued;
    for (const UploadTask& t : tasks) {
        queued << t.name;
        EXPECT_EQ(t.folderId, QString("music"));
    }
    EXPECT_EQ(queued, (QStringList{"shared-b.pdf", "shared-c.txt"}));
}

TEST_F(HomeScreensTest, CameraBackupRunsAtTheFirstFrameOnResumeAndOnSignIn) {
    LoopbackBotDrive bot;
    auto roll = std::make_shared<HeldCameraRoll>();
    auto lifecycle = std::make_shared<AppLifecycle>();
    device.prefs->values.insert(kCameraBackupKey, QStringLiteral("{\"enabled\":true,\"wifiOnly\":false}"));
    openConnected(bot, "/home", 1280,
                  {cameraRollProvider.overrideWithValue(std::shared_ptr<CameraRoll>(roll)),
                   appLifecycleProvider.overrideWithValue(std::shared_ptr<AppLifecycle>(lifecycle))});
    ASSERT_TRUE(waitUntil([&] { return roll->runs == 1; })) << "the first frame starts a run";
    // Back in the foreground while that run goes on: it is joined, not doubled.
    lifecycle->report(LifecycleEvent::resumed);
    QTest::qWait(200);
    EXPECT_EQ(roll->runs, 1);
    roll->release.complete();
    QTest::qWait(100);

    roll->release = Completer<>();
    lifecycle->report(LifecycleEvent::paused);
    QTest::qWait(100);
    EXPECT_EQ(roll->runs, 1) << "going to the background starts nothing";
    lifecycle->report(LifecycleEvent::resumed);
    ASSERT_TRUE(waitUntil([&] { return roll->runs == 2; }));
    roll->release.complete();
    QTest::qWait(100);

    // Signing out starts nothing (and forgets the settings); connecting again starts a run.
    roll->release = Completer<>();
    const TelegramSession session = *container().read(telegramSessionProvider);
    runSync(container().notifier(telegramSessionProvider).disconnect());
    QTest::qWait(300);
    EXPECT_EQ(roll->runs, 2);
    CameraBackupState on;
    on.enabled = true;
    on.wifiOnly = false;
    container().notifier(cameraBackupProvider).setState(on);
    runSync(container().notifier(telegramSessionProvider).connect(session));
    ASSERT_TRUE(waitUntil([&] { return roll->runs == 3; }));
    roll->release.complete();
}
