#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace korallo {

// AES-256 in the IGE mode MTProto uses. The 32-byte IV holds the ciphertext
// block before the first block, then the plaintext block before it.
// Both fail with ArgumentError on a length that is not a multiple of 16, a
// key that is not 32 bytes or an IV that is not 32 bytes (checked in that order).
QByteArray aesIgeEncrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv);
QByteArray aesIgeDecrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv);

// IGE encryption of front || head || tail written to `out`, so that callers
// need not join a large body with its small header and padding first. `front`
// and `head` hold whole blocks; the total is a multiple of 16. `out` must
// have room for the total. Key and IV are as for aesIgeEncrypt.
struct IgePieces {
    QByteArrayView front;
    QByteArrayView head;
    QByteArrayView tail;
};
void aesIgeEncryptInto(const IgePieces& plain, const QByteArray& key, const QByteArray& iv, char* out);
// Decryption of a view (a packet's tail, say) into a new array.
QByteArray aesIgeDecrypt(QByteArrayView data, const QByteArray& key, const QByteArray& iv);
// The same over the array's own bytes: an array nobody shares is decrypted
// where it lies, with no second buffer.
QByteArray aesIgeDecryptInPlace(QByteArray data, const QByteArray& key, const QByteArray& iv);

// AES-256-CTR: the 16-byte IV is the first counter block, incremented as one
// 128-bit big-endian number; the last block may be partial. Its own inverse.
QByteArray aesCtrDecrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv);

// AES-256-GCM of small records (the session file): nonce (12) || ciphertext
// || tag (16), the nonce drawn by the caller. Open fails with FormatError
// "Sealed data is damaged or the key is wrong" on any mismatch.
QByteArray aesGcmSeal(const QByteArray& plain, const QByteArray& key, const QByteArray& nonce);
QByteArray aesGcmOpen(const QByteArray& sealed, const QByteArray& key);

} // namespace korallo
