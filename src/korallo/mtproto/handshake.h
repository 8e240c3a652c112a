#pragma once

#include "base/clock.h"
#include "korallo/mtproto/message_crypto.h"

#include <QByteArray>
#include <QCoroTask>

#include <cstdint>
#include <functional>

namespace korallo {

class TcpTransport;

struct AuthKeyResult {
    QByteArray authKey;           // 256 bytes
    std::int64_t serverSalt = 0;  // the first server salt
    std::int32_t serverTime = 0;  // the server's Unix time, seconds
};

// Sends one TL object in a plaintext packet and yields the body of the next
// plaintext packet read from the same connection.
using PlainSend = std::function<QCoro::Task<QByteArray>(QByteArray)>;

struct ServiceConfig;

// Creates a new auth key by the MTProto 2.0 key exchange, trusting the keys
// of `config` and drawing from its random source. Protocol violations and
// unusable server answers fail with StateError, failed DH checks with
// ArgumentError. The DC id is not used by the exchange itself.
[[nodiscard]] QCoro::Task<AuthKeyResult> performHandshake(const ServiceConfig& config, int dcId, PlainSend send);

// The temporary AES key and IV that protect the DH exchange.
AesKeyIv generateTempKeys(const QByteArray& newNonce, const QByteArray& serverNonce);
// SHA-1(data) || data || 0..15 random bytes, AES-256-IGE under the temporary keys.
QByteArray encryptHandshakeMessage(const QByteArray& data, const QByteArray& newNonce,
                                   const QByteArray& serverNonce,
                                   kelpbox::Random& random = kelpbox::SecureRandom::instance());
// The inverse: finds the data length by its SHA-1 among the 16 candidates.
// StateError "Could not trim handshake message: hashes incompatible".
QByteArray decryptHandshakeMessage(const QByteArray& encryptedAnswer, const QByteArray& newNonce,
                                   const QByteArray& serverNonce);
// new_nonce_hash1/2/3: bytes 4..19 of SHA-1(new nonce || number || first 8
// bytes of SHA-1(auth key)).
QByteArray newNonceHash(const QByteArray& newNonce, int number, const QByteArray& authKey);

// One plaintext round trip over a connected transport.
[[nodiscard]] QCoro::Task<QByteArray> exchangePlaintext(TcpTransport& transport, QByteArray body, std::int64_t msgId);

} // namespace korallo
