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
constexpr qsizetype kMaxInnerData = 255 - 20;

std::vector<RSAPublicKey> buildKeys(const QList<QByteArray>& moduli) {
    std::vector<RSAPublicKey> keys;
    for (const QByteArray& n : moduli)
        keys.push_back(RSAPublicKey{BigNum::fromBytes(n), BigNum(65537)});
    return keys;
}

std::int64_t int64Le(const QByteArray& bytes) { return qFromLittleEndian<std::int64_t>(bytes.constData()); }

// The fields of a reply, once it is known to be the object that was asked for.
template <typename T>
T readReply(const QByteArray& body, std::uint32_t id, const char* name, T (*decode)(TlDecoder&)) {
    TlDecoder d(body);
    if (const auto got = d.readCrc(); got != id)
        throw StateError(QStringLiteral("Expected ") + QLatin1String(name) + QStringLiteral(", got CRC ") +
                         crcHex(got));
    return decode(d);
}

template <typename T>
void checkNonces(const T& v, const QByteArray& nonce, const QByteArray& serverNonce, const char* where) {
    if (v.nonce != nonce || v.serverNonce != serverNonce)
        throw StateError(QStringLiteral("Nonce mismatch in ") + QLatin1String(where));
}

} // namespace

std::vector<RSAPublicKey> telegramRsaKeys() { return buildKeys(serviceConfig().rsaModuli); }

std::vector<RSAPublicKey> cdnRsaKeys() { return buildKeys(serviceConfig().cdnRsaModuli); }

AesKeyIv generateTempKeys(const QByteArray& newNonce, const QByteArray& serverNonce) {
    const QByteArray ns = sha1({newNonce, serverNonce});
    const QByteArray sn = sha1({serverNonce, newNonce});
    const QByteArray nn = sha1({newNonce, newNonce});
    AesKeyIv out;
    out.key = ns + sn.first(12);
    out.iv = sn.sliced(12, 8) + nn + newNonce.first(4);
    return out;
}

QByteArray encryptHandshakeMessage(const QByteArray& data, const QByteArray& newNonce,
                                   const QByteArray& serverNonce) {
    QByteArray plain = sha1(data) + data;
    plain.append(randomBytes(int((16 - plain.size() % 16) % 16)));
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
        for (qsizetype length = rest.size(); length >= 0 && length >= rest.size() - 15; --length) {
            const QByteArray candidate = rest.first(length);
            if (sha1(candidate) == hash)
                return candidate;
        }
    }
    throw StateError(QStringLiteral("Could not trim handshake message: hashes incompatible"));
}

QByteArray newNonceHash(const QByteArray& newNonce, int number, const QByteArray& authKey) {
    return sha1({newNonce, QByteArray(1, char(number)), sha1(authKey).first(8)}).sliced(4, 16);
}

QCoro::Task<AuthKeyResult> performHandshake(int /*dcId*/, PlainSend send) {
    std::vector<RSAPublicKey> keys = telegramRsaKeys();
    for (auto& k : cdnRsaKeys())
        keys.push_back(std::move(k));

    // 1. req_pq_multi -> resPQ
    const QByteArray nonce = randomBytes(16);
    // Requests are built before each co_await: GCC 12 mishandles temporaries
    // with destructors inside an awaited full-expression.
    const QByteArray reqPq = hs::encodeReqPQMulti(nonce);
    const QByteArray resPqBody = co_await send(reqPq);
    const hs::ResPQ resPq = readReply(resPqBody, hs::kResPQ, "ResPQ", hs::decodeResPQ);
    if (resPq.nonce != nonce)
        throw StateError(QStringLiteral("Nonce mismatch in ResPQ"));
    const QByteArray& serverNonce = resPq.serverNonce;

    // 2. The first of the server's fingerprints that we hold a key for.
    const RSAPublicKey* key = nullptr;
    std::int64_t fingerprint = 0;
    for (std::int64_t fp : resPq.fingerprints) {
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
    const auto factors = factorize(BigNum::fromBytes(resPq.pq));
    const BigNum& p = factors.first;
    const BigNum& q = factors.second;
    const QByteArray newNonce = randomBytes(32);
    const QByteArray inner = hs::encodePQInnerData(
        {resPq.pq, p.toBytes(), q.toBytes(), nonce, serverNonce, newNonce});
    if (inner.size() > kMaxInnerData)
        throw StateError(QStringLiteral("p_q_inner_data too long"));
    QByteArray block = sha1(inner) + inner;
    block.append(QByteArray(255 - block.size(), '\0'));
    const QByteArray encryptedInner = rsaEncrypt(block, *key);

    // 7-8. req_DH_params -> server_DH_params_ok -> server_DH_inner_data
    const hs::ReqDHParams reqDh{nonce, serverNonce, p.toBytes(), q.toBytes(), fingerprint, encryptedInner};
    const QByteArray reqDhBody = hs::encodeReqDHParams(reqDh);
    const QByteArray dhParamsBody = co_await send(reqDhBody);
    const hs::ServerDHParamsOk dhParams =
        readReply(dhParamsBody, hs::kServerDHParamsOk, "ServerDHParamsOk", hs::decodeServerDHParamsOk);
    checkNonces(dhParams, nonce, serverNonce, "DH params");

    const QByteArray answer = decryptHandshakeMessage(dhParams.encryptedAnswer, newNonce, serverNonce);
    const hs::ServerDHInnerData dh =
        readReply(answer, hs::kServerDHInnerData, "ServerDHInnerData", hs::decodeServerDHInnerData);
    checkNonces(dh, nonce, serverNonce, "DH inner data");

    // 9. The server's DH values must be safe before we use them.
    const BigNum dhPrime = BigNum::fromBytes(dh.dhPrime);
    const BigNum gA = BigNum::fromBytes(dh.gA);
    validateDHParams(dh.g, gA, dhPrime);

    // 10. set_client_DH_params until the server agrees.
    const std::int64_t firstSalt = int64Le(newNonce) ^ int64Le(serverNonce);
    std::int64_t retryId = 0;
    for (int attempt = 0; attempt < kMaxDhAttempts; ++attempt) {
        const DHValues mine = makeGAB(dh.g, gA, dhPrime);
        validateGB(mine.gB, dhPrime);
        const QByteArray authKey = mine.gab.toBytes(256);
        const QByteArray expectedHash1 = newNonceHash(newNonce, 1, authKey);

        const hs::ClientDHInnerData clientInner{nonce, serverNonce, retryId, mine.gB.toBytes()};
        const hs::SetClientDHParams setParams{
            nonce, serverNonce,
            encryptHandshakeMessage(hs::encodeClientDHInnerData(clientInner), newNonce, serverNonce)};
        const QByteArray setParamsBody = hs::encodeSetClientDHParams(setParams);
        const QByteArray genBody = co_await send(setParamsBody);
        TlDecoder genReader(genBody);
        const std::uint32_t id = genReader.readCrc();
        if (id == hs::kDhGenOk) {
            const hs::DhGenAnswer ok = hs::decodeDhGenAnswer(id, genReader);
            checkNonces(ok, nonce, serverNonce, "DhGenOk");
            if (!constantTimeEquals(ok.newNonceHash, expectedHash1))
                throw StateError(QStringLiteral("NonceHash1 mismatch"));
            co_return AuthKeyResult{authKey, firstSalt, dh.serverTime};
        }
        if (id == hs::kDhGenRetry) {
            retryId = int64Le(sha1(authKey)); // its first 8 bytes: the aux hash
            continue;
        }
        if (id == hs::kDhGenFail)
            throw StateError(QStringLiteral("Server rejected DH key generation"));
        throw StateError(QStringLiteral("Unexpected DH gen response: ") + crcHex(id));
    }
    throw StateError(QStringLiteral("DH key generation exhausted 5 attempts"));
}

QCoro::Task<QByteArray> exchangePlaintext(TcpTransport& transport, QByteArray body, std::int64_t msgId) {
    const QByteArray packet = serializeUnencrypted(body, msgId);
    co_await transport.writeMsg(packet);
    const QByteArray reply = co_await transport.readMsg();
    co_return deserializeUnencrypted(reply).body;
}

} // namespace korallo
