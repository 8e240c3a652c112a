#pragma once

#include "base/clock.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace korallo {

// The client's half of the two-step password check (SRP-2048 over
// SHA256/SHA256/PBKDF2-HMAC-SHA512 with 100000 iterations, then SHA256).
struct SrpAnswer {
    QByteArray A;  // 256 bytes
    QByteArray M1; // 32 bytes
};

// None for an empty password (the caller then sends the empty check). Before
// answering it checks the server's values: p and g pass the handshake's DH
// checks, 1 < B < p and u != 0; a failure is an ArgumentError.
// `random` draws the secret exponent a (256 bytes).
std::optional<SrpAnswer> computeSrpCheck(int g, const QByteArray& p, const QString& password,
                                         const QByteArray& salt1, const QByteArray& salt2, const QByteArray& srpB,
                                         kelpbox::Random& random = kelpbox::SecureRandom::instance());

// PH2 of the password, the x of the exchange (also what a server derives its
// verifier v = g^x mod p from).
QByteArray srpPasswordHash(const QString& password, const QByteArray& salt1, const QByteArray& salt2);

} // namespace korallo
