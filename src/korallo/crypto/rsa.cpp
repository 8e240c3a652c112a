/*
 * Reads RSA public keys from PEM text, identifies a key by an 8-byte fingerprint and encrypts one
 * 255-byte block with it. The PEM scan finds the nearest BEGIN line, cuts the block out up to its
 * END line and gives it to OpenSSL's decoder; modulus and exponent are then copied out as BigNum
 * values. OpenSSL objects stay inside the helpers, held by unique_ptr with the matching free
 * function, so a later throw still releases them.
 */
#include "korallo/crypto/rsa.h"

#include "base/errors.h"
#include "korallo/crypto/hashes.h"
#include "korallo/tl/tl_encoder.h"

#include <QtEndian>

#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>

#include <memory>

namespace korallo {

namespace {

using kelpbox::FormatError;

struct FreeDecoder {
    void operator()(OSSL_DECODER_CTX* c) const { OSSL_DECODER_CTX_free(c); }
};
struct FreeKey {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct FreeBn {
    void operator()(BIGNUM* b) const { BN_free(b); }
};

// Since `raw` starts null, OpenSSL allocates the number and the caller must free it.
BigNum keyParam(EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1 || !raw)
        throw FormatError(QStringLiteral("PEM block is not an RSA public key"));
    const std::unique_ptr<BIGNUM, FreeBn> owned(raw);
    // BN_num_bytes counts no leading zeros: 65537 becomes the three bytes 01 00 01.
    QByteArray bytes(BN_num_bytes(raw), Qt::Uninitialized);
    BN_bn2bin(raw, reinterpret_cast<unsigned char*>(bytes.data()));
    return BigNum::fromBytes(bytes);
}

// One block, BEGIN to END line inclusive; the decoder reads both forms.
RSAPublicKey decodeBlock(const QByteArray& block, const char* structure) {
    EVP_PKEY* raw = nullptr;
    // The context keeps the address of `raw` and stores the key there during decoding, so `raw`
    // has to outlive it.
    const std::unique_ptr<OSSL_DECODER_CTX, FreeDecoder> ctx(OSSL_DECODER_CTX_new_for_pkey(
        &raw, "PEM", structure, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
    if (!ctx)
        throw FormatError(QStringLiteral("PEM reader unavailable"));
    const auto* data = reinterpret_cast<const unsigned char*>(block.constData());
    // The decoder advances both pointer and length as it reads, hence the local copies.
    std::size_t length = std::size_t(block.size());
    if (OSSL_DECODER_from_data(ctx.get(), &data, &length) != 1 || !raw)
        throw FormatError(QStringLiteral("PEM block is not an RSA public key"));
    const std::unique_ptr<EVP_PKEY, FreeKey> key(raw);
    return RSAPublicKey{keyParam(key.get(), OSSL_PKEY_PARAM_RSA_N), keyParam(key.get(), OSSL_PKEY_PARAM_RSA_E)};
}

} // namespace

std::vector<RSAPublicKey> readRsaPublicKeysPem(const QByteArray& pem) {
    static const struct {
        QByteArray begin;
        QByteArray end;
        const char* structure;
    } kinds[] = {
        {"-----BEGIN RSA PUBLIC KEY-----", "-----END RSA PUBLIC KEY-----", "type-specific"},
        {"-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----", "SubjectPublicKeyInfo"},
    };
    std::vector<RSAPublicKey> keys;
    qsizetype at = 0;
    for (;;) {
        qsizetype start = -1;
        const auto* kind = &kinds[0];
        for (const auto& k : kinds) {
            const qsizetype found = pem.indexOf(k.begin, at);
            // The nearer BEGIN of the two kinds wins, which keeps the keys in text order: found at
            // 500 and at 20, the block at 20 is read first.
            if (found >= 0 && (start < 0 || found < start)) {
                start = found;
                kind = &k;
            }
        }
        if (start < 0)
            break;
        const qsizetype end = pem.indexOf(kind->end, start);
        if (end < 0)
            throw FormatError(QStringLiteral("PEM block without its END line"));
        // Moving past the END line makes `at` grow on each round, so the scan ends.
        at = end + kind->end.size();
        keys.push_back(decodeBlock(pem.mid(start, at - start), kind->structure));
    }
    if (keys.empty())
        throw FormatError(QStringLiteral("No RSA public key in PEM text"));
    return keys;
}

RSAPublicKey readRsaPublicKeyPem(const QByteArray& pem) {
    auto keys = readRsaPublicKeysPem(pem);
    if (keys.size() != 1)
        throw FormatError(QStringLiteral("Expected one RSA public key, found %1").arg(keys.size()));
    return std::move(keys.front());
}

QByteArray rsaFingerprint(const RSAPublicKey& key) {
    TlEncoder enc;
    enc.writeBytes(key.n.toBytes());
    enc.writeBytes(key.e.toBytes());
    // SHA-1 gives 20 bytes; these are bytes 12 to 19.
    return sha1(enc.toBytes()).right(8);
}

std::int64_t rsaFingerprintValue(const RSAPublicKey& key) {
    return qFromLittleEndian<std::int64_t>(rsaFingerprint(key).constData());
}

QByteArray rsaEncrypt(const QByteArray& block, const RSAPublicKey& key) {
    // A 255-byte number is below any 2048-bit modulus, so the modulus cannot reduce it before the
    // power is taken.
    if (block.size() != 255)
        throw kelpbox::ArgumentError(QStringLiteral("Block must be exactly 255 bytes"));
    return BigNum::fromBytes(block).modExp(key.e, key.n).toBytes(256);
}

} // namespace korallo
