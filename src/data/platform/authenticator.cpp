#include "data/platform/authenticator.h"

#include "base/errors.h"

namespace kelpbox {

QCoro::Task<bool> PlatformAuthenticator::isDeviceSupported() {
    co_return false;
}

QCoro::Task<bool> PlatformAuthenticator::authenticate(QString) {
    co_return false;
}

QCoro::Task<bool> FakeAuthenticator::isDeviceSupported() {
    if (failSupportQuery)
        throw StateError(QStringLiteral("Authentication service unavailable"));
    co_return supported;
}

QCoro::Task<bool> FakeAuthenticator::authenticate(QString reason) {
    reasons.append(reason);
    if (failAuthentication)
        throw StateError(QStringLiteral("Authentication service unavailable"));
    co_return passes;
}

} // namespace kelpbox
