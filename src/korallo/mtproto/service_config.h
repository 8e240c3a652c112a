#pragma once

#include "base/clock.h"
#include "korallo/crypto/rsa.h"

#include <QList>
#include <QString>

#include <vector>

namespace korallo {

// One row of the data-centre table (not the TL type of the same name).
struct DcOption {
    int id = 0;
    QString ipv4;
    QString ipv6; // full eight-group form; kept, not used
    int port = 443;
};

// Everything korallo takes from its surroundings: where the service lives,
// how its servers prove themselves, and the randomness and time it runs on.
// Passed in by whoever builds a handshake, a transport or a client; tests
// give their own (a loopback data centre, its test key, a virtual clock).
// The seams are not owned and must outlive everything built with them.
struct ServiceConfig {
    // DC 1 to 5, in that order.
    QList<DcOption> dcTable;
    // The server keys in trial order.
    std::vector<RSAPublicKey> rsaKeys;
    // Searched after the main keys; empty in production.
    std::vector<RSAPublicKey> cdnRsaKeys;

    // Seals the session file (32 bytes), held by the owner in the system's
    // protected key storage; empty: auth keys are left out of the file.
    QByteArray sessionFileKey;

    kelpbox::Random* random = &kelpbox::SecureRandom::instance();
    kelpbox::Clock* clock = &kelpbox::SystemClock::instance();
    kelpbox::Sleeper* sleeper = &kelpbox::SystemClock::instance();

    // The deployment's table and keys, the system clock, the OS's random source.
    static ServiceConfig production();

    // The main keys, then the CDN keys.
    std::vector<RSAPublicKey> allRsaKeys() const;
};

} // namespace korallo
