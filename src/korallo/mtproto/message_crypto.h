#pragma once

#include "base/clock.h"

#include <QByteArray>
#include <QByteArrayView>

namespace korallo {

// MTProto 2.0 message keys. `decode` false (x = 0) is the client-to-server
// direction, true (x = 8) the server-to-client one.

struct AesKeyIv {
    QByteArray key; // 32 bytes
    QByteArray iv;  // 32 bytes
};

struct EncryptedMessage {
    QByteArray data;   // AES-256-IGE of the padded plaintext
    QByteArray msgKey; // 16 bytes
};

// Bytes 8..23 of SHA-256(auth key[88+x .. 120+x) || padded plaintext).
QByteArray messageKey(const QByteArray& authKey, const QByteArray& plaintext, bool decode = false);
AesKeyIv aesKeys(const QByteArray& msgKey, const QByteArray& authKey, bool decode = false);
// The auth key id: the last 8 bytes of SHA-1 of the key.
QByteArray authKeyHash(const QByteArray& authKey);

// Pads with 16 to 31 random bytes up to a multiple of 16 and encrypts. A key
// too short for the derivation fails with RangeError.
EncryptedMessage encryptMessage(const QByteArray& plaintext, const QByteArray& authKey, bool decode = false,
                                kelpbox::Random& random = kelpbox::SecureRandom::instance());
// encryptMessage of front || body (front: whole 16-byte blocks) without
// joining them: `out` becomes `reserve` bytes for the caller's own use (left
// uninitialised) followed by the encrypted data. Returns the msg key.
QByteArray encryptMessageInto(QByteArrayView front, QByteArrayView body, const QByteArray& authKey, bool decode,
                              qsizetype reserve, QByteArray& out,
                              kelpbox::Random& random = kelpbox::SecureRandom::instance());
// The inverse for the other direction's reader (checks nothing).
QByteArray decryptMessage(QByteArrayView data, const QByteArray& authKey, const QByteArray& msgKey,
                          bool decode = true);

} // namespace korallo
