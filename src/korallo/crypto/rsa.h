#pragma once

#include "korallo/crypto/bignum.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace korallo {

struct RSAPublicKey {
    BigNum n;
    BigNum e{65537};
};

// The last 8 bytes of SHA-1 over the TL bytes of n then e (minimal big-endian forms).
QByteArray rsaFingerprint(const RSAPublicKey& key);
// The fingerprint as the server names it: its 8 bytes read little-endian.
std::int64_t rsaFingerprintValue(const RSAPublicKey& key);

// The public keys of a PEM text, in order: PKCS#1 "RSA PUBLIC KEY" and
// SubjectPublicKeyInfo "PUBLIC KEY" blocks (RSA only). Text between blocks is
// ignored. A block that does not hold an RSA public key, or a text without
// any block, fails with FormatError.
std::vector<RSAPublicKey> readRsaPublicKeysPem(const QByteArray& pem);
// Exactly one key.
RSAPublicKey readRsaPublicKeyPem(const QByteArray& pem);

// Raw RSA (no padding) of a 255-byte block: exactly 256 big-endian bytes.
// Fails with ArgumentError "Block must be exactly 255 bytes".
QByteArray rsaEncrypt(const QByteArray& block, const RSAPublicKey& key);

} // namespace korallo
