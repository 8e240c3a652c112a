/*
 * Exercises the app's seams to the platform: network state, phone-only services and media
 * playback. The network and service tests mostly check the answers given when nothing stands
 * behind a seam: metered, unavailable, empty, and no notifications. The playback tests use the
 * gstreamer backend on files written on the spot, a tone from sineWav that must play and a run of
 * equal bytes that must be refused. Player state is polled with a time limit, because playback
 * moves on while the test waits.
 */
#include "data/platform/media_controller.h"
#include "data/platform/network_status.h"
#include "data/platform/platform_services.h"

#include "support/run_sync.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace std::chrono_literals;

namespace {

// A mono 16-bit PCM WAV of a sine tone.
QByteArray sineWav(int seconds, int rate = 8000) {
    QByteArray pcm;
    for (int i = 0; i < seconds * rate; ++i) {
        const auto sample = qint16(8000 * std::sin(2 * M_PI * 440 * i / rate));
        pcm.append(reinterpret_cast<const char*>(&sample), 2);
    }
    auto le32 = [](quint32 v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    auto le16 = [](quint16 v) {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    // The RIFF size leaves out its own first 8 bytes, so the 44-byte header adds 36: three seconds
    // at 8000 Hz are 48,000 data bytes and the field holds 48,036. The byte rate is rate * 2, as
    // each mono sample takes two bytes.
    QByteArray wav = "RIFF" + le32(36 + pcm.size()) + "WAVE";
    wav += "fmt " + le32(16) + le16(1) + le16(1) + le32(rate) + le32(rate * 2) + le16(2) + le16(16);
    wav += "data" + le32(pcm.size()) + pcm;
    return wav;
}

// A file of `bytes` in `dir`; its path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.path() + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

} // namespace

TEST(NetworkStatusTest, WithoutAConnectivityServiceTheNetworkIsMeteredAndSilent) {
    ConnectivityNetworkStatus status(nullptr);
    int changes = 0;
    auto sub = status.listenChanges([&] { ++changes; });
    EXPECT_FALSE(runSync(status.onUnmeteredNetwork()));
    // Lets a queued notification arrive first; otherwise the count could be 0 merely because the
    // event loop hadn't run.
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 0);

    // Whatever this machine's service offers, asking answers at once.
    ConnectivityNetworkStatus platform;
    // The answer depends on the machine, so it isn't checked, only that it comes within two
    // seconds.
    runSync(platform.onUnmeteredNetwork(), 2s);
}

TEST(NetworkStatusTest, OnlyWifiAndEthernetAreUnmetered) {
    using M = QNetworkInformation::TransportMedium;
    EXPECT_TRUE(isUnmeteredMedium(M::WiFi));
    EXPECT_TRUE(isUnmeteredMedium(M::Ethernet));
    EXPECT_FALSE(isUnmeteredMedium(M::Cellular));
    EXPECT_FALSE(isUnmeteredMedium(M::Bluetooth));
    EXPECT_FALSE(isUnmeteredMedium(M::Unknown));
}

TEST(InertSeamsTest, PhoneOnlyServicesAnswerUnavailable) {
    PictureInPicture pip;
    EXPECT_FALSE(runSync(pip.isSupported()));
    EXPECT_FALSE(runSync(pip.setEnabled(true, 1920, 1080)));
    EXPECT_FALSE(pip.active().value());

    IncomingShares shares;
    EXPECT_TRUE(runSync(shares.initial()).isEmpty());
    int received = 0;
    auto sub = shares.listen([&](const QStringList&) { ++received; });
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 0);

    PhotoManagerCameraRoll roll;
    EXPECT_FALSE(runSync(roll.isAvailable()));
    EXPECT_TRUE(runSync(roll.itemsSince(std::nullopt, true)).isEmpty());

    TransferKeepAlive keepAlive;
    runSync(keepAlive.update(1, 2));
}

TEST(QtMediaControllerTest, PlaysARealFileAndItsPositionAdvances) {
    // Set before the player is made, because Qt picks its media backend when multimedia is first
    // used.
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QTemporaryDir dir;
    const QString path = writeFile(dir, "tone.wav", sineWav(3));

    auto player = QtMediaController::factory()(QUrl::fromLocalFile(path), MediaOptions{true});
    int reports = 0;
    auto sub = player->listen([&] { ++reports; });
    runSync(player->initialize(), 20s);
    player->play();
    ASSERT_TRUE(waitUntil([&] { return player->status().position >= 300ms; }, 20s))
        << "position " << player->status().position.count();
    // The tone lasts 3 s, so about 2.7 s are left when 300 ms is reached and the player should
    // still be running.
    EXPECT_TRUE(player->status().playing);
    EXPECT_NEAR(double(player->status().duration.count()), 3000.0, 100.0);
    EXPECT_GT(reports, 0);
    player->pause();
    EXPECT_TRUE(waitUntil([&] { return !player->status().playing; }));
}

TEST(QtMediaControllerTest, AFileThatIsNotMediaFailsToInitialise) {
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QTemporaryDir dir;
    const QString path = writeFile(dir, "junk.mp3", QByteArray(4096, 'x'));
    auto player = QtMediaController::factory()(QUrl::fromLocalFile(path), MediaOptions{});
    // Only a StateError passes; another exception type or a normal return fails the test.
    EXPECT_THROW(runSync(player->initialize(), 20s), StateError);
}
