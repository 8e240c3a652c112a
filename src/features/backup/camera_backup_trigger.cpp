/*
 * An item of zero size that turns three events into calls of run: a resumed lifecycle event, a
 * session being set and the first swapped frame. componentComplete finds the container and starts
 * both listeners, and nothing runs before that. The frame connection also needs a window, so
 * itemChange tries again whenever the scene changes.
 */
#include "features/backup/camera_backup_trigger.h"

#include "features/files/browser_state.h"
#include "state/settings/app_lifecycle.h"
#include "state/session/telegram_providers.h"
#include "state/settings/camera_backup.h"

#include <QQuickWindow>

namespace kelpbox {

CameraBackupTrigger::CameraBackupTrigger(QQuickItem* parent) : QQuickItem(parent) {
    setSize({0, 0});
}

CameraBackupTrigger::~CameraBackupTrigger() {
    QObject::disconnect(frame_);
    lifecycle_.cancel();
    session_.cancel();
}

void CameraBackupTrigger::componentComplete() {
    QQuickItem::componentComplete();
    container_ = containerOf(this);
    if (!container_)
        return;
    lifecycle_ = container_->read(appLifecycleProvider)->listen([this](const LifecycleEvent& event) {
        if (event == LifecycleEvent::resumed)
            run();
    });
    session_ = container_->listen(telegramSessionProvider,
                                  [this](const OptionalSession&, const OptionalSession& next) {
                                      // A sign-out arrives here too, with an empty next, and
                                      // starts nothing.
                                      if (next)
                                          run();
                                  });
    waitForFirstFrame();
}

void CameraBackupTrigger::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange)
        waitForFirstFrame();
}

void CameraBackupTrigger::waitForFirstFrame() {
    // Dropping the old connection first keeps a move to another window from leaving two behind.
    QObject::disconnect(frame_);
    if (firstFrameSeen_ || !container_ || !window())
        return;
    // The frame may be drawn on the render thread: the run starts on this one.
    frame_ = connect(window(), &QQuickWindow::frameSwapped, this, [this] {
        QObject::disconnect(frame_);
        // With a queued connection a second call can already be waiting when the first one
        // disconnects, so the flag turns it away.
        if (firstFrameSeen_)
            return;
        firstFrameSeen_ = true;
        run();
    }, Qt::QueuedConnection);
}

void CameraBackupTrigger::run() {
    if (!container_)
        return;
    // runNow joins a run in progress; its failure ends here.
    SharedFuture<> running = container_->notifier(cameraBackupProvider).runNow();
    // The future is a parameter, not a capture: the coroutine frame keeps parameters, while the
    // lambda object is gone at the end of this statement.
    detach([](SharedFuture<> f) -> QCoro::Task<> { co_await f; }(std::move(running)), "camera backup run");
}

} // namespace kelpbox
