/*
 * Tells QML whether a video is published for picture-in-picture and routes its frames to an
 * output.
 */
#include "features/player/pip_video_watch.h"

#include "core/bridge/app_bridge.h"
#include "state/media/pip_video.h"

#include <QQmlEngine>

namespace kelpbox {

PipVideoWatch::PipVideoWatch(QObject* parent) : QObject(parent) {}

PipVideoWatch::~PipVideoWatch() { subscription_.cancel(); }

void PipVideoWatch::componentComplete() {
    App* app = App::instance(qmlEngine(this));
    container_ = app ? &app->container() : nullptr;
    if (!container_)
        return;
    auto refresh = [this] {
        const bool now = container_->read(pipVideoProvider) != nullptr;
        if (now != present_) {
            present_ = now;
            Q_EMIT presentChanged();
        }
    };
    subscription_ = container_->observe(pipVideoProvider, refresh);
    // Picks up a video published before this object began to observe.
    refresh();
}

void PipVideoWatch::attach(QObject* output) {
    if (!container_)
        return;
    // The output is not remembered, so a video published later needs another attach().
    if (MediaControllerPtr video = container_->read(pipVideoProvider))
        video->setVideoOutput(output);
}

} // namespace kelpbox
