/*
 * Checks where the media opener takes its source from and how stored resume positions are read.
 * The controller factory is replaced by one that records the URL and options it was given, so the
 * tests look at what would be played without playing it.
 */
#include "state/media/media_opener.h"

#include "state/support/background_fixture.h"

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

class MediaOpenerTest : public BackgroundStateTest {
protected:
    void SetUp() override {
        // The factory lambda outlives SetUp, so it captures a pointer to the member and not a
        // local.
        auto made = &this->made;
        c = makeContainer(std::nullopt, {mediaControllerFactoryProvider.overrideWithValue(
                                            [made](const QUrl& url, MediaOptions options) -> MediaControllerPtr {
                                                auto p = std::make_shared<FakeMediaController>(url, options);
                                                made->push_back(p);
                                                return p;
                                            })});
    }
    std::vector<std::shared_ptr<FakeMediaController>> made;
    std::unique_ptr<ProviderContainer> c;
};

} // namespace

TEST_F(MediaOpenerTest, ACachedFileOpensLocallyAndAnotherThroughTheLoopbackServer) {
    repo->cached.insert("v1", "/cache/v1/clip.mp4");
    const MediaOpener open = c->read(mediaControllerOpener);
    runSync(open(fileItem("v1", "clip.mp4"), true));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->source, QUrl::fromLocalFile("/cache/v1/clip.mp4"));
    EXPECT_TRUE(made[0]->options.backgroundAudio);
    // A cached file must not start the loopback server at all.
    EXPECT_EQ(c->read(streamServerProvider)->startCount(), 0) << "no call to the stream server";

    // Not in repo->cached, so this one has to be streamed. The file id is part of the URL path.
    runSync(open(fileItem("s1", "song.mp3", std::nullopt, 4096), false));
    ASSERT_EQ(made.size(), 2u);
    const QUrl url = made[1]->source;
    EXPECT_EQ(url.scheme(), "http");
    EXPECT_EQ(url.host(), "127.0.0.1");
    EXPECT_TRUE(url.path().contains("/s1/")) << url.toString().toStdString();
    EXPECT_FALSE(made[1]->options.backgroundAudio);
}

TEST_F(MediaOpenerTest, ResumePositionsReadWhatTheStoreHolds) {
    // Positions are stored as whole milliseconds under resume_ plus the file id: 83000 is 1 minute
    // 23 seconds.
    prefs->values.insert("resume_f1", QVariant::fromValue<qlonglong>(83000));
    const auto opener = MemoryPreferenceStore::opener(prefs);
    EXPECT_EQ(runSync(ResumePositions::load(opener, "f1")), std::chrono::milliseconds(83000));
    EXPECT_EQ(runSync(ResumePositions::load(opener, "f2")), std::nullopt);
    // The value for f1 is still in the store, but the store no longer opens. The load then gives
    // no position, just as for an unknown file, instead of throwing.
    prefs->failOpen = true;
    EXPECT_EQ(runSync(ResumePositions::load(opener, "f1")), std::nullopt);
}
