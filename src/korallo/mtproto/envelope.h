#pragma once

#include "base/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>

#include <cstdint>
#include <optional>

namespace korallo {

class DecryptPool;

// One opened message.
struct MtpMessage {
    QByteArray body;
    std::int64_t msgId = 0;
    std::int32_t seqNo = 0; // 0 for a plaintext message
};

// Encrypted data above this size is decrypted on the worker pool.
inline constexpr qsizetype kInlineDecryptLimit = 131071;

// Plaintext packets (the handshake): auth key id 0, msg id, length, body.
QByteArray serializeUnencrypted(const QByteArray& body, std::int64_t msgId);
// The auth key id is not checked; a short packet fails with RangeError.
MtpMessage deserializeUnencrypted(const QByteArray& packet);
// At least 8 bytes, and a non-zero auth key id.
bool isPacketEncrypted(const QByteArray& packet);

// What a receive loop does with a packet. Once the connection has an auth
// key, a plaintext packet can only be forged, so it is dropped.
enum class IncomingPacket { Encrypted, Plaintext, Drop };
IncomingPacket classifyIncoming(const QByteArray& packet, bool haveAuthKey);

// Client-to-server packets: auth key id, msg key, encrypted data.
QByteArray serializeEncrypted(const QByteArray& authKey, const QByteArray& body, std::int64_t msgId,
                              std::int32_t seqNo, std::int64_t salt, std::int64_t sessionId,
                              kelpbox::Random& random = kelpbox::SecureRandom::instance());
// For a message whose msg id, seq no and length the caller already wrote.
QByteArray serializeEncryptedRaw(const QByteArray& authKey, const QByteArray& message, std::int64_t salt,
                                 std::int64_t sessionId, kelpbox::Random& random = kelpbox::SecureRandom::instance());

// Decrypts server-to-client data (x = 8): inline up to kInlineDecryptLimit
// bytes, else on `pool` (the shared pool when null).
[[nodiscard]] QCoro::Task<QByteArray> decryptMessageAsync(QByteArray data, QByteArray authKey, QByteArray msgKey,
                                            DecryptPool* pool = nullptr);

// Opens a server packet. Fails with StateError "Wrong encryption key",
// "Wrong message key" (compared in constant time), "Wrong session id" (when
// `sessionId` is given) or "Invalid MTProto message length/padding".
[[nodiscard]] QCoro::Task<MtpMessage> deserializeEncryptedAsync(QByteArray packet, QByteArray authKey,
                                                  std::optional<std::int64_t> sessionId = std::nullopt,
                                                  DecryptPool* pool = nullptr);
// The same, all on the calling thread.
MtpMessage deserializeEncrypted(const QByteArray& packet, const QByteArray& authKey,
                                std::optional<std::int64_t> sessionId = std::nullopt);
// The checks after decryption, on the plaintext; `hashed`, when given, is the
// message key the plaintext hashes to, made already.
MtpMessage openDecrypted(QByteArray plaintext, const QByteArray& authKey, const QByteArray& msgKey,
                         std::optional<std::int64_t> sessionId = std::nullopt, const QByteArray& hashed = {});

// msgs_ack with a Vector<long> of the ids.
QByteArray encodeMsgsAck(const QList<std::int64_t>& msgIds);
// msgs_state_info: the request's msg id and the info as TL bytes.
QByteArray encodeMsgsStateInfo(std::int64_t reqMsgId, const QByteArray& info);

} // namespace korallo
