#pragma once

// The app lock: whether it is switched on (stored) and whether the
// application is locked now (never stored). The application starts locked
// exactly when the lock is on.

#include "base/observable.h"

#include "providers/provider_container.h"

#include <QCoroTask>

namespace kelpbox {

inline const QString kAppLockEnabledKey = QStringLiteral("app_lock_enabled");

// Start value: whether the app lock is on; start-up overrides it with the stored flag.
extern const Provider<bool> initialAppLockEnabledProvider;

class AppLockEnabledNotifier : public Notifier<bool> {
public:
    bool build(Ref ref) override;
    // True when applied. Turning on needs a device that can authenticate its
    // user and the user's confirmation; turning off needs neither.
    QCoro::Task<bool> set(bool on);
};
extern const NotifierProvider<AppLockEnabledNotifier> appLockEnabledProvider;

class AppLockedNotifier : public Notifier<bool> {
public:
    bool build(Ref ref) override;
    // Locks, but only while the app lock is on.
    void lock();
    // Asks the user to authenticate; stays locked unless that succeeds.
    QCoro::Task<bool> unlock();
};
extern const NotifierProvider<AppLockedNotifier> appLockedProvider;

// The operating system's user authentication; any failure of the platform gives false.
QCoro::Task<bool> authenticate(Ref ref, QString reason);

} // namespace kelpbox
