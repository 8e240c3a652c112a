/*
 * Keeps two separate flags, the lock switched on and the application locked now, which both begin
 * from the same start value. Switching on and unlocking go through one authentication helper that
 * turns an exception into a refusal. Locking consults the current switch, so a change made during
 * the run counts at the next lock.
 */
#include "state/settings/app_lock_providers.h"

#include "base/errors.h"
#include "state/platform/platform_providers.h"
#include "state/session/onboarding_provider.h"
#include "state/settings/preference_writes.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAppLock, "kelpbox.applock")

namespace kelpbox {

const Provider<bool> initialAppLockEnabledProvider("initialAppLockEnabledProvider", [](Ref) { return false; });

QCoro::Task<bool> authenticate(Ref ref, QString reason) {
    auto authenticator = ref.read(authenticatorProvider);
    try {
        co_return co_await authenticator->authenticate(reason);
    } catch (...) {
        qCInfo(lcAppLock).noquote() << "authentication failed:" << errorText(std::current_exception());
        co_return false;
    }
}

namespace {
QCoro::Task<bool> deviceSupported(std::shared_ptr<Authenticator> authenticator) {
    try {
        co_return co_await authenticator->isDeviceSupported();
    } catch (...) {
        co_return false; // a failed query counts as no
    }
}
} // namespace

bool AppLockEnabledNotifier::build(Ref ref) {
    return ref.read(initialAppLockEnabledProvider);
}

QCoro::Task<bool> AppLockEnabledNotifier::set(bool on) {
    // The notifier can go away while the device or the user is being asked, so this flag is tested
    // after each of those waits before the notifier is touched again.
    const auto alive = lifetime();
    Ref r = ref();
    if (on) {
        if (!co_await deviceSupported(r.read(authenticatorProvider)))
            co_return false;
        if (!*alive || !co_await authenticate(r, QStringLiteral("Confirm to turn on app lock")))
            co_return false;
        if (!*alive)
            co_return false;
    }
    // Published before the write, so the switch takes effect for this run even when storing it
    // fails.
    setState(on);
    co_await writePreference(r.read(preferencesProvider), kAppLockEnabledKey, on);
    co_return true;
}

const NotifierProvider<AppLockEnabledNotifier> appLockEnabledProvider("appLockEnabledProvider");

bool AppLockedNotifier::build(Ref ref) {
    return ref.read(initialAppLockEnabledProvider);
}

void AppLockedNotifier::lock() {
    if (ref().read(appLockEnabledProvider))
        setState(true);
}

QCoro::Task<bool> AppLockedNotifier::unlock() {
    const auto alive = lifetime();
    const bool passed = co_await authenticate(ref(), QStringLiteral("Unlock Kelpbox"));
    // A refusal or a failed prompt leaves the state as it was.
    if (!*alive || !passed)
        co_return false;
    setState(false);
    co_return true;
}

const NotifierProvider<AppLockedNotifier> appLockedProvider("appLockedProvider");

} // namespace kelpbox
