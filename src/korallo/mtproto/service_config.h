#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace korallo {

// One row of the data-centre table (not the TL type of the same name).
struct DcOption {
    int id = 0;
    QString ipv4;
    QString ipv6; // full eight-group form; kept, not used
    int port = 443;
};

// Where the service lives and how its servers prove themselves: the
// deployment's settings, kept here and nowhere else. Tests install their own
// (a loopback data centre and its test key) with ScopedServiceConfig.
struct ServiceConfig {
    // DC 1 to 5, in that order.
    QList<DcOption> dcTable;
    // 2048-bit moduli (big-endian) of the server RSA keys, in trial order;
    // the public exponent is always 65537.
    QList<QByteArray> rsaModuli;
    // Searched after the main keys; empty in production.
    QList<QByteArray> cdnRsaModuli;

    static ServiceConfig production();
};

// The settings in force (production unless a test replaced them). Read on
// the UI thread.
const ServiceConfig& serviceConfig();

// Replaces the settings for its lifetime and restores the previous ones after.
class ScopedServiceConfig {
public:
    explicit ScopedServiceConfig(ServiceConfig config);
    ~ScopedServiceConfig();
    ScopedServiceConfig(const ScopedServiceConfig&) = delete;
    ScopedServiceConfig& operator=(const ScopedServiceConfig&) = delete;

private:
    ServiceConfig previous_;
};

} // namespace korallo
