/*
 * Plays one stored video for a QML panel. Once the object is complete and has a file id, open()
 * runs the whole start as a coroutine: find the file, pause the music, open and initialise a
 * controller, publish it, seek to the saved position and play. After that the controller's reports
 * drive onStatus(), which updates the properties and tells picture-in-picture when playing starts
 * or stops. Errors in opening and failures reported later both end in fail(), and both fail() and
 * the destructor let the player go through release().
 */
#include "features/player/video_playback.h"

#include "base/async.h"
#include "core/bridge/app_bridge.h"
#include "state/drive/derived_lists.h"
#include "state/media/media_opener.h"
#include "state/media/music_player.h"
#include "state/media/pip_video.h"
#include "state/platform/platform_providers.h"
#include "state/session/onboarding_provider.h"

#include <QLoggingCategory>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcVideo, "kelpbox.video")

namespace kelpbox {

namespace {
// A player that has not opened its video by then never will: its stream has stalled.
constexpr std::chrono::seconds kOpeningDeadline{60};

// The platform's answer does not matter: where it has no picture-in-picture it says no.
QCoro::Task<> tellPictureInPicture(std::shared_ptr<PictureInPicture> pip, bool playing) {
    co_await pip->setEnabled(playing, 0, 0);
}
} // namespace

VideoPlayback::VideoPlayback(QObject* parent) : QObject(parent) {}

VideoPlayback::~VideoPlayback() {
    release(); // the music is not resumed
}

// Subscriptions end first, so that withdrawing the controller or clearing its output can't call
// back into this object. Calling it again, or before a controller exists, does no harm.
void VideoPlayback::release() {
    changes_.cancel();
    pipActive_.cancel();
    if (container_ && controller_) {
        // The destructor comes through here, and an exception leaving a destructor would end the
        // program, so errors are only logged.
        try {
            container_->notifier(pipVideoProvider).withdraw(controller_);
            if (lastPlaying_)
                detach(tellPictureInPicture(container_->read(pictureInPictureProvider), false), "picture-in-picture off");
        } catch (...) {
            qCWarning(lcVideo).noquote() << "closing the video:" << kelpbox::errorText(std::current_exception());
        }
    }
    lastPlaying_ = false;
    // The output is cleared explicitly because the controller is a shared pointer and may outlive
    // this reference.
    if (controller_)
        controller_->setVideoOutput(nullptr);
    controller_.reset();
}

void VideoPlayback::setFileId(const QString& id) {
    if (id == fileId_)
        return;
    fileId_ = id;
    Q_EMIT fileIdChanged();
    // Before completion the id is only stored and componentComplete() opens it. `started_` is
    // never reset, so one object opens one video and a later id doesn't start another.
    if (complete_ && !started_)
        detach(open(), "opening a video");
}

void VideoPlayback::setVideoOutput(QObject* output) {
    if (output == videoOutput_)
        return;
    // Kept even without a controller; open() hands it over once there is one.
    videoOutput_ = output;
    if (controller_)
        controller_->setVideoOutput(output);
    Q_EMIT videoOutputChanged();
}

void VideoPlayback::componentComplete() {
    complete_ = true;
    App* app = App::instance(qmlEngine(this));
    container_ = app ? &app->container() : nullptr;
    if (!fileId_.isEmpty())
        detach(open(), "opening a video");
}

QCoro::Task<> VideoPlayback::open() {
    started_ = true;
    // The panel can be destroyed while the coroutine waits, so `self` is checked after each wait
    // before any member is touched. The container pointer is copied for the same reason.
    QPointer<VideoPlayback> self(this);
    ProviderContainer* c = container_;
    try {
        if (!c)
            throw StateError(QStringLiteral("Not connected"));
        const std::optional<FileItem> file = c->read(fileByIdProvider(fileId_));
        if (!file)
            throw StateError(QStringLiteral("File not found"));
        c->notifier(musicPlayerProvider).pause();
        const MediaOpener opener = c->read(mediaControllerOpener);
        MediaControllerPtr controller = co_await opener(*file, true);
        if (!self)
            co_return; // released with this frame
        // Stored before initialising, so that release() can reach a player which is still opening
        // or has timed out.
        controller_ = controller;
        if (videoOutput_)
            controller->setVideoOutput(videoOutput_);
        co_await withTimeout(controller->initialize(), kOpeningDeadline, *c->read(sleeperProvider),
                             QStringLiteral("The video did not open in time"));
        if (!self)
            co_return;
        c->notifier(pipVideoProvider).publish(controller);
        // The stage takes the frames while it is on; they come back here after.
        pipActive_ = c->read(pictureInPictureProvider)->active().listen([self](const bool& active) {
            if (self && !active && self->controller_)
                self->controller_->setVideoOutput(self->videoOutput_);
        });
        changes_ = controller->listen([self] {
            if (self)
                self->onStatus();
        });
        // Reports already arrive during this wait, but the phase is still "opening", so onStatus()
        // doesn't act on a failure yet.
        const auto resume = co_await ResumePositions::load(c->read(preferencesProvider), file->id);
        if (!self)
            co_return;
        if (resume && resume->count() > 0) {
            co_await controller->seekTo(*resume);
            if (!self)
                co_return;
        }
        controller->play();
        phase_ = QStringLiteral("playing");
        Q_EMIT phaseChanged();
        // Catches up on the current state; a failure reported before the phase became "playing" is
        // handled now.
        onStatus();
    } catch (...) {
        qCInfo(lcVideo).noquote() << "video failed:" << kelpbox::errorText(std::current_exception());
        if (self)
            self->fail();
    }
}

void VideoPlayback::fail() {
    // A player that failed to open may still be reading its stream.
    release();
    // Set before the signal, because `errorText` shares phaseChanged with `phase` and QML reads
    // both when it fires.
    errorText_ = kVideoCantPlay;
    phase_ = QStringLiteral("failed");
    Q_EMIT phaseChanged();
}

void VideoPlayback::onStatus() {
    if (!controller_)
        return;
    status_ = controller_->status();
    if (status_.failed && phase_ == QLatin1String("playing")) {
        // Not inside the player's own report: failing lets the player go.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Several failure reports can queue several calls; the first changes the phase and
                // the rest then do nothing.
                if (phase_ == QLatin1String("playing"))
                    fail();
            },
            Qt::QueuedConnection);
        return;
    }
    // Only a change is passed on, since a report may differ in position or buffering alone.
    if (status_.playing != lastPlaying_ && container_) {
        lastPlaying_ = status_.playing;
        detach(tellPictureInPicture(container_->read(pictureInPictureProvider), lastPlaying_), "picture-in-picture");
    }
    Q_EMIT statusChanged();
}

void VideoPlayback::play() {
    if (!controller_ || phase_ != QLatin1String("playing"))
        return;
    // A finished video starts over from the beginning. The seek is started first but not awaited.
    if (status_.completed)
        detach(controller_->seekTo(std::chrono::milliseconds(0)), "video restart");
    controller_->play();
}

void VideoPlayback::pause() {
    if (controller_)
        controller_->pause();
}

void VideoPlayback::togglePlay() {
    if (status_.playing)
        pause();
    else
        play();
}

// Targets before the start are clamped, so a jump back of 10 s from 0:04 lands at 0. Outside the
// "playing" phase the call is ignored.
void VideoPlayback::seek(qint64 ms) {
    if (controller_ && phase_ == QLatin1String("playing"))
        detach(controller_->seekTo(std::chrono::milliseconds(std::max<qint64>(0, ms))), "video seek");
}

void VideoPlayback::windowHidden() {
    if (!container_ || !controller_)
        return;
    if (container_->read(pictureInPictureProvider)->active().value())
        return;
    pause();
}

} // namespace kelpbox
