/*
 * Builds and opens MTProto packets, in the plaintext form the handshake uses and in the encrypted
 * form. Outgoing messages get their id, sequence number and length first, then salt and session
 * id, and are encrypted behind a 24-byte header. Incoming ones pass the key id check, are
 * decrypted inline or on the worker pool by size, and meet again in openDecrypted, which checks
 * the message key, session id and lengths in that order. No state is kept here between calls.
 */
#include "korallo/mtproto/envelope.h"

#include "base/errors.h"
#include "korallo/crypto/aes.h"
#include "korallo/crypto/hashes.h"
#include "korallo/mtproto/decrypt_pool.h"
#include "korallo/mtproto/message_crypto.h"
#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_encoder.h"

#include <QtEndian>

#include <cstring>

namespace korallo {

using kelpbox::StateError;

namespace {


// The msg key; the encrypted data is what follows it (from byte 24).
QByteArray checkKeyAndTakeMsgKey(const QByteArray& packet, const QByteArray& authKey) {
    // Bytes 0 to 7 are the key id, 8 to 23 the message key. A foreign key id is refused before any
    // decryption is spent on it.
    TlDecoder d(packet);
    const QByteArray keyId = d.readRawBytes(8);
    if (keyId != authKeyHash(authKey))
        throw StateError(QStringLiteral("Wrong encryption key"));
    return d.readRawBytes(16);
}

} // namespace

QByteArray serializeUnencrypted(const QByteArray& body, std::int64_t msgId) {
    TlEncoder e;
    // The zero stands where an encrypted packet has its key id; isPacketEncrypted tells the two
    // forms apart by it.
    e.writeInt64(0);
    e.writeInt64(msgId);
    e.writeUint32(std::uint32_t(body.size()));
    e.writeRaw(body);
    return e.toBytes();
}

MtpMessage deserializeUnencrypted(const QByteArray& packet) {
    TlDecoder d(packet);
    d.skipRaw(8);
    MtpMessage m;
    m.msgId = d.readInt64();
    const std::uint32_t length = d.readUint32();
    m.body = d.readRawBytes(qsizetype(length));
    return m;
}

bool isPacketEncrypted(const QByteArray& packet) {
    // The size test has to come first, since the read takes 8 bytes. A shorter packet counts as
    // unencrypted.
    return packet.size() >= 8 && qFromLittleEndian<std::int64_t>(packet.constData()) != 0;
}

IncomingPacket classifyIncoming(const QByteArray& packet, bool haveAuthKey) {
    // Without a key an encrypted packet cannot be opened, so it is dropped as well.
    if (isPacketEncrypted(packet))
        return haveAuthKey ? IncomingPacket::Encrypted : IncomingPacket::Drop;
    return haveAuthKey ? IncomingPacket::Drop : IncomingPacket::Plaintext;
}

QByteArray serializeEncrypted(const QByteArray& authKey, const QByteArray& body, std::int64_t msgId,
                              std::int32_t seqNo, std::int64_t salt, std::int64_t sessionId,
                              kelpbox::Random& random) {
    // These fields take 8 + 4 + 4 = 16 bytes. With the 16 of salt and session id, the body starts
    // at byte 32 of the plaintext.
    TlEncoder e;
    e.writeInt64(msgId);
    e.writeInt32(seqNo);
    e.writeUint32(std::uint32_t(body.size()));
    e.writeRaw(body);
    return serializeEncryptedRaw(authKey, e.toBytes(), salt, sessionId, random);
}

QByteArray serializeEncryptedRaw(const QByteArray& authKey, const QByteArray& message, std::int64_t salt,
                                 std::int64_t sessionId, kelpbox::Random& random) {
    char header[16];
    qToLittleEndian(salt, header);
    qToLittleEndian(sessionId, header + 8);
    // The packet is written in place: key id, msg key, then the encrypted data.
    QByteArray packet;
    // The offset 24 leaves room for key id (8) and message key (16). They are filled in afterwards
    // because the message key is only known once this call returns, and `packet` is empty until
    // then.
    const QByteArray msgKey =
        encryptMessageInto(QByteArrayView(header, 16), message, authKey, false, 24, packet, random);
    const QByteArray keyId = authKeyHash(authKey);
    std::memcpy(packet.data(), keyId.constData(), 8);
    std::memcpy(packet.data() + 8, msgKey.constData(), 16);
    return packet;
}

QCoro::Task<QByteArray> decryptMessageAsync(QByteArray data, QByteArray authKey, QByteArray msgKey,
                                            DecryptPool* pool) {
    const AesKeyIv k = aesKeys(msgKey, authKey, true);
    // 131071 bytes are still decrypted here, 131072 go to the pool.
    if (data.size() <= kInlineDecryptLimit)
        co_return aesIgeDecrypt(data, k.key, k.iv);
    DecryptPool& workers = pool ? *pool : DecryptPool::instance();
    co_return co_await workers.decrypt(std::move(data), k.key, k.iv);
}

QCoro::Task<MtpMessage> deserializeEncryptedAsync(QByteArray packet, QByteArray authKey,
                                                  std::optional<std::int64_t> sessionId, DecryptPool* pool) {
    const QByteArray msgKey = checkKeyAndTakeMsgKey(packet, authKey);
    // The limit applies to the encrypted data without its header, so the largest packet opened
    // inline has 131095 bytes.
    if (packet.size() - 24 <= kInlineDecryptLimit)
        co_return openDecrypted(decryptMessage(QByteArrayView(packet).sliced(24), authKey, msgKey), authKey, msgKey,
                                sessionId);
    // Dropping the header of an unshared array moves its start instead of copying the payload.
    packet.remove(0, 24);
    const AesKeyIv k = aesKeys(msgKey, authKey, true);
    DecryptPool& workers = pool ? *pool : DecryptPool::instance();
    // The worker hashes the plaintext too: a large message costs the UI thread neither pass.
    DecryptPool::Opened opened = co_await workers.decryptAndHash(std::move(packet), k.key, k.iv, authKey);
    // Passing the worker's hash on spares openDecrypted from hashing the plaintext again on this
    // thread.
    co_return openDecrypted(std::move(opened.plaintext), authKey, msgKey, sessionId, opened.messageKey);
}

MtpMessage deserializeEncrypted(const QByteArray& packet, const QByteArray& authKey,
                                std::optional<std::int64_t> sessionId) {
    const QByteArray msgKey = checkKeyAndTakeMsgKey(packet, authKey);
    return openDecrypted(decryptMessage(QByteArrayView(packet).sliced(24), authKey, msgKey), authKey, msgKey,
                         sessionId);
}

MtpMessage openDecrypted(QByteArray plaintext, const QByteArray& authKey, const QByteArray& msgKey,
                         std::optional<std::int64_t> sessionId, const QByteArray& hashed) {
    MtpMessage m;
    std::int64_t session = 0;
    qint64 length = 0;
    {
        // The decoder reads through a view of `plaintext`; its scope closes before the array is
        // moved from below. The fields it yields are unverified until the message key has been
        // compared.
        TlDecoder d(QByteArrayView{plaintext});
        d.readInt64(); // salt: the client tracks it from service messages
        session = d.readInt64();
        m.msgId = d.readInt64();
        m.seqNo = d.readInt32();
        // Kept in 64 signed bits, so that an oversized length makes the padding below negative
        // instead of wrapping round.
        length = d.readUint32();
    }
    if (!constantTimeEquals(hashed.isEmpty() ? messageKey(authKey, plaintext, true) : hashed, msgKey))
        throw StateError(QStringLiteral("Wrong message key"));
    if (sessionId && *sessionId != session)
        throw StateError(QStringLiteral("Wrong session id"));
    // 32 is the size of the header read above. For 144 bytes of plaintext, a length of 100 leaves
    // 12 bytes of padding and passes; 104 leaves 8 and fails.
    const qint64 padding = plaintext.size() - length - 32;
    if (length % 4 != 0 || padding < 12 || padding > 1024)
        throw StateError(QStringLiteral("Invalid MTProto message length/padding"));
    // Dropping the front of an unshared array moves its start; no bytes are copied.
    m.body = std::move(plaintext);
    m.body.remove(0, 32);
    // Cuts off the padding, which the check above has shown to be there.
    m.body.truncate(length);
    return m;
}

QByteArray encodeMsgsAck(const QList<std::int64_t>& msgIds) {
    TlEncoder e;
    e.writeUint32(tg::MsgsAckObj::kId);
    e.writeUint32(TlEncoder::kVectorId);
    // The element count precedes the ids; an empty list is written as a vector of count 0.
    e.writeInt32(std::int32_t(msgIds.size()));
    for (std::int64_t id : msgIds)
        e.writeInt64(id);
    return e.toBytes();
}

QByteArray encodeMsgsStateInfo(std::int64_t reqMsgId, const QByteArray& info) {
    TlEncoder e;
    e.writeUint32(tg::MsgsStateInfoObj::kId);
    e.writeInt64(reqMsgId);
    e.writeBytes(info);
    return e.toBytes();
}

} // namespace korallo
