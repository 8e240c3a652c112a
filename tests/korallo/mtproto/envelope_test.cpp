/*
 * Wraps and opens MTProto packets in both directions, encrypted and plaintext, and checks which
 * ones are refused and with what error. An encrypted packet is an 8-byte key id, a 16-byte message
 * key and AES-IGE data that begins with a 32-byte header. The two directions derive their keys
 * differently, so serverPacket builds by hand what a server would send, while serializeEncrypted
 * makes the client's packets. Larger packets can be handed to a DecryptPool, which must not change
 * the result.
 */
#include "korallo/crypto/aes.h"
#include "korallo/crypto/hashes.h"
#include "korallo/mtproto/decrypt_pool.h"
#include "korallo/mtproto/envelope.h"
#include "korallo/mtproto/message_crypto.h"
#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_encoder.h"

#include "korallo/test_helpers.h"
#include "support/run_sync.h"

namespace korallo {
namespace {

using kelpbox::testing::runSync;
using testing::expectError;
using testing::hex;
using testing::pattern;

const QByteArray kAuthKey = pattern(256, 37, 11);

// A server packet (x = 8) built field by field, so each check can be hit alone.
QByteArray serverPacket(const QByteArray& body, int paddingBytes, std::int64_t sessionId = 42,
                        std::optional<std::uint32_t> declaredLength = {}) {
    // The header takes 8 + 8 + 8 + 4 + 4 = 32 bytes. Header, body and padding together must be a
    // multiple of 16 for the encryption: a body of 20 with padding 12 gives 64.
    TlEncoder e;
    e.writeInt64(7);          // salt
    e.writeInt64(sessionId);
    e.writeInt64(0x6500000000000001);
    e.writeInt32(3);
    // A false length changes only this field, not the bytes that follow.
    e.writeUint32(declaredLength.value_or(std::uint32_t(body.size())));
    e.writeRaw(body);
    e.writeRaw(QByteArray(paddingBytes, char(0x5a)));
    const QByteArray plain = e.toBytes();
    // The message key is computed over the finished plaintext, padding included, and the AES key
    // and iv come from it. A packet with a false length or another session therefore still passes
    // the key check and reaches the later ones.
    const QByteArray msgKey = messageKey(kAuthKey, plain, true);
    const AesKeyIv k = aesKeys(msgKey, kAuthKey, true);
    return authKeyHash(kAuthKey) + msgKey + aesIgeEncrypt(plain, k.key, k.iv);
}

// Encrypted by a separate Python implementation (hashlib plus IGE over an
// independent AES); salt 0x1122334455667788, session -0x0123456789abcdef.
TEST(Envelope, OpensAPacketMadeByAnIndependentImplementation) {
    const QByteArray packet = hex(
        "9fb90628b1c1f3197de078a30afffd763bfcc11a3badacb847c912b8701c4bbfe289202b89e399a3f565aa30f877d6d4"
        "30f351c0f76614f72aa62d3f91bdb3c42057619c76ad0222986d221c1d4fb8d2504b62f8af66d641");
    const MtpMessage m = runSync(deserializeEncryptedAsync(packet, kAuthKey, -0x0123456789abcdefLL));
    EXPECT_EQ(m.msgId, 0x6500000000000001);
    EXPECT_EQ(m.seqNo, 7);
    EXPECT_EQ(m.body.toHex(), (hex("dcf8f173") + pattern(16, 1, 0)).toHex());
    // The packet is the one just opened, so nothing but the session id can be the cause.
    expectError<kelpbox::StateError>([&] { deserializeEncrypted(packet, kAuthKey, 1); }, "Wrong session id");
}

TEST(Envelope, LengthAndPaddingLimits) {
    struct Row {
        int body, padding; // bytes written after the 32-byte header
        std::optional<std::uint32_t> declared;
        bool opens;
    };
    // The receiver sees as padding whatever follows the declared length: 20 + 12 - 21 = 11 in the
    // fourth row and 20 + 1036 - 31 = 1025 in the fifth. The odd lengths are needed to land just
    // outside the limits, as whole blocks allow only steps of 16 for a fixed length.
    const Row rows[] = {
        {20, 12, {}, true},      // padding 12, the least a server may send
        {20, 1020, {}, true},    // padding 1020
        {16, 16, {}, true},      // padding 16
        {20, 12, 21, false},     // padding 11, and a length not a multiple of 4
        {20, 1036, 31, false},   // padding 1025
        {20, 1036, {}, false},   // padding 1036
        {20, 12, 24, false},     // padding 8
        {20, 12, 4096, false},   // a length past the end
    };
    for (const Row& r : rows) {
        const QByteArray body(r.body, 'b');
        const QByteArray packet = serverPacket(body, r.padding, 42, r.declared);
        if (r.opens) {
            EXPECT_EQ(deserializeEncrypted(packet, kAuthKey, 42).body, body) << r.padding;
        } else {
            expectError<kelpbox::StateError>([&] { deserializeEncrypted(packet, kAuthKey); },
                                             "Invalid MTProto message length/padding");
        }
    }
}

TEST(Envelope, RejectsPacketsNotMeantForThisClient) {
    const QByteArray good = serverPacket(QByteArray(20, 'b'), 12);
    // As the client itself sends them (x = 0): the server-side key does not match.
    const QByteArray own = serializeEncrypted(kAuthKey, QByteArray(20, 'b'), 4, 1, 7, 42);
    expectError<kelpbox::StateError>([&] { deserializeEncrypted(own, kAuthKey); }, "Wrong message key");

    QByteArray tampered = good;
    // Flipping one bit of the last byte garbles only the final 16-byte block, which holds the end
    // of the body and the padding. The message key covers these too, so it no longer matches.
    tampered[tampered.size() - 1] = char(tampered[tampered.size() - 1] ^ 1);
    expectError<kelpbox::StateError>([&] { deserializeEncrypted(tampered, kAuthKey); }, "Wrong message key");

    QByteArray otherKey = kAuthKey;
    // One changed bit gives the key another hash, so the packet's key id doesn't match it, a
    // different error from a wrong message key.
    otherKey[0] = char(otherKey[0] ^ 1);
    expectError<kelpbox::StateError>([&] { deserializeEncrypted(good, otherKey); }, "Wrong encryption key");

    // 20 bytes end inside the message key, which runs to byte 24, so reading runs out. Dropping 4
    // bytes from the end leaves 60 encrypted bytes, which are not whole blocks, hence the other
    // error type.
    EXPECT_THROW(deserializeEncrypted(good.first(20), kAuthKey), kelpbox::RangeError);
    EXPECT_THROW(deserializeEncrypted(good.first(good.size() - 4), kAuthKey), kelpbox::ArgumentError);
}

TEST(Envelope, ClientPacketsCarryTheWholeHeader) {
    const QByteArray body = hex("01020304") + QByteArray(16, 'z');
    const QByteArray packet = serializeEncrypted(kAuthKey, body, 0x6500000000000004, 5, 0x1122, -9);
    ASSERT_EQ(packet.first(8), authKeyHash(kAuthKey));
    // The ciphertext starts after 8 bytes of key id and 16 of message key. The final false selects
    // the client's direction, where serverPacket passes true.
    const QByteArray plain = decryptMessage(packet.sliced(24), kAuthKey, packet.sliced(8, 16), false);
    TlDecoder d(plain);
    EXPECT_EQ(d.readInt64(), 0x1122);
    EXPECT_EQ(d.readInt64(), -9);
    EXPECT_EQ(d.readInt64(), 0x6500000000000004);
    EXPECT_EQ(d.readInt32(), 5);
    EXPECT_EQ(d.readUint32(), std::uint32_t(body.size()));
    EXPECT_EQ(d.readRawBytes(body.size()), body);
    // Header and body make 52 bytes. The one padding between 16 and 31 that completes a block is
    // 28, for 80 in all.
    EXPECT_GE(d.remaining(), 16);
    EXPECT_LE(d.remaining(), 31);
}

TEST(Envelope, PlaintextPacketsAndWhenToDropThem) {
    const QByteArray body = hex("f18e7ebe") + QByteArray(16, 'n');
    const QByteArray packet = serializeUnencrypted(body, 0x6500000000000008);
    // Eight zero bytes stand where the key id would be, then come the message id and the length 20
    // (0x14), both low byte first.
    EXPECT_EQ(packet.first(20).toHex(), QByteArray("0000000000000000080000000000006514000000"));
    const MtpMessage m = deserializeUnencrypted(packet);
    EXPECT_EQ(m.body, body);
    EXPECT_EQ(m.msgId, 0x6500000000000008);
    EXPECT_EQ(m.seqNo, 0);
    // The packet still declares 20 bytes of body but holds 19.
    EXPECT_THROW(deserializeUnencrypted(packet.first(packet.size() - 1)), kelpbox::RangeError);

    struct Row {
        QByteArray packet;
        bool encrypted;
        IncomingPacket withoutKey, withKey;
    };
    // A packet counts as encrypted when it has a full 8-byte key id that isn't all zero, so seven
    // bytes of 1 are plaintext. Holding a key turns the choice round: before it only plaintext is
    // taken, after it only encrypted packets.
    const Row rows[] = {
        {QByteArray(7, '\1'), false, IncomingPacket::Plaintext, IncomingPacket::Drop},
        {QByteArray(8, '\0'), false, IncomingPacket::Plaintext, IncomingPacket::Drop},
        {packet, false, IncomingPacket::Plaintext, IncomingPacket::Drop},
        {hex("0000000000000001"), true, IncomingPacket::Drop, IncomingPacket::Encrypted},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(isPacketEncrypted(r.packet), r.encrypted) << r.packet.toHex().constData();
        EXPECT_EQ(classifyIncoming(r.packet, false), r.withoutKey) << r.packet.toHex().constData();
        EXPECT_EQ(classifyIncoming(r.packet, true), r.withKey) << r.packet.toHex().constData();
    }
}

TEST(Envelope, ServiceMessageEncodings) {
    // The ids follow a vector id and a 32-bit count, and the second id shows that each is written
    // low byte first.
    EXPECT_EQ(encodeMsgsAck({1, 0x0102030405060708}).toHex(),
              QByteArray("59b4d66215c4b51c02000000"
                         "0100000000000000"
                         "0807060504030201"));
    // A short byte string gets one length byte and is filled up to a multiple of 4: 03 and three
    // bytes are already 4, so no padding follows.
    EXPECT_EQ(encodeMsgsStateInfo(2, hex("010401")).toHex(),
              QByteArray("7db5de04"
                         "0200000000000000"
                         "03010401"));
}

// Above 131071 bytes of encrypted data the work moves to the pool, with the same result.
TEST(Envelope, LargePacketsGoToThePool) {
    DecryptPool pool;
    // With 32 bytes of header and 16 of padding, these bodies give 131056 and 131072 encrypted
    // bytes, the nearest whole blocks on either side of the limit.
    for (int body : {131056 - 32 - 16, 131072 - 32 - 16}) {
        const QByteArray payload = pattern(body, 13, 1);
        const QByteArray packet = serverPacket(payload, 16);
        const qsizetype encrypted = packet.size() - 24;
        // The pool is shared by both rounds and its count keeps running, so only the difference
        // says where this packet went.
        const auto before = pool.requestCount();
        const MtpMessage m = runSync(deserializeEncryptedAsync(packet, kAuthKey, 42, &pool));
        EXPECT_EQ(m.body, payload);
        EXPECT_EQ(pool.requestCount() - before, encrypted > kInlineDecryptLimit ? 1u : 0u) << encrypted;
    }
}

} // namespace
} // namespace korallo
