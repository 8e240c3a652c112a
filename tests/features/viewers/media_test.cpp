// Playing media for real: a sealed video streamed through the loopback
// stream server, and songs in the music library, now playing and the mini
// player. Media are made at test time by ffmpeg; the frame check runs on
// the software scene graph, and on OpenGL where there is a display.

#include "viewer_fixture.h"

#include "state/drive/file_providers.h"
#include "state/media/music_player.h"
#include "state/offline/download_policy.h"
#include "support/qt_printers.h"
#include "support/run_sync.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <mutex>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

class MediaTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        const QString missing = mediaToolsMissing();
        if (!missing.isEmpty())
            GTEST_SKIP() << "No test media: " << missing.toStdString();
    }
    MusicState music() { return container().read(musicPlayerProvider); }
    QString currentTitle() {
        const auto track = music().current();
        return track ? TrackInfo::fromFileName(track->name).title : QString();
    }
    void evict() {
        runSync(container().read(fileRepositoryProvider)->clearCache({}));
        container().invalidateFamily(cachedFileProvider);
    }
};

// Waits for `done` while a player gets somewhere: a busy machine slows a
// player down, and a wait on the clock alone fails there. `state` is what the
// player shows (its phase, position, the bytes it was served); the wait ends
// without `done` when `over` says it can no longer come, or when that state has
// not moved for a minute, as a player that hangs.
bool followPlayer(const std::function<bool()>& done, const std::function<QString()>& state,
                  const std::function<bool()>& over = [] { return false; }) {
    QString last = state();
    QElapsedTimer still;
    still.start();
    while (!done()) {
        if (over() || still.elapsed() > scaledWait(std::chrono::minutes(1)).count())
            return done();
        QTest::qWait(10);
        if (QString now = state(); now != last) {
            last = std::move(now);
            still.restart();
        }
    }
    return true;
}

// Distinct colours in the item's part of the window.
int coloursUnder(QQuickWindow* window, QQuickItem* item) {
    const QImage shot = window->grabWindow();
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    QSet<QRgb> seen;
    for (int y = int(box.top()) + 4; y < int(box.bottom()) - 4; y += 6)
        for (int x = int(box.left()) + 4; x < int(box.right()) - 4; x += 6)
            seen.insert(shot.pixel(x, y));
    return int(seen.size());
}

} // namespace

TEST_F(MediaTest, ASealedVideoStreamsBySeekingAndShowsItsFrames) {
    // About 48 MB: three stored parts of 19 MiB, the middle in the second.
    const QString clip = makeVideo(media.path(), "clip.mp4", 48);
    if (clip.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make an H.264 video here";
    const QString song = makeSong(media.path(), "Tide - Low Water.mp3", 30, 330);
    ASSERT_FALSE(song.isEmpty());
    startConnected();
    runSync(container().read(fileRepositoryProvider)->enableEncryption(QStringLiteral("kelp forest at dusk")),
            std::chrono::seconds(60));
    const FileItem video = upload(clip);
    const FileItem tune = upload(song);
    ASSERT_TRUE(fileNamed("clip.mp4").isEncrypted) << "stored sealed";
    evict();

    // Music plays first; the video must pause it.
    container().notifier(musicPlayerProvider).playQueue({tune}, false, 0);
    const auto songShown = [&] {
        const MusicState m = music();
        return QStringLiteral("%1 %2 %3").arg(m.playing).arg(m.buffering).arg(m.elapsed.count());
    };
    ASSERT_TRUE(followPlayer([&] { return music().playing && music().elapsed.count() > 0; }, songShown,
                             [&] { return music().error.has_value(); }))
        << "the song plays";

    QList<ServedRange> served;
    std::shared_ptr<LocalStreamServer> server = container().read(streamServerProvider);
    Subscription watch = server->listenServed([&](const ServedRange& r) {
        if (r.fileId == video.id)
            served.append(r);
    });

    openPreview(video.id);
    QQuickItem* approve = waitFor("approve-download");
    ASSERT_NE(approve, nullptr) << "videos wait for the user on a metered network";
    EXPECT_EQ(approve->property("label").toString(), "Play · " + video.sizeLabel());
    const auto fileCalls = [&] { return bot->server().callsOf(QStringLiteral("file")).size(); };
    // The waits below follow the player and its stream, not the clock.
    QQuickItem* panel = nullptr;
    QObject* playback = nullptr;
    const auto phase = [&] { return panel ? panel->property("phase").toString() : QString(); };
    const auto position = [&] { return playback ? playback->property("positionMs").toLongLong() : -1; };
    const auto shown = [&] {
        QString s = phase() + QLatin1Char(' ') + QString::number(fileCalls()) + QLatin1Char(' ') +
                    QString::number(served.size());
        if (playback)
            for (const char* p : {"playing", "buffering", "positionMs", "durationMs"})
                s += QLatin1Char(' ') + playback->property(p).toString();
        return s;
    };
    const auto failed = [&] { return phase() == QLatin1String("failed"); };
    const qsizetype fetchedBefore = fileCalls();
    click(approve);
    // The player reads ahead as fast as it can: the later parts are held back by
    // the chat until the seek has asked for the middle, however long getting there takes.
    ASSERT_TRUE(followPlayer([&] { return fileCalls() > fetchedBefore; }, shown)) << "the first part is fetched";
    bot->server().fail(QStringLiteral("file"), BotApiServer::Fault::heldBack(), 8);

    panel = waitFor("video-player-panel", 20000);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(followPlayer([&] { return phase() == QLatin1String("playing"); }, shown, failed)) << phase().toStdString();
    playback = panel->findChild<QObject*>("video-playback");
    ASSERT_NE(playback, nullptr);
    ASSERT_TRUE(followPlayer([&] { return position() > 300; }, shown, failed)) << "the position advances";
    const qint64 early = position();
    EXPECT_TRUE(followPlayer([&] { return position() > early + 300; }, shown, failed)) << shown().toStdString();
    EXPECT_FALSE(music().playing) << "the music paused for the video";
    ASSERT_FALSE(served.isEmpty()) << "the player reads through the loopback stream server";
    EXPECT_FALSE(runSync(container().read(fileRepositoryProvider)->cachedFile(video.id))) << "streamed, not downloaded";

    // A seek to the middle by the bar: the player asks the server for a range.
    ASSERT_TRUE(followPlayer([&] { return playback->property("durationMs").toLongLong() > 40'000; }, shown, failed))
        << shown().toStdString();
    const qint64 duration = playback->property("durationMs").toLongLong();
    // The controls fade out while the video plays; a move of the mouse brings them back.
    QTest::mouseMove(run->window(), centre(panel));
    QTest::mouseMove(run->window(), centre(panel) + QPoint(8, 8));
    QQuickItem* seekBar = waitFor("video-seek");
    ASSERT_NE(seekBar, nullptr);
    const int servedBefore = int(served.size());
    QTest::mouseClick(run->window(), Qt::LeftButton, Qt::NoModifier, centre(seekBar));

    const qint64 firstPart = 19 * 1024 * 1024;
    const auto ranged = [&] {
        return std::any_of(served.begin() + servedBefore, served.end(), [&](const ServedRange& r) {
            // The first request stalls at the end of the first part, so nothing past it
            // reaches the player but through a new range: at the seek's place, or at the
            // stall's when the player's read gives up first and it reads on from there.
            return r.partial && r.start >= firstPart;
        });
    };
    const auto seen = [&] {
        QStringList out;
        for (const ServedRange& r : served)
            out.append(QStringLiteral("%1-%2%3").arg(r.start).arg(r.end).arg(r.partial ? "" : " (whole)"));
        return out.join(", ").toStdString();
    };
    EXPECT_TRUE(followPlayer(ranged, shown, failed)) << "the seek was served by a range request; served: " << seen();
    bot->server().clearFaults();
    bot->server().releaseHeld();
    // It plays on from the middle.
    const auto fromTheMiddle = [&] { return position() > duration / 2 + 300 && position() < duration / 2 + 6000; };
    ASSERT_TRUE(followPlayer(fromTheMiddle, shown, [&] { return failed() || position() >= duration / 2 + 6000; }))
        << shown().toStdString();

    const bool software = run->window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    if (QGuiApplication::platformName() == QLatin1String("offscreen") && !software) {
        std::printf("VideoOutput draws no video offscreen: the frame check needs a display.\n");
    } else {
        QQuickItem* output = find("video-output");
        ASSERT_NE(output, nullptr);
        EXPECT_TRUE(followPlayer([&] { return coloursUnder(run->window(), output) > 8; }, shown, failed))
            << "a frame is on screen, not one flat colour";
    }

    app().router().pop();
    ASSERT_TRUE(gone("video-player-panel"));
    QTest::qWait(500);
    EXPECT_FALSE(music().playing) << "closing the video does not restart the music";
}

TEST_F(MediaTest, TheLibraryGroupsSongsPlaysThemAndTheMiniPlayerMovesOn) {
    QStringList names{"Alpha - One.mp3", "Alpha - Two.mp3", "beta - Three.mp3", "Untitled.mp3"};
    QStringList paths;
    for (int i = 0; i < names.size(); ++i) {
        paths.append(makeSong(media.path(), names.at(i), 2, 300 + 100 * i));
        ASSERT_FALSE(paths.last().isEmpty());
    }
    startConnected();
    for (const QString& p : paths)
        upload(p);
    app().router().push("/music");
    ASSERT_NE(waitFor("music-songs"), nullptr);
    QTest::qWait(350); // the page's entry transition holds input back
    EXPECT_TRUE(waitUntil([&] { return find("music-play-all")->property("text").toString() == "Play all (4)"; }));

    click("music-tab-artists");
    ASSERT_TRUE(waitUntil([&] { return run->findAll("artist-name").size() == 3; }));
    QStringList artists;
    for (QQuickItem* item : run->findAll("artist-name"))
        artists.append(item->property("text").toString());
    EXPECT_EQ(artists, (QStringList{"Alpha", "beta", "Unknown artist"}));
    click("artist-Alpha");
    EXPECT_NE(waitFor("song-" + fileNamed("Alpha - Two.mp3").id), nullptr) << "an artist opens to its songs";

    click("music-tab-songs");
    click("music-play-all");
    ASSERT_TRUE(waitUntil([&] { return run->router().location() == QLatin1String("/now-playing"); }, 20000))
        << "Now Playing opens once the first song has loaded";
    EXPECT_EQ(music().queue.size(), 4);
    EXPECT_EQ(currentTitle(), "One");
    EXPECT_FALSE(music().shuffle);
    app().router().pop();

    QQuickItem* mini = waitFor("mini-player");
    ASSERT_NE(mini, nullptr);
    EXPECT_EQ(textOf("mini-player-title"), "One");
    EXPECT_EQ(textOf("mini-player-subtitle"), "Alpha");
    ASSERT_TRUE(waitUntil([&] { return textOf("mini-player-title") == "Two"; }, 20000)) << "the next song follows by itself";

    // Next: on the last song only while the queue repeats.
    container().notifier(musicPlayerProvider).jumpTo(music().queue.last());
    ASSERT_TRUE(waitUntil([&] { return textOf("mini-player-title") == "Untitled"; }));
    EXPECT_EQ(textOf("mini-player-subtitle"), "Unknown artist");
    EXPECT_FALSE(find("mini-player-next")->property("interactive").toBool()) << "repeat off";
    container().notifier(musicPlayerProvider).cycleRepeat();
    EXPECT_TRUE(waitUntil([&] { return find("mini-player-next")->property("interactive").toBool(); })) << "repeat all";
    click("mini-player-next");
    EXPECT_TRUE(waitUntil([&] { return textOf("mini-player-title") == "One"; })) << "and wraps to the first";

    click("music-shuffle");
    ASSERT_TRUE(waitUntil([&] { return run->router().location() == QLatin1String("/now-playing"); }, 20000));
    EXPECT_TRUE(music().shuffle);
    EXPECT_EQ(music().queue.size(), 4);
    EXPECT_EQ(music().upNext().size(), 3);
}

TEST_F(MediaTest, NowPlayingSplitsAt800AndASeekHoldsItsPlaceUntilDone) {
    QStringList paths;
    for (const QString& name : {QStringLiteral("Tide - Long Swell.mp3"), QStringLiteral("Tide - Short Swell.mp3")})
        paths.append(makeSong(media.path(), name, 40, 400));
    ASSERT_FALSE(paths.contains(QString()));
    startConnected(799);
    QList<FileItem> songs;
    for (const QString& p : paths)
        songs.append(upload(p));
    container().notifier(musicPlayerProvider).playQueue(songs, false, 0);
    ASSERT_TRUE(waitUntil([&] { return music().playing && music().duration.count() > 30'000; }, 20000));
    app().router().push("/now-playing");
    ASSERT_NE(waitFor("NowPlayingScreen"), nullptr);

    // The songs to come: beside the controls from 800 wide, and under them too
    // while the column beside the 360-wide panel is itself below 800.
    struct Layout {
        int width;
        bool inlineList;
        bool panel;
    };
    for (const Layout& l : {Layout{799, true, false}, Layout{800, true, true}, Layout{1000, true, true},
                            Layout{1159, true, true}, Layout{1160, false, true}, Layout{1280, false, true}}) {
        SCOPED_TRACE(l.width);
        run->resize(l.width, 800);
        QTest::qWait(100);
        const QQuickItem* inlineList = find("up-next-inline");
        const QQuickItem* panel = find("up-next-panel");
        ASSERT_TRUE(inlineList && panel);
        EXPECT_EQ(inlineList->isVisible(), l.inlineList);
        EXPECT_EQ(panel->isVisible(), l.panel);
    }

    // Held at three quarters, released: the bar stays there while the player
    // moves, and never shows the old place again.
    QQuickItem* bar = waitFor("seek-bar");
    ASSERT_NE(bar, nullptr);
    const QPoint from = bar->mapToScene(QPointF(bar->width() * 0.1, bar->height() / 2)).toPoint();
    const QPoint to = bar->mapToScene(QPointF(bar->width() * 0.75, bar->height() / 2)).toPoint();
    QTest::mousePress(run->window(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(run->window(), to);
    QTest::qWait(300);
    EXPECT_NEAR(bar->property("value").toDouble(), 0.75, 0.05) << "held where dragged";
    EXPECT_LT(music().elapsed.count(), music().duration.count() / 2) << "the player has not moved while held";
    QTest::mouseRelease(run->window(), Qt::LeftButton, Qt::NoModifier, to);
    const qint64 target = qint64(music().duration.count() * 0.75);
    double lowest = 1;
    ASSERT_TRUE(waitUntil([&] {
        lowest = std::min(lowest, bar->property("value").toDouble());
        return std::abs(music().elapsed.count() - target) < 2500;
    }, 20000)) << music().elapsed.count();
    EXPECT_GT(lowest, 0.7) << "the bar did not jump back while the seek ran";
    EXPECT_TRUE(waitUntil([&] { return std::abs(bar->property("value").toDouble() - double(music().elapsed.count()) / music().duration.count()) < 0.05; }))
        << "then it follows the player again";
}
