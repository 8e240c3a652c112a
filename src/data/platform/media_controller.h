#pragma once

// One media player for one source: a local file or a loopback address. The
// caller initialises it, plays it and drops it; dropping stops playback.

#include "base/async.h"
#include "base/observable.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace kelpbox {

struct MediaStatus {
    bool playing = false;
    bool buffering = false;
    bool completed = false; // the end of the media was reached
    std::chrono::milliseconds position{0};
    std::chrono::milliseconds duration{0};
    bool failed = false; // the player gave up on the media after it opened

    bool operator==(const MediaStatus&) const = default;
};

struct MediaOptions {
    // When false the player pauses itself while the application is in the background.
    bool backgroundAudio = false;
};

class MediaController {
public:
    virtual ~MediaController() = default;
    // Opens the source; fails when it cannot be played.
    virtual QCoro::Task<> initialize() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual QCoro::Task<> seekTo(std::chrono::milliseconds position) = 0;
    virtual MediaStatus status() const = 0;
    // `onChange` after each change of the status until the subscription goes.
    [[nodiscard]] virtual Subscription listen(std::function<void()> onChange) = 0;
    // Where a video's frames are drawn: a VideoOutput item or a QVideoSink; null for none.
    virtual void setVideoOutput(QObject* output) = 0;
};

using MediaControllerPtr = std::shared_ptr<MediaController>;
using MediaControllerFactory = std::function<MediaControllerPtr(const QUrl& source, MediaOptions options)>;

// QtMultimedia: a QMediaPlayer with its own audio output.
class QtMediaController final : public MediaController {
public:
    QtMediaController(const QUrl& source, MediaOptions options);
    ~QtMediaController() override;

    QCoro::Task<> initialize() override;
    void play() override;
    void pause() override;
    QCoro::Task<> seekTo(std::chrono::milliseconds position) override;
    MediaStatus status() const override;
    Subscription listen(std::function<void()> onChange) override;
    void setVideoOutput(QObject* output) override;

    static MediaControllerFactory factory();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A player whose reports a test makes, with a log of what it was asked.
class FakeMediaController final : public MediaController {
public:
    explicit FakeMediaController(QUrl source, MediaOptions options = {}) : source(std::move(source)), options(options) {}

    QCoro::Task<> initialize() override;
    void play() override;
    void pause() override;
    QCoro::Task<> seekTo(std::chrono::milliseconds position) override;
    MediaStatus status() const override { return current; }
    Subscription listen(std::function<void()> onChange) override { return changes_.listen(std::move(onChange)); }
    void setVideoOutput(QObject* output) override { videoOutput = output; }

    // Publishes a new status to the listeners.
    void report(MediaStatus next);
    int listenerCount() const { return changes_.listenerCount(); }

    QUrl source;
    MediaOptions options;
    MediaStatus current;
    bool failInitialize = false;
    // When set, initialize waits for it.
    std::optional<SharedFuture<>> initializeGate;
    int initializeCalls = 0;
    int playCalls = 0;
    int pauseCalls = 0;
    std::vector<std::chrono::milliseconds> seeks;
    QObject* videoOutput = nullptr;

private:
    EventSource<> changes_;
};

} // namespace kelpbox
