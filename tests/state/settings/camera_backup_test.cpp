/*
 * Checks the camera backup from its stored form up to a finished upload. Each fixture test fills
 * the preference store first, then calls start(), which builds a container around a fake camera
 * roll and observes the provider. A run goes from runNow() through the roll to the upload queue
 * and on to the scripted drive, which holds the upload until the test completes it. Settings and
 * the ids already done live in the shared preference store, so they outlast a container.
 */
#include "state/settings/camera_backup.h"

#include "state/support/background_fixture.h"
#include "state/uploads/upload_queue.h"

#include <QFile>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

class FakeCameraRoll final : public CameraRoll {
public:
    // A run asks this once, so the counter stands for the number of runs that got as far as the
    // roll.
    QCoro::Task<bool> isAvailable() override {
        ++runs;
        co_return available;
    }
    // Both arguments are ignored and the whole list comes back, so leaving out items already done
    // is up to the controller.
    QCoro::Task<QList<CameraRollItem>> itemsSince(std::optional<DateTime>, bool) override { co_return items; }
    bool available = false;
    int runs = 0;
    QList<CameraRollItem> items;
};

class CameraBackupTest : public BackgroundStateTest {
protected:
    void start(OptionalSession session = botSession()) {
        c = makeContainer(session, {cameraRollProvider.overrideWithValue(roll)});
        keep = c->observe(cameraBackupProvider, [] {});
    }
    CameraBackupController& backup() { return c->notifier(cameraBackupProvider); }

    std::shared_ptr<FakeCameraRoll> roll = std::make_shared<FakeCameraRoll>();
    std::unique_ptr<ProviderContainer> c;
    // Declared after the container, so it is destroyed before it.
    Subscription keep;
};

} // namespace

TEST(CameraBackupStateTest, StoredFormWithDefaultsPerKey) {
    const CameraBackupState onlyEnabled = CameraBackupState::fromJson(Json::parse(R"({"enabled":true})"));
    // Keys that are absent take their own defaults: wifiOnly and includeVideos are true here
    // though only enabled was stored.
    EXPECT_EQ(onlyEnabled, (CameraBackupState{true, true, true, std::nullopt, std::nullopt, CameraBackupPhase::idle}));
    // Zero is a real time, the epoch, and must not be taken for a missing value; only null or an
    // absent key means none.
    EXPECT_EQ(CameraBackupState::fromJson(Json::parse(R"({"since":0})")).since, fromEpochMillis(0));
    EXPECT_EQ(CameraBackupState::fromJson(Json::parse(R"({"since":null,"folderId":null})")).since, std::nullopt);

    CameraBackupState s{true, false, false, fromEpochMillis(1700000000123), QStringLiteral("f9"),
                        CameraBackupPhase::uploading};
    EXPECT_EQ(jsonDump(s.toJson()),
              R"({"enabled":true,"wifiOnly":false,"includeVideos":false,"since":1700000000123,"folderId":"f9"})");
    // Equality covers the phase too, so it has to go back to idle before the round trip can match.
    s.phase = CameraBackupPhase::idle;
    EXPECT_EQ(CameraBackupState::fromJson(s.toJson()), s) << "the phase is never stored";
}

TEST_F(CameraBackupTest, CallsDuringARunJoinItAndTheNextStartsAnother) {
    prefs->values.insert(kCameraBackupKey, QStringLiteral(R"({"enabled":true})"));
    start();
    EXPECT_FALSE(backup().supported());
    auto a = backup().runNow();
    auto b = backup().runNow();
    auto third = backup().runNow();
    // Only the first call is awaited. The other two finish on the same run, once settle() has let
    // their tasks resume.
    runSyncAwait(a);
    settle();
    EXPECT_TRUE(b.isDone() && third.isDone());
    EXPECT_EQ(roll->runs, 1) << "three calls, one run";
    runSyncAwait(backup().runNow());
    EXPECT_EQ(roll->runs, 2);
    EXPECT_EQ(c->read(cameraBackupProvider).phase, CameraBackupPhase::idle);
}

TEST_F(CameraBackupTest, ADisabledBackupOrNoSessionRunsNothing) {
    // Nothing is stored, so the default state applies and the backup is off.
    start();
    runSyncAwait(backup().runNow());
    c.reset();
    prefs->values.insert(kCameraBackupKey, QStringLiteral(R"({"enabled":true})"));
    // Now the backup is enabled but there is no session, which must stop the run before it asks
    // the roll.
    start(std::nullopt);
    runSyncAwait(backup().runNow());
    EXPECT_EQ(roll->runs, 0);
}

TEST_F(CameraBackupTest, SigningOutBeforeTheLoadFinishesStillForgetsEverything) {
    prefs->values.insert(kCameraBackupKey, QStringLiteral(R"({"enabled":true,"folderId":"f1"})"));
    prefs->values.insert(kCameraBackupDoneKey, QStringList{"p1", "p2"});
    start();
    ASSERT_EQ(c->read(cameraBackupProvider), CameraBackupState{}) << "not loaded yet";
    // The load is still pending here. If it were applied after the sign-out, it would bring back
    // f1 and the two done ids.
    runSync(c->notifier(telegramSessionProvider).disconnect());
    settle();
    EXPECT_EQ(c->read(cameraBackupProvider), CameraBackupState{});
    EXPECT_TRUE(backup().doneIds().isEmpty());
    EXPECT_FALSE(prefs->values.contains(kCameraBackupKey));
    EXPECT_FALSE(prefs->values.contains(kCameraBackupDoneKey));
}

TEST_F(CameraBackupTest, WhereARollExistsNewItemsGoThroughTheUploadQueue) {
    const QString photo = dirs.path() + "/IMG_1.jpg";
    QFile f(photo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("jpeg");
    f.close();
    roll->available = true;
    // The stored settings leave out wifiOnly, which then defaults to true, so the upload needs an
    // unmetered network.
    network->unmetered = true;
    // Both items point at the one real file; their ids tell them apart, and p1 is already in the
    // done list.
    roll->items = {CameraRollItem{"p1", "IMG_0.jpg", {}, false, photo}, CameraRollItem{"p2", "IMG_1.jpg", {}, false, photo}};
    prefs->values.insert(kCameraBackupKey, QStringLiteral(R"({"enabled":true,"folderId":"cam"})"));
    prefs->values.insert(kCameraBackupDoneKey, QStringList{"p1"});
    start();
    auto queue = c->observe(uploadQueueProvider, [] {});
    auto run = backup().runNow();
    ASSERT_TRUE(waitUntil([&] { return repo->uploads.size() == 1; }));
    EXPECT_EQ(c->read(cameraBackupProvider).phase, CameraBackupPhase::uploading);
    EXPECT_EQ(repo->uploads[0]->name, "IMG_1.jpg") << "p1 was done already";
    EXPECT_EQ(repo->uploads[0]->folderId, QStringLiteral("cam"));
    repo->uploads[0]->done.complete(FileItem{});
    // Virtual time moves on by itself only while the run is awaited, so waits inside it can pass.
    clock.setAutoAdvance(true);
    runSyncAwait(run);
    clock.setAutoAdvance(false);
    EXPECT_EQ(c->read(cameraBackupProvider).phase, CameraBackupPhase::idle);
    QStringList done = prefs->values.value(kCameraBackupDoneKey).toStringList();
    // Sorted because the order in which ids are stored is not part of the check.
    done.sort();
    EXPECT_EQ(done, (QStringList{"p1", "p2"}));
}
