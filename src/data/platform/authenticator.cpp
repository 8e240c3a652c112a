/*
 * Zeroes secrets before releasing them, and scripts an authenticator through its public fields.
 */
#include "data/platform/authenticator.h"

#include "base/errors.h"

#include <cstring>

namespace kelpbox {

void wipeSecret(QString& secret) {
    // On a shared buffer data() would detach first, so the zeroes would land in a fresh copy.
    if (secret.isDetached())
        explicit_bzero(secret.data(), std::size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}

void wipeSecret(QByteArray& secret) {
    if (secret.isDetached())
        explicit_bzero(secret.data(), std::size_t(secret.size()));
    secret.clear();
}

QCoro::Task<bool> FakeAuthenticator::isDeviceSupported() {
    if (failSupportQuery)
        throw StateError(QStringLiteral("Authentication service unavailable"));
    co_return supported;
}

QCoro::Task<bool> FakeAuthenticator::authenticate(QString reason) {
    // Recorded before the failure check, so attempts that throw are listed too.
    reasons.append(reason);
    if (failAuthentication)
        throw StateError(QStringLiteral("Authentication service unavailable"));
    co_return passes;
}

} // namespace kelpbox
