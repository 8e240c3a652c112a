/*
 * Agrees on a new auth key with a server over unencrypted packets, and returns it with the first
 * salt and the server's time. performHandshake runs three exchanges through the caller's `send`,
 * the last repeated up to five times; the helpers derive temporary AES keys, wrap and unwrap
 * encrypted parts and check replies. Three nonces tie the steps together: two must reappear in
 * each later reply, while the new nonce is sent only inside the RSA block and then feeds the AES
 * keys and answer hashes. A failed check throws and ends the handshake.
 */
#include "korallo/mtproto/handshake.h"

#include "base/errors.h"
#include "korallo/crypto/aes.h"
#include "korallo/crypto/hashes.h"
#include "korallo/mtproto/envelope.h"
#include "korallo/mtproto/handshake_objects.h"
#include "korallo/mtproto/number_theory.h"
#include "korallo/mtproto/service_config.h"
#include "korallo/tl/tl_decoder.h"
#include "korallo/transport/tcp_transport.h"

#include <QtEndian>

namespace korallo {

using kelpbox::StateError;

namespace {

constexpr int kMaxDhAttempts = 5;
// The 20 bytes of SHA-1 in front of the inner data leave 235 for the data itself.
constexpr qsizetype kMaxInnerData = 255 - 20;

// Reads the first 8 bytes without checking the size, so callers must pass at least that many.
std::int64_t int64Le(const QByteArray& bytes) { return qFromLittleEndian<std::int64_t>(bytes.constData()); }

// The fields of a reply, once it is known to be the object that was asked for.
template <typename T>
T readReply(const QByteArray& body, const char* name) {
    TlDecoder d(body);
    // Reading the id also moves the decoder on, so readFields starts at the first field.
    if (const auto got = d.readCrc(); got != T::kId)
        throw StateError(QStringLiteral("Expected ") + QLatin1String(name) + QStringLiteral(", got CRC ") +
                         crcHex(got));
    return T::readFields(d);
}

template <typename T>
void checkNonces(const T& v, const QByteArray& nonce, const QByteArray& serverNonce, const char* where) {
    if (v.nonce != nonce || v.serverNonce != serverNonce)
        throw StateError(QStringLiteral("Nonce mismatch in ") + QLatin1String(where));
}

// Every answer to set_client_DH_params proves, by its hash, that the server
// holds the same key and new nonce; an answer that cannot is not believed.
template <typename T>
void checkGenAnswer(const T& v, const QByteArray& nonce, const QByteArray& serverNonce, const QByteArray& expected,
                    const QByteArray& got, const char* where, int number) {
    checkNonces(v, nonce, serverNonce, where);
    // `expected` must be made with the same `number` that is passed here, which itself only serves
    // the error text.
    if (!constantTimeEquals(got, expected))
        throw StateError(QStringLiteral("NonceHash%1 mismatch").arg(number));
}

} // namespace

AesKeyIv generateTempKeys(const QByteArray& newNonce, const QByteArray& serverNonce) {
    const QByteArray ns = sha1({newNonce, serverNonce});
    const QByteArray sn = sha1({serverNonce, newNonce});
    const QByteArray nn = sha1({newNonce, newNonce});
    AesKeyIv out;
    // 20 + 12 = 32 bytes, an AES-256 key.
    out.key = ns + sn.first(12);
    // 8 + 20 + 4 = 32 bytes: IGE takes an IV of two 16-byte blocks. The 8 are what the key left
    // over of `sn`.
    out.iv = sn.sliced(12, 8) + nn + newNonce.first(4);
    return out;
}

QByteArray encryptHandshakeMessage(const QByteArray& data, const QByteArray& newNonce,
                                   const QByteArray& serverNonce, kelpbox::Random& random) {
    // The hash in front lets the receiver find where the data ends, as the padding length is not
    // sent.
    QByteArray plain = sha1(data) + data;
    // 100 bytes of data make 120 with the hash and get 8 of padding. The outer modulo turns 16
    // into 0 when the size already fits.
    plain.append(random.bytes(int((16 - plain.size() % 16) % 16)));
    const AesKeyIv k = generateTempKeys(newNonce, serverNonce);
    return aesIgeEncrypt(plain, k.key, k.iv);
}

QByteArray decryptHandshakeMessage(const QByteArray& encryptedAnswer, const QByteArray& newNonce,
                                   const QByteArray& serverNonce) {
    const AesKeyIv k = generateTempKeys(newNonce, serverNonce);
    const QByteArray plain = aesIgeDecrypt(encryptedAnswer, k.key, k.iv);
    if (plain.size() >= 20) {
        const QByteArray hash = plain.first(20);
        const QByteArray rest = plain.sliced(20);
        // Padding is 0 to 15 bytes, so up to 16 lengths are tried, longest first. With 108 bytes
        // after the hash, lengths 108 down to 93 are candidates, and data of 100 bytes matches on
        // the ninth try.
        for (qsizetype length = rest.size(); length >= 0 && length >= rest.size() - 15; --length) {
            const QByteArray candidate = rest.first(length);
            if (sha1(candidate) == hash)
                return candidate;
        }
    }
    throw StateError(QStringLiteral("Could not trim handshake message: hashes incompatible"));
}

QByteArray newNonceHash(const QByteArray& newNonce, int number, const QByteArray& authKey) {
    // The number, 1 to 3, separates the hashes for ok, retry and fail, so one answer cannot pass
    // for another. The last 16 of the digest's 20 bytes are used.
    return sha1({newNonce, QByteArray(1, char(number)), sha1(authKey).first(8)}).sliced(4, 16);
}

QCoro::Task<AuthKeyResult> performHandshake(const ServiceConfig& config, int /*dcId*/, PlainSend send) {
    // `key` points into this vector later, so it must stay unchanged while the handshake runs.
    const std::vector<RSAPublicKey> keys = config.allRsaKeys();
    kelpbox::Random& random = *config.random;

    // 1. req_pq_multi -> resPQ
    const QByteArray nonce = random.bytes(16);
    // Requests are built before each co_await: GCC 12 mishandles temporaries
    // with destructors inside an awaited full-expression.
    const QByteArray reqPq = hs::ReqPqMulti{nonce}.encode();
    const QByteArray resPqBody = co_await send(reqPq);
    const auto resPq = readReply<hs::ResPQ>(resPqBody, "ResPQ");
    // Only our own nonce can be checked yet, as the server's is first learned from this reply.
    if (resPq.nonce != nonce)
        throw StateError(QStringLiteral("Nonce mismatch in ResPQ"));
    const QByteArray& serverNonce = resPq.serverNonce;

    // 2. The first of the server's fingerprints that we hold a key for.
    const RSAPublicKey* key = nullptr;
    std::int64_t fingerprint = 0;
    // The server's order decides, not ours: the outer loop walks its list. The match is kept
    // because req_DH_params has to name it.
    for (std::int64_t fp : resPq.serverPublicKeyFingerprints) {
        for (const auto& k : keys) {
            if (rsaFingerprintValue(k) == fp) {
                key = &k;
                fingerprint = fp;
                break;
            }
        }
        if (key)
            break;
    }
    if (!key)
        throw StateError(QStringLiteral("No matching RSA key fingerprint"));

    // 3-6. Factor pq and send p_q_inner_data under the server's key.
    const auto factors = factorize(BigNum::fromBytes(resPq.pq), random);
    const QByteArray p = factors.first.toBytes();
    const QByteArray q = factors.second.toBytes();
    const QByteArray newNonce = random.bytes(32);
    const QByteArray inner = hs::PQInnerData{resPq.pq, p, q, nonce, serverNonce, newNonce}.encode();
    // Also keeps the fill count below from going negative.
    if (inner.size() > kMaxInnerData)
        throw StateError(QStringLiteral("p_q_inner_data too long"));
    QByteArray block = sha1(inner) + inner;
    // rsaEncrypt accepts exactly 255 bytes: 200 bytes of inner data make 220 with the hash, then
    // 35 zeros.
    block.append(QByteArray(255 - block.size(), '\0'));
    const QByteArray encryptedInner = rsaEncrypt(block, *key);

    // 7-8. req_DH_params -> server_DH_params_ok -> server_DH_inner_data
    const QByteArray reqDhBody = hs::ReqDHParams{nonce, serverNonce, p, q, fingerprint, encryptedInner}.encode();
    const QByteArray dhParamsBody = co_await send(reqDhBody);
    const auto dhParams = readReply<hs::ServerDHParamsOk>(dhParamsBody, "ServerDHParamsOk");
    checkNonces(dhParams, nonce, serverNonce, "DH params");

    // Fails unless the decrypted hash fits, so an answer encrypted under other nonces stops here.
    const QByteArray answer = decryptHandshakeMessage(dhParams.encryptedAnswer, newNonce, serverNonce);
    const auto dh = readReply<hs::ServerDHInnerData>(answer, "ServerDHInnerData");
    checkNonces(dh, nonce, serverNonce, "DH inner data");

    // 9. The server's DH values must be safe before we use them.
    const BigNum dhPrime = BigNum::fromBytes(dh.dhPrime);
    const BigNum gA = BigNum::fromBytes(dh.gA);
    validateDHParams(dh.g, gA, dhPrime, random);

    // 10. set_client_DH_params until the server agrees.
    const std::int64_t firstSalt = int64Le(newNonce) ^ int64Le(serverNonce);
    // Zero on the first attempt, afterwards taken from the key of the refused one.
    std::int64_t retryId = 0;
    for (int attempt = 0; attempt < kMaxDhAttempts; ++attempt) {
        const DHValues mine = makeGAB(dh.g, gA, dhPrime, random);
        validateGB(mine.gB, dhPrime);
        // The fixed width keeps leading zeros. The key is hashed as bytes, so a shorter form would
        // give other hashes than the server's.
        const QByteArray authKey = mine.gab.toBytes(256);

        const QByteArray clientInner = hs::ClientDHInnerData{nonce, serverNonce, retryId, mine.gB.toBytes()}.encode();
        const QByteArray setParamsBody =
            hs::SetClientDHParams{nonce, serverNonce,
                                  encryptHandshakeMessage(clientInner, newNonce, serverNonce, random)}
                .encode();
        const QByteArray genBody = co_await send(setParamsBody);
        TlDecoder genReader(genBody);
        // Three kinds of answer are valid here, so the id is read by hand instead of through
        // readReply.
        const std::uint32_t id = genReader.readCrc();
        if (id == hs::DhGenOk::kId) {
            const auto ok = hs::DhGenOk::readFields(genReader);
            checkGenAnswer(ok, nonce, serverNonce, newNonceHash(newNonce, 1, authKey), ok.newNonceHash1, "DhGenOk", 1);
            // The key is handed out only here, after the server's hash has shown that it holds the
            // same one.
            co_return AuthKeyResult{authKey, firstSalt, dh.serverTime};
        }
        if (id == hs::DhGenRetry::kId) {
            const auto retry = hs::DhGenRetry::readFields(genReader);
            checkGenAnswer(retry, nonce, serverNonce, newNonceHash(newNonce, 2, authKey), retry.newNonceHash2,
                           "DhGenRetry", 2);
            retryId = int64Le(sha1(authKey)); // its first 8 bytes: the aux hash
            continue;
        }
        if (id == hs::DhGenFail::kId) {
            const auto fail = hs::DhGenFail::readFields(genReader);
            checkGenAnswer(fail, nonce, serverNonce, newNonceHash(newNonce, 3, authKey), fail.newNonceHash3,
                           "DhGenFail", 3);
            // Thrown only once the hash has matched, so a forged refusal ends in a mismatch error
            // instead.
            throw StateError(QStringLiteral("Server rejected DH key generation"));
        }
        throw StateError(QStringLiteral("Unexpected DH gen response: ") + crcHex(id));
    }
    // Reached only when all five answers were valid retries, since the other branches return or
    // throw.
    throw StateError(QStringLiteral("DH key generation exhausted 5 attempts"));
}

QCoro::Task<QByteArray> exchangePlaintext(TcpTransport& transport, QByteArray body, std::int64_t msgId) {
    const QByteArray packet = serializeUnencrypted(body, msgId);
    co_await transport.writeMsg(packet);
    // The next message to arrive is taken as the answer, so exchanges on one transport must not
    // overlap.
    const QByteArray reply = co_await transport.readMsg();
    co_return deserializeUnencrypted(reply).body;
}

} // namespace korallo
