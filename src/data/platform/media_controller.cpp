/*
 * Plays one source through QMediaPlayer and folds the player's separate signals into a single
 * change notice, after which a listener reads a fresh snapshot with status(). The snapshot is
 * computed from the player at each call, so there is no second copy of its state to keep in step.
 * The fake instead stores its status in a field and publishes it through the same kind of event
 * source.
 */
#include "data/platform/media_controller.h"

#include "base/errors.h"

#include <QAudioOutput>
#include <QCoroSignal>
#include <QGuiApplication>
#include <QMediaPlayer>

namespace kelpbox {

struct QtMediaController::Impl {
    QMediaPlayer player;
    QAudioOutput output;
    EventSource<> changes;
    QMetaObject::Connection appState;
};

QtMediaController::QtMediaController(const QUrl& source, MediaOptions options) : impl_(std::make_unique<Impl>()) {
    auto* d = impl_.get();
    // Without an audio output the player cannot run at all.
    d->player.setAudioOutput(&d->output);
    d->player.setSource(source);
    // The lambda holds the bare Impl pointer, which stays valid when the unique_ptr moves. The
    // player is the context of each connection, so they end with it.
    auto notify = [d] { d->changes.notify(); };
    QObject::connect(&d->player, &QMediaPlayer::playbackStateChanged, &d->player, notify);
    QObject::connect(&d->player, &QMediaPlayer::mediaStatusChanged, &d->player, notify);
    QObject::connect(&d->player, &QMediaPlayer::positionChanged, &d->player, notify);
    QObject::connect(&d->player, &QMediaPlayer::durationChanged, &d->player, notify);
    QObject::connect(&d->player, &QMediaPlayer::errorOccurred, &d->player, notify);
    if (!options.backgroundAudio) {
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            d->appState = QObject::connect(app, &QGuiApplication::applicationStateChanged, &d->player,
                                           [d](Qt::ApplicationState state) {
                                               // Inactive counts as well as hidden or suspended, so
                                               // losing the focus is enough to pause. Nothing here
                                               // resumes playback on return.
                                               if (state != Qt::ApplicationActive)
                                                   d->player.pause();
                                           });
    }
}

// Listeners are dropped before stop(), because stopping a playing player emits a state change that
// would otherwise call them in the middle of destruction. With background audio appState was never
// set, and disconnecting an empty connection does nothing.
QtMediaController::~QtMediaController() {
    QObject::disconnect(impl_->appState);
    impl_->changes.clear();
    impl_->player.stop();
}

// Looks at the current status before each wait, so media that has already loaded returns at once
// instead of waiting for a signal that has passed. Each status change runs the checks again.
QCoro::Task<> QtMediaController::initialize() {
    auto* d = impl_.get();
    for (;;) {
        switch (d->player.mediaStatus()) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferingMedia:
        case QMediaPlayer::BufferedMedia:
        case QMediaPlayer::EndOfMedia:
            co_return;
        case QMediaPlayer::InvalidMedia:
            throw StateError(QStringLiteral("The media can't be played: %1").arg(d->player.errorString()));
        case QMediaPlayer::NoMedia:
            if (d->player.source().isEmpty())
                throw StateError(QStringLiteral("No media to play"));
            break;
        default:
            break;
        }
        // Reached while the status is still undecided. An error already set may bring no further
        // status change, so it must be thrown before the wait.
        if (d->player.error() != QMediaPlayer::NoError)
            throw StateError(QStringLiteral("The media can't be played: %1").arg(d->player.errorString()));
        co_await qCoro(&d->player, &QMediaPlayer::mediaStatusChanged);
    }
}

void QtMediaController::play() { impl_->player.play(); }

void QtMediaController::pause() { impl_->player.pause(); }

// Finishes once the player has the request, not when playback has reached the position.
QCoro::Task<> QtMediaController::seekTo(std::chrono::milliseconds position) {
    impl_->player.setPosition(position.count());
    co_return;
}

MediaStatus QtMediaController::status() const {
    const QMediaPlayer& p = impl_->player;
    const auto media = p.mediaStatus();
    MediaStatus s;
    s.playing = p.playbackState() == QMediaPlayer::PlayingState;
    // BufferingMedia counts as opened in initialize() and still shows as buffering here.
    s.buffering = media == QMediaPlayer::LoadingMedia || media == QMediaPlayer::BufferingMedia ||
                  media == QMediaPlayer::StalledMedia;
    s.completed = media == QMediaPlayer::EndOfMedia;
    s.failed = media == QMediaPlayer::InvalidMedia || p.error() != QMediaPlayer::NoError;
    s.position = std::chrono::milliseconds(p.position());
    // A negative duration is raised to zero: -1 gives 0 ms.
    s.duration = std::chrono::milliseconds(std::max<qint64>(p.duration(), 0));
    return s;
}

Subscription QtMediaController::listen(std::function<void()> onChange) {
    return impl_->changes.listen(std::move(onChange));
}

void QtMediaController::setVideoOutput(QObject* output) {
    impl_->player.setVideoOutput(output);
}

MediaControllerFactory QtMediaController::factory() {
    return [](const QUrl& source, MediaOptions options) -> MediaControllerPtr {
        return std::make_shared<QtMediaController>(source, options);
    };
}

// --- FakeMediaController

QCoro::Task<> FakeMediaController::initialize() {
    // Counted before the gate, so a test can see the call while it is still held. The failure flag
    // is read after the gate and can be set during the wait.
    ++initializeCalls;
    if (initializeGate)
        co_await *initializeGate;
    if (failInitialize)
        throw StateError(QStringLiteral("The media can't be played"));
}

void FakeMediaController::play() {
    ++playCalls;
    // Starts from the current status, so position, completed and failed carry over; seekTo() is
    // what clears completed.
    MediaStatus next = current;
    next.playing = true;
    next.buffering = false;
    report(next);
}

void FakeMediaController::pause() {
    ++pauseCalls;
    MediaStatus next = current;
    next.playing = false;
    report(next);
}

QCoro::Task<> FakeMediaController::seekTo(std::chrono::milliseconds position) {
    seeks.push_back(position);
    MediaStatus next = current;
    next.position = position;
    next.completed = false;
    report(next);
    co_return;
}

void FakeMediaController::report(MediaStatus next) {
    // Stored before the notice, so a listener that calls status() sees the new value. An unchanged
    // status is announced too.
    current = next;
    changes_.notify();
}

} // namespace kelpbox
