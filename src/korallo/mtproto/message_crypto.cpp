/*
 * Derives per-message AES keys from the auth key and a message key, and encrypts or decrypts with
 * them. Encryption pads first, hashes the padded text into the message key, then derives the AES
 * key and IV from that hash, so this order is fixed. Both sides must use the same direction flag.
 */
#include "korallo/mtproto/message_crypto.h"

#include "base/errors.h"
#include "korallo/crypto/aes.h"
#include "korallo/crypto/hashes.h"

namespace korallo {

namespace {

// Checks the bounds first because QByteArray::sliced must not be called out of range. The furthest
// read is messageKey's with decode set: 88 + 8 + 32 = 128 bytes.
QByteArray slice(const QByteArray& key, qsizetype from, qsizetype length) {
    if (from + length > key.size())
        throw kelpbox::RangeError(
            QStringLiteral("Auth key too short: needs %1 bytes, has %2").arg(from + length).arg(key.size()));
    return key.sliced(from, length);
}

int offset(bool decode) { return decode ? 8 : 0; }

} // namespace

QByteArray messageKey(const QByteArray& authKey, const QByteArray& plaintext, bool decode) {
    return sha256({slice(authKey, 88 + offset(decode), 32), plaintext}).sliced(8, 16);
}

AesKeyIv aesKeys(const QByteArray& msgKey, const QByteArray& authKey, bool decode) {
    const int x = offset(decode);
    const QByteArray a = sha256({msgKey, slice(authKey, x, 36)});
    const QByteArray b = sha256({slice(authKey, 40 + x, 36), msgKey});
    AesKeyIv out;
    // Both results interleave the two hashes and come to 8 + 16 + 8 = 32 bytes, as AES-256-IGE
    // needs.
    out.key = a.first(8) + b.sliced(8, 16) + a.sliced(24, 8);
    out.iv = b.first(8) + a.sliced(8, 16) + b.sliced(24, 8);
    return out;
}

QByteArray authKeyHash(const QByteArray& authKey) { return sha1(authKey).sliced(12, 8); }

QByteArray encryptMessageInto(QByteArrayView front, QByteArrayView body, const QByteArray& authKey, bool decode,
                              qsizetype reserve, QByteArray& out, kelpbox::Random& random) {
    const qsizetype length = front.size() + body.size();
    // A length of 20 gets 16 + 12 = 28 bytes, 48 in all; the outer % 16 keeps a length of 32 at 16
    // bytes instead of 32.
    const qsizetype padding = 16 + (16 - length % 16) % 16;
    // The body's last partial block and the padding, joined in a small buffer.
    const qsizetype whole = body.size() - body.size() % 16;
    QByteArray tail;
    tail.reserve(body.size() - whole + padding);
    tail.append(body.sliced(whole));
    tail.append(random.bytes(int(padding)));

    // Hashing the pieces in order equals messageKey over the joined text. fromRawData only borrows
    // the body's memory, which must stay alive during the call.
    const QByteArray msgKey = sha256({slice(authKey, 88 + offset(decode), 32), front.toByteArray(),
                                      QByteArray::fromRawData(body.data(), whole), tail})
                                  .sliced(8, 16);
    const AesKeyIv k = aesKeys(msgKey, authKey, decode);
    // The resize may move the buffer, so front and body must not point into `out`.
    out.resize(reserve + length + padding);
    aesIgeEncryptInto({front, body.first(whole), tail}, k.key, k.iv, out.data() + reserve);
    return msgKey;
}

EncryptedMessage encryptMessage(const QByteArray& plaintext, const QByteArray& authKey, bool decode,
                                kelpbox::Random& random) {
    EncryptedMessage out;
    out.msgKey = encryptMessageInto({}, plaintext, authKey, decode, 0, out.data, random);
    return out;
}

// The default direction is the opposite of encryptMessage's: data encrypted with its default needs
// an explicit false here.
QByteArray decryptMessage(QByteArrayView data, const QByteArray& authKey, const QByteArray& msgKey, bool decode) {
    const AesKeyIv k = aesKeys(msgKey, authKey, decode);
    return aesIgeDecrypt(data, k.key, k.iv);
}

} // namespace korallo
