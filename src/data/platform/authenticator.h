#pragma once

// The operating system's own user authentication (fingerprint, face or PIN).

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace kelpbox {

class Authenticator {
public:
    virtual ~Authenticator() = default;
    // Whether the device can authenticate its user at all.
    virtual QCoro::Task<bool> isDeviceSupported() = 0;
    // Asks the user, showing `reason`; true only when the user passed.
    virtual QCoro::Task<bool> authenticate(QString reason) = 0;
};

// The platform's authentication. This build has no user-authentication
// service to call, so the device counts as unsupported and nothing passes.
class PlatformAuthenticator final : public Authenticator {
public:
    QCoro::Task<bool> isDeviceSupported() override;
    QCoro::Task<bool> authenticate(QString reason) override;
};

// Scripted answers, with the reasons it was asked with.
class FakeAuthenticator final : public Authenticator {
public:
    QCoro::Task<bool> isDeviceSupported() override;
    QCoro::Task<bool> authenticate(QString reason) override;

    bool supported = true;
    bool failSupportQuery = false;
    bool passes = true;
    bool failAuthentication = false;
    QStringList reasons;
};

} // namespace kelpbox
