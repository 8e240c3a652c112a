/*
 * Gives QML the lock switch and the locked state, and asks for authentication while the
 * application is locked. bind() subscribes to the two providers and refresh() copies their values
 * into the members QML reads. With guard_ set, an instance also follows the application's
 * lifecycle and filters keys for the whole application. bind() reads guard_ to decide on the
 * lifecycle part, so the guard has to be set before it runs.
 */
#include "features/lock/app_lock_state.h"

#include "base/async.h"
#include "base/errors.h"
#include "core/bridge/qml_task.h"
#include "state/platform/platform_providers.h"
#include "state/settings/app_lock_providers.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace kelpbox {

namespace {
// Takes the container, not the AppLockState, so the coroutine touches no member of an object that
// may be gone when it resumes.
QCoro::Task<> unlockIn(ProviderContainer* c) {
    co_await c->notifier(appLockedProvider).unlock();
}
} // namespace

AppLockState::~AppLockState() {
    filterShortcuts(false);
}

void AppLockState::setGuard(bool guard) {
    if (guard == guard_)
        return;
    guard_ = guard;
    Q_EMIT guardChanged();
}

void AppLockState::bind() {
    watch(appLockEnabledProvider);
    watch(appLockedProvider);
    // A start unlocked has nothing to prompt for: a later lock prompts by itself.
    if (!container()->read(appLockedProvider))
        startPrompted_ = true;
    if (guard_)
        lifecycle_ = container()->read(appLifecycleProvider)->listen([this](const LifecycleEvent& e) { onLifecycle(e); });
}

void AppLockState::refresh() {
    enabled_ = container()->read(appLockEnabledProvider);
    locked_ = container()->read(appLockedProvider);
    if (guard_)
        filterShortcuts(locked_);
}

void AppLockState::filterShortcuts(bool on) {
    // Repeated calls with the same value do nothing, so refresh() need not track changes. The
    // application object may already be gone when the destructor calls this.
    if (on == filtering_ || !QCoreApplication::instance())
        return;
    filtering_ = on;
    if (on)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
}

bool AppLockState::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // An accepted override means "deliver as a key press", which the lock screen swallows.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        // A window is no QQuickItem, so its key passes here and is judged when the window sends it
        // on to the focused item. If both areas are unset or destroyed, keys to items are
        // swallowed.
        auto* item = qobject_cast<QQuickItem*>(watched);
        const auto within = [item](QQuickItem* area) { return area && (item == area || area->isAncestorOf(item)); };
        if (item && !within(screen_) && !within(dialog_))
            return true;
    }
    return BoundState::eventFilter(watched, event);
}

void AppLockState::unlock() {
    if (container())
        detach(unlockIn(container()), "app unlock");
}

void AppLockState::promptAtStart() {
    if (startPrompted_ || !container())
        return;
    startPrompted_ = true;
    if (container()->read(appLockedProvider))
        unlock();
}

void AppLockState::onLifecycle(LifecycleEvent event) {
    const Clock* clock = container()->read(clockProvider);
    const auto wall = clock->now().time_since_epoch();
    if (event == LifecycleEvent::paused) {
        pausedMonotonic_ = clock->monotonic();
        pausedWall_ = wall;
        return;
    }
    if (!pausedMonotonic_)
        return;
    // The longer span counts: 5 s monotonic and 600 s on the wall clock after a sleep make 600 s,
    // which locks. A wall clock set back gives a small or negative span, so the monotonic one
    // decides. Exactly 30 s does not lock.
    const auto away = std::max(clock->monotonic() - *pausedMonotonic_, wall - *pausedWall_);
    pausedMonotonic_.reset();
    pausedWall_.reset();
    if (away <= kBackgroundGrace)
        return;
    container()->notifier(appLockedProvider).lock();
    if (container()->read(appLockedProvider))
        unlock();
}

QCoro::QmlTask AppLockState::setEnabled(bool on) {
    // Without a container QML still gets a task to wait on, resolved with false.
    if (!container())
        return settled<bool>([]() -> QCoro::Task<bool> { co_return false; }(), [](const bool& v) { return QVariant(v); });
    return settled<bool>(container()->notifier(appLockEnabledProvider).set(on),
                         [](const bool& applied) { return QVariant(applied); });
}

} // namespace kelpbox
