/*
 * Runs the client's key exchange against a fake data centre or a scripted list of replies, then
 * checks its cryptographic steps alone. performHandshake sends through a function it is given:
 * sendOver wraps each body in a plaintext packet on a transport, and scripted answers from a list.
 * A Client finds the server through its ServiceConfig, connects, and owns the transport and the
 * message id counter the handshake uses. What the client ends up with is compared with what the
 * fake server recorded, such as its key, the retry ids and the keys tried.
 */
#include "korallo/crypto/aes.h"
#include "korallo/crypto/hashes.h"
#include "korallo/mtproto/envelope.h"
#include "korallo/mtproto/handshake.h"
#include "korallo/mtproto/handshake_objects.h"
#include "korallo/mtproto/service_config.h"
#include "korallo/tl/tl_decoder.h"
#include "korallo/transport/dc_table.h"
#include "korallo/transport/tcp_transport.h"

#include "support/fake_dc/fake_dc.h"
#include "korallo/test_helpers.h"
#include "support/run_sync.h"

#include <QDateTime>
#include <QtEndian>

#include <memory>

namespace korallo {
namespace {

using kelpbox::testing::runSync;
using korallo::testing::FakeDataCentre;
using korallo::testing::FakeDcConnection;
using testing::expectError;
using testing::hex;
using testing::pattern;
using namespace std::chrono_literals;

// The upper 32 bits hold Unix seconds, and each id is at least 4 above the last. Several ids in
// one second come out as t<<32, then 4 and 8 more, so they keep rising and stay multiples of 4,
// even if the clock steps back.
std::int64_t nextMsgId(std::int64_t* last) {
    const std::int64_t id = std::max(std::int64_t(QDateTime::currentSecsSinceEpoch()) << 32, *last + 4);
    *last = id;
    return id;
}

PlainSend sendOver(TcpTransport* transport, std::int64_t* lastMsgId) {
    // Transport and counter are captured as plain pointers, so both must outlive the returned
    // function. The id is made inside the call, which gives each step of one handshake its own.
    return [transport, lastMsgId](QByteArray body) {
        return exchangePlaintext(*transport, std::move(body), nextMsgId(lastMsgId));
    };
}

QCoro::Task<QByteArray> answer(QByteArray body) { co_return body; }

// A server that answers from a list, without a socket.
PlainSend scripted(QList<QByteArray> replies) {
    // The queue is shared so that copies of the function draw from one list and keep it alive.
    // Once it is empty, each request is answered with four zero bytes, so a handshake that asks
    // for more still gets a reply.
    auto queue = std::make_shared<QList<QByteArray>>(std::move(replies));
    return [queue](QByteArray) { return answer(queue->isEmpty() ? QByteArray(4, '\0') : queue->takeFirst()); };
}

// A client connection to the fake data centre, found through its settings.
struct Client {
    explicit Client(const FakeDataCentre& dc) : Client(dc.serviceConfig(), dc.dcId()) {}
    Client(ServiceConfig c, int dcId) : config(std::move(c)) {
        const HostPort hp = dcHostPort(getDcAddress(dcId, config.dcTable));
        transport = std::make_unique<TcpTransport>(hp.host, hp.port, 5s);
        // Construction blocks until the connection is up, so a test can start the handshake at
        // once.
        runSync(transport->connect());
    }
    QCoro::Task<AuthKeyResult> handshake() {
        return performHandshake(config, 2, sendOver(transport.get(), &lastMsgId));
    }

    ServiceConfig config;
    std::unique_ptr<TcpTransport> transport;
    // The handshake writes here through a pointer, so a Client has to stay in place while one
    // runs. Encrypted messages go on with the same counter, which keeps ids rising across both
    // phases.
    std::int64_t lastMsgId = 0;
};

std::int64_t int64Le(const QByteArray& b) { return qFromLittleEndian<std::int64_t>(b.constData()); }

TEST(Handshake, BothSidesAgreeOnTheKeyAndTalkEncrypted) {
    FakeDataCentre dc;
    Client client(dc);
    const AuthKeyResult result = runSync(client.handshake());

    FakeDcConnection* server = dc.lastConnection();
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(result.authKey.size(), 256);
    EXPECT_EQ(result.authKey, server->authKey());
    EXPECT_EQ(result.serverSalt, server->serverSalt());
    // Server and client read the same machine's clock, and five seconds leave room for the
    // exchange itself.
    EXPECT_NEAR(double(result.serverTime), double(QDateTime::currentSecsSinceEpoch()), 5.0);
    EXPECT_EQ(dc.handshakesCompleted(), 1);
    // A first attempt has no earlier key to refer to, so it carries the retry id 0.
    EXPECT_EQ(server->retryIds(), QList<std::int64_t>{0});

    // The server echoes each request back inside an rpc_result.
    dc.setRequestHandler([](FakeDcConnection& c, const korallo::testing::ClientMessage& m) {
        c.replyRpcResult(m.msgId, m.body);
    });
    const std::int64_t sessionId = 0x5e55105e55105e5;
    // A small request, and one whose reply is large enough for the decryption pool.
    for (int size : {24, 200 * 1024}) {
        const QByteArray body = pattern(size, 11, size);
        const std::int64_t msgId = nextMsgId(&client.lastMsgId);
        runSync(client.transport->writeMsg(
            serializeEncrypted(result.authKey, body, msgId, 1, result.serverSalt, sessionId)));
        const QByteArray packet = runSync(client.transport->readMsg());
        const MtpMessage reply = runSync(deserializeEncryptedAsync(packet, result.authKey, sessionId));

        // The reply has been read, so the server has already handled this request and the last one
        // it received is ours.
        const korallo::testing::ClientMessage& seen = dc.received().last();
        EXPECT_EQ(seen.msgId, msgId);
        EXPECT_EQ(seen.sessionId, sessionId);
        EXPECT_EQ(seen.salt, result.serverSalt);
        EXPECT_EQ(seen.seqNo, 1);
        EXPECT_EQ(seen.body, body);

        TlDecoder d(reply.body);
        // An rpc_result holds its constructor id, the id of the request it answers, and then the
        // result, here the body unchanged.
        EXPECT_EQ(d.readCrc(), 0xf35c6d01u);
        EXPECT_EQ(d.readInt64(), msgId);
        EXPECT_EQ(d.readRestOfMessage(), body) << size;
    }
}

// Counts what the handshake draws, so a test sees that it uses the source it was given.
class CountingRandom final : public kelpbox::Random {
public:
    QByteArray bytes(int count) override {
        // Counts bytes and not calls, then draws from the real source, so the keys made with it
        // stay random.
        drawn += count;
        return kelpbox::SecureRandom::instance().bytes(count);
    }
    qint64 drawn = 0;
};

// Nothing about the server is process-wide: two data centres with different
// keys, each trusted only by its own client, complete their exchanges at the
// same time, and a client holding the other key is turned away.
TEST(Handshake, TwoDataCentresWithDifferentKeysSideBySide) {
    FakeDataCentre first(2, korallo::testing::TestKey::A);
    FakeDataCentre second(4, korallo::testing::TestKey::B);
    // Were both keys the same, the crossed client at the end would find a match and prove nothing.
    ASSERT_NE(rsaFingerprintValue(first.serviceConfig().rsaKeys[0]),
              rsaFingerprintValue(second.serviceConfig().rsaKeys[0]));
    // The configs keep plain pointers to these, so they are declared before the clients and
    // outlive them.
    CountingRandom firstRandom, secondRandom;
    ServiceConfig firstConfig = first.serviceConfig();
    firstConfig.random = &firstRandom;
    ServiceConfig secondConfig = second.serviceConfig();
    secondConfig.random = &secondRandom;
    Client a(firstConfig, 2);
    Client b(secondConfig, 4);

    // A QCoro task runs as soon as it is called, up to its first wait, so both exchanges are under
    // way before either is driven to its end.
    auto runningA = a.handshake();
    auto runningB = b.handshake();
    const AuthKeyResult keyA = runSync(std::move(runningA));
    const AuthKeyResult keyB = runSync(std::move(runningB));
    EXPECT_EQ(keyA.authKey, first.lastConnection()->authKey());
    EXPECT_EQ(keyB.authKey, second.lastConnection()->authKey());
    EXPECT_NE(keyA.authKey, keyB.authKey);
    // Nonces, new nonce, b and padding: well over 16 + 32 + 256 bytes each.
    EXPECT_GE(firstRandom.drawn, 304);
    EXPECT_GE(secondRandom.drawn, 304);

    // The address stays that of the second data centre and only the keys are swapped, so the
    // connection succeeds and the fingerprint check is what fails.
    ServiceConfig crossed = second.serviceConfig();
    crossed.rsaKeys = first.serviceConfig().rsaKeys;
    Client wrongKey(crossed, 4);
    expectError<kelpbox::StateError>([&] { runSync(wrongKey.handshake()); }, "No matching RSA key fingerprint");
}

TEST(Handshake, ServerModes) {
    struct Row {
        FakeDataCentre::HandshakeMode mode;
        const char* error; // nullptr: a key
        // Counts the retry ids the server recorded, one for each key attempt that reached it. With
        // 0 the client gave up before sending its half of the DH exchange.
        int attempts;
    };
    const Row rows[] = {
        {FakeDataCentre::HandshakeMode::RetryOnce, nullptr, 2},
        {FakeDataCentre::HandshakeMode::RetryAlways, "DH key generation exhausted 5 attempts", 5},
        {FakeDataCentre::HandshakeMode::Fail, "Server rejected DH key generation", 1},
        {FakeDataCentre::HandshakeMode::WrongHash1, "NonceHash1 mismatch", 1},
        {FakeDataCentre::HandshakeMode::UnknownFingerprint, "No matching RSA key fingerprint", 0},
        // A retry or a refusal must prove itself like an acceptance does.
        {FakeDataCentre::HandshakeMode::RetryWrongHash2, "NonceHash2 mismatch", 1},
        {FakeDataCentre::HandshakeMode::RetryWrongNonce, "Nonce mismatch in DhGenRetry", 1},
        {FakeDataCentre::HandshakeMode::FailWrongHash3, "NonceHash3 mismatch", 1},
        {FakeDataCentre::HandshakeMode::PrimePq, "pq has no two factors", 0},
    };
    for (const Row& r : rows) {
        FakeDataCentre dc;
        dc.setHandshakeMode(r.mode);
        Client client(dc);
        QString error;
        AuthKeyResult result;
        try {
            result = runSync(client.handshake());
        } catch (const kelpbox::StateError& e) {
            error = e.message();
        }
        // The text stays empty when no exception came, so this one comparison covers both the
        // accepted and the refused rows.
        EXPECT_EQ(error, QString::fromLatin1(r.error ? r.error : "")) << int(r.mode);
        FakeDcConnection* server = dc.lastConnection();
        ASSERT_NE(server, nullptr);
        // The loop below indexes up to attempts - 1, so a wrong count must stop the test here. For
        // RetryOnce it compares retryIds[1] with the hash of keysTried[0].
        ASSERT_EQ(server->retryIds().size(), r.attempts) << int(r.mode);
        // Each retry carries the first 8 bytes of SHA-1 of the key the attempt before made.
        for (int i = 1; i < r.attempts; ++i)
            EXPECT_EQ(server->retryIds()[i], int64Le(sha1(server->keysTried()[i - 1]).first(8))) << i;
        if (!r.error) {
            EXPECT_EQ(result.authKey, server->authKey());
            // After a retry the result must be the key of the last attempt, not the one the server
            // turned down.
            EXPECT_EQ(result.authKey, server->keysTried().last());
        } else {
            EXPECT_EQ(dc.handshakesCompleted(), 0);
        }
    }
}

TEST(Handshake, WrongAnswersFromAScriptedServer) {
    // The client draws its own nonce, so a fixed one in the reply matches it only with a chance of
    // 1 in 2^128.
    hs::ResPQ wrongNonce{pattern(16, 1, 0), pattern(16, 1, 1), QByteArray::fromHex("17ed48941a08f981"), {1}};
    struct Row {
        QList<QByteArray> replies;
        const char* error;
    };
    // Constructor ids are read low byte first, so the bytes 78 56 34 12 are reported as
    // 0x12345678.
    const Row rows[] = {
        {{hex("78563412")}, "Expected ResPQ, got CRC 0x12345678"},
        {{korallo::testing::encodeResPQ(wrongNonce)}, "Nonce mismatch in ResPQ"},
    };
    for (const Row& r : rows) {
        try {
            // The production settings only supply keys and options here, as every answer comes
            // from the script.
            runSync(performHandshake(ServiceConfig::production(), 2, scripted(r.replies)));
            ADD_FAILURE() << r.error;
        } catch (const kelpbox::StateError& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(r.error));
        }
    }
}

// Golden values: Python hashlib over new nonce (i*5+1)&0xff and server nonce (i*9+2)&0xff.
TEST(HandshakeCrypto, TemporaryKeysGoldenValues) {
    const AesKeyIv k = generateTempKeys(pattern(32, 5, 1), pattern(16, 9, 2));
    EXPECT_EQ(k.key.toHex(), QByteArray("de03aa62bd6f4e8e16db1d0cac6d8e916a202924878f4b4524bb446b428816d9"));
    EXPECT_EQ(k.iv.toHex(), QByteArray("27fcceb16bcb5dc075b48d1290af853da5c387130de4bae1cd95f81b01060b10"));
}

TEST(HandshakeCrypto, AnswersAreTrimmedByTheirHash) {
    const QByteArray nn = pattern(32, 5, 1), sn = pattern(16, 9, 2);
    const AesKeyIv k = generateTempKeys(nn, sn);
    // 20 bytes of hash plus data, then 0, 7 or 15 bytes of padding.
    for (int length : {12, 5, 13, 44, 0}) {
        // With the 20-byte hash in front, lengths 12 and 44 need no padding, 5 needs 7 bytes, 13
        // needs 15 and the empty message needs 12.
        const QByteArray data = pattern(length, 3, length);
        QByteArray plain = sha1(data) + data;
        // The outer remainder turns 16 into 0 when the data already fills its blocks: 32 bytes get
        // none, 33 get 15.
        plain.append(QByteArray((16 - plain.size() % 16) % 16, char(0xcc)));
        // The plaintext carries no length, so the end of the data has to be found by matching the
        // hash in front.
        EXPECT_EQ(decryptHandshakeMessage(aesIgeEncrypt(plain, k.key, k.iv), nn, sn), data) << length;
        EXPECT_EQ(decryptHandshakeMessage(encryptHandshakeMessage(data, nn, sn), nn, sn), data) << length;
    }
    // 20 + 12 bytes are exactly two blocks, so the encryption itself works and only the hash is
    // wrong.
    QByteArray bad = sha1("something else") + pattern(12, 3, 12);
    expectError<kelpbox::StateError>([&] { decryptHandshakeMessage(aesIgeEncrypt(bad, k.key, k.iv), nn, sn); },
                                     "Could not trim handshake message: hashes incompatible");
}

TEST(HandshakeCrypto, RsaKeysAndBlocks) {
    // The fingerprint the service publishes for its production key.
    const auto production = ServiceConfig::production().rsaKeys;
    ASSERT_EQ(production.size(), 1u);
    // The fingerprint is a signed 64-bit value and this one has its top bit set, so it is compared
    // as unsigned.
    EXPECT_EQ(quint64(rsaFingerprintValue(production[0])), 0xd09d1d85de64fd85ULL);

    const RSAPublicKey key = FakeDataCentre::testPublicKey();
    expectError<kelpbox::ArgumentError>([&] { rsaEncrypt(QByteArray(256, 'x'), key); },
                                        "Block must be exactly 255 bytes");
    // A result below 2^2040 still fills 256 bytes, zero first.
    for (int tries = 0; tries < 20000; ++tries) {
        // A leading zero byte turns up by chance, roughly once in a couple of hundred blocks, so
        // 20000 tries practically can't miss it.
        const QByteArray block = kelpbox::SecureRandom::instance().bytes(255);
        const QByteArray c = rsaEncrypt(block, key);
        ASSERT_EQ(c.size(), 256);
        if (c[0] == '\0') {
            // Comparing as numbers shows that the zero was added in front: at the end it would
            // have multiplied the value by 256. One such block is enough, so the test stops here.
            EXPECT_EQ(BigNum::fromBytes(c), BigNum::fromBytes(block).modExp(key.e, key.n));
            return;
        }
    }
    ADD_FAILURE() << "no ciphertext with a leading zero byte";
}

} // namespace
} // namespace korallo
