#pragma once

// The app lock as QML sees it: whether it is on, whether the application is
// locked now, and, for the gate that guards the pages, the lock that comes
// after more than 30 seconds in the background.

#include "base/observable.h"

#include "features/settings/bound_state.h"
#include "state/settings/app_lifecycle.h"

#include <QCoroQmlTask>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace kelpbox {

class AppLockState : public BoundState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    // Set on the gate's instance only: it follows the application's lifecycle.
    Q_PROPERTY(bool guard READ guard WRITE setGuard NOTIFY guardChanged)
    // The lock screen: while locked, keys reach nothing outside it.
    Q_PROPERTY(QQuickItem* screen MEMBER screen_)
    // The system's authentication dialog, which takes keys over the lock screen.
    Q_PROPERTY(QQuickItem* dialog MEMBER dialog_)

public:
    static constexpr std::chrono::seconds kBackgroundGrace{30};

    using BoundState::BoundState;
    ~AppLockState() override;
    bool enabled() const { return enabled_; }
    bool locked() const { return locked_; }
    bool guard() const { return guard_; }
    void setGuard(bool guard);

    // Asks the user to authenticate; a failure or a refusal stays locked, silently.
    Q_INVOKABLE void unlock();
    // The prompt of a start in the locked state: once, after the first frame.
    Q_INVOKABLE void promptAtStart();
    // Resolves to {ok, value}: whether the switch was applied.
    Q_INVOKABLE QCoro::QmlTask setEnabled(bool on);

signals:
    void guardChanged();

protected:
    void bind() override;
    void refresh() override;
    // While locked, no shortcut fires and every key goes to the lock screen.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void filterShortcuts(bool on);

    void onLifecycle(LifecycleEvent event);

    bool enabled_ = false;
    bool locked_ = false;
    bool guard_ = false;
    bool startPrompted_ = false;
    bool filtering_ = false;
    QPointer<QQuickItem> screen_;
    QPointer<QQuickItem> dialog_;
    // When the application went to the background, on both clocks: the
    // monotonic one cannot be set back, the wall clock also counts a sleep.
    std::optional<std::chrono::microseconds> pausedMonotonic_;
    std::optional<std::chrono::microseconds> pausedWall_;
    Subscription lifecycle_;
};

} // namespace kelpbox
