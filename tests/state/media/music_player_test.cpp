/*
 * Checks the music queue: its order, shuffle, repeat modes, skipping, failures and pausing. The
 * source provider is replaced by a coroutine that makes a fake player, records it in opened, and
 * can be held at a gate or told to fail for chosen file ids. Tests drive the controller, call
 * settle() so that pending openings finish, then compare the state with the fake players. The
 * length of opened tells a new load from a restart of the same player.
 */
#include "state/media/music_player.h"

#include "state/support/background_fixture.h"

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace std::chrono_literals;

namespace {

// Ids depend on the index alone, so songs(5)[2] from one call names the same track, s2, as in a
// queue built by another call.
QList<FileItem> songs(int n) {
    QList<FileItem> out;
    for (int i = 0; i < n; ++i)
        out.append(fileItem(QStringLiteral("s%1").arg(i), QStringLiteral("Song %1.mp3").arg(i)));
    return out;
}

class MusicPlayerTest : public BackgroundStateTest {
protected:
    void SetUp() override {
        auto opened = &this->opened;
        auto gate = &this->gate;
        auto failing = &this->failing;
        c = makeContainer(std::nullopt, {musicSourceProvider.overrideWithValue(
                                            [opened, gate, failing](FileItem file) -> QCoro::Task<MediaControllerPtr> {
                                                return open(opened, gate, failing, std::move(file));
                                            })});
        // Keeps the player provider watched for the whole test, so its queue lasts between calls.
        keep = c->observe(musicPlayerProvider, [] {});
    }
    // Static, with its pointers passed as parameters, because a coroutine keeps copies of its
    // parameters while it is suspended. If the lambda were the coroutine, its captures would live
    // only as long as the lambda object.
    static QCoro::Task<MediaControllerPtr> open(std::vector<std::shared_ptr<FakeMediaController>>* opened,
                                                std::optional<SharedFuture<>>* gate, QSet<QString>* failing,
                                                FileItem file) {
        auto player = std::make_shared<FakeMediaController>(QUrl(QStringLiteral("file:///") + file.id));
        player->failInitialize = failing->contains(file.id);
        opened->push_back(player);
        // The player is already in opened at this point, so a test can inspect one whose opening
        // is still held up.
        if (*gate)
            co_await **gate;
        co_return player;
    }
    MusicPlayerController& music() { return c->notifier(musicPlayerProvider); }
    MusicState state() { return c->read(musicPlayerProvider); }
    // Gives an empty string when nothing is current, so a test can compare ids without checking
    // first.
    QString currentId() {
        const auto cur = state().current();
        return cur ? cur->id : QString();
    }
    // Needs a loaded player: call settle() after starting a track, and don't use it after stop().
    // The cast holds because open() makes nothing but FakeMediaController objects.
    FakeMediaController& player() { return static_cast<FakeMediaController&>(*music().player()); }

    std::vector<std::shared_ptr<FakeMediaController>> opened;
    std::optional<SharedFuture<>> gate;
    QSet<QString> failing;
    std::unique_ptr<ProviderContainer> c;
    Subscription keep;
};

} // namespace

TEST_F(MusicPlayerTest, QueueOrderAndTheDerivedValues) {
    // Start index 7 is clamped to 4, the last of five. That track leads the order and the other
    // four follow as 0 to 3, so four are up next.
    music().playQueue(songs(5), false, 7);
    settle();
    EXPECT_EQ(state().order, (QList<int>{4, 0, 1, 2, 3})) << "start clamped to the last song";
    EXPECT_EQ(currentId(), "s4");
    EXPECT_TRUE(state().playing);
    EXPECT_TRUE(state().hasNext());
    EXPECT_EQ(state().upNext().size(), 4);

    music().playQueue(songs(5), true, 2);
    settle();
    EXPECT_EQ(state().order.first(), 2);
    // The shuffled rest has no fixed order, so the test checks just that the chosen song comes
    // first and that each index appears once.
    QList<int> sorted = state().order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (QList<int>{0, 1, 2, 3, 4}));

    music().playQueue({}, false, 0);
    EXPECT_EQ(currentId(), "s2") << "an empty list changes nothing";
}

TEST_F(MusicPlayerTest, ShuffleKeepsTheCurrentTrack) {
    music().playQueue(songs(5), false, 0);
    music().jumpTo(songs(5)[2]);
    settle();
    ASSERT_EQ(currentId(), "s2");
    const int loads = int(opened.size());
    music().toggleShuffle();
    // Shuffling moves the current track to the front of the order, so its position goes from 2 to
    // 0. Turning it off restores the list order and the position returns to 2, with s2 current
    // throughout.
    EXPECT_EQ(state().position, 0);
    EXPECT_EQ(state().order.first(), 2);
    EXPECT_EQ(currentId(), "s2");
    music().toggleShuffle();
    EXPECT_EQ(state().order, (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(state().position, 2);
    settle();
    EXPECT_EQ(int(opened.size()), loads) << "playback goes on uninterrupted";
}

TEST_F(MusicPlayerTest, PreviousGoesBackOnlyEarlyInALaterTrack) {
    struct Case {
        int position;
        std::chrono::milliseconds elapsed;
        QString expected;
        bool restarted;
    };
    // On the second track, 2 s and 3 s still go back while 4 s restarts, so 3 s itself counts as
    // early. The first track has nothing before it and restarts even at 1 s.
    const Case cases[] = {{1, 2s, "s0", false}, {1, 3s, "s0", false}, {1, 4s, "s1", true}, {0, 1s, "s0", true}};
    for (const Case& k : cases) {
        music().playQueue(songs(3), false, 0);
        if (k.position == 1)
            music().next();
        settle();
        player().report(MediaStatus{true, false, false, k.elapsed, 10s});
        // Going back opens another player, while a restart seeks in the one already loaded, so an
        // unchanged count means a restart.
        const auto before = opened.size();
        music().previous();
        settle();
        EXPECT_EQ(currentId(), k.expected);
        EXPECT_EQ(opened.size() == before, k.restarted);
        if (k.restarted) {
            EXPECT_EQ(player().seeks.back(), 0ms);
            EXPECT_EQ(state().elapsed, 0ms);
        }
    }
}

TEST_F(MusicPlayerTest, TheEndOfATrackUnderEachRepeatMode) {
    // Copies the player's current status and changes just the two flags that mark the end. The
    // player is looked up on each call, since finishing a track may have replaced it.
    auto finish = [&] {
        MediaStatus done = player().current;
        done.completed = true;
        done.playing = false;
        player().report(done);
        settle();
    };
    music().playQueue(songs(2), false, 0);
    settle();
    finish();
    EXPECT_EQ(currentId(), "s1");
    finish();
    EXPECT_EQ(currentId(), "s1") << "repeat off stays on the last track";
    EXPECT_FALSE(state().playing);
    EXPECT_FALSE(state().hasNext());
    // Unlike reaching the end, an explicit next goes from the last track back to the first even
    // with repeat off.
    music().next();
    settle();
    EXPECT_EQ(currentId(), "s0") << "next always wraps";

    music().cycleRepeat();
    ASSERT_EQ(state().repeat, MusicRepeat::all);
    // Two ends in a row: s0 to s1, then from the last track round to s0.
    finish();
    finish();
    EXPECT_EQ(currentId(), "s0") << "repeat all starts over";

    music().cycleRepeat();
    ASSERT_EQ(state().repeat, MusicRepeat::one);
    const auto loads = opened.size();
    const int plays = player().playCalls;
    finish();
    EXPECT_EQ(currentId(), "s0");
    EXPECT_EQ(opened.size(), loads) << "repeat one restarts without a new load";
    EXPECT_EQ(player().seeks.back(), 0ms);
    EXPECT_EQ(player().playCalls, plays + 1);
    music().cycleRepeat();
    EXPECT_EQ(state().repeat, MusicRepeat::off);
}

TEST_F(MusicPlayerTest, TwoQuickSkipsPlayOnlyTheLastChoice) {
    music().playQueue(songs(4), false, 0);
    settle();
    // Holds both openings open, so the second skip arrives before the first has finished. The
    // players in opened are then s0, s1 and s2 in that order.
    Completer<> hold;
    gate = hold.future();
    // Were s1 initialised after all, it would fail, and its error could show over s2.
    failing = {"s1"};
    music().next();
    music().next();
    gate.reset();
    hold.complete();
    settle();
    EXPECT_EQ(currentId(), "s2");
    EXPECT_EQ(opened.back()->initializeCalls, 1);
    EXPECT_EQ(opened.back()->playCalls, 1);
    EXPECT_EQ(opened[1]->initializeCalls, 0) << "the skipped track is never initialised";
    EXPECT_FALSE(state().error) << "no error of the skipped track shows";
}

TEST_F(MusicPlayerTest, ATrackThatCannotPlayShowsAnErrorAndTheQueueStays) {
    failing = {"s0"};
    music().playQueue(songs(2), false, 0);
    settle();
    EXPECT_EQ(state().error, kCouldNotPlay);
    EXPECT_FALSE(state().playing);
    EXPECT_FALSE(state().buffering);
    // The failed track stays in the queue, so next moves on from it and the error is cleared once
    // s1 plays.
    music().next();
    settle();
    EXPECT_EQ(currentId(), "s1");
    EXPECT_FALSE(state().error);
    EXPECT_TRUE(state().playing);

    music().stop();
    EXPECT_FALSE(state().current());
    EXPECT_FALSE(music().player());
    music().togglePlay(); // nothing to play
    settle();
    EXPECT_FALSE(music().player());
}

TEST_F(MusicPlayerTest, TogglePlayPausesPlaysAndRestartsAFinishedTrack) {
    music().playQueue(songs(1), false, 0);
    settle();
    music().togglePlay();
    EXPECT_FALSE(player().current.playing);
    music().togglePlay();
    EXPECT_TRUE(player().current.playing);
    // A finished track at 10 s of 10 s. Toggling now has to seek to the start and play, in the
    // same player: opened still holds one entry at the end.
    player().report(MediaStatus{false, false, true, 10s, 10s});
    settle();
    music().togglePlay();
    settle();
    EXPECT_EQ(player().seeks.back(), 0ms);
    EXPECT_TRUE(player().current.playing);
    EXPECT_EQ(opened.size(), 1u);
}

TEST(TrackInfoTest, TitleAndArtistFromTheFileName) {
    struct Case {
        QString name;
        TrackInfo expected;
    };
    // The results fit trimming the name first and then splitting at the first " - ". A leading or
    // trailing dash therefore loses its outer space and no longer separates, and "A - B - C" gives
    // artist A with "B - C" as the title. A name that is only an extension is kept whole.
    const Case cases[] = {
        {"Artist - Title.mp3", {"Title", QStringLiteral("Artist")}},
        {"  Band  -  Song  .mp3", {"Song", QStringLiteral("Band")}},
        {" - Title.mp3", {"- Title", std::nullopt}},
        {".mp3", {".mp3", std::nullopt}},
        {"Plain.mp3", {"Plain", std::nullopt}},
        {"A - B - C.mp3", {"B - C", QStringLiteral("A")}},
        {"Artist - .mp3", {"Artist -", std::nullopt}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(TrackInfo::fromFileName(k.name), k.expected) << k.name.toStdString();
}
