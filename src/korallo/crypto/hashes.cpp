/*
 * Wraps OpenSSL's one-shot and incremental digests, password key derivation and a
 * timing-independent comparison for QByteArray. The list overloads of both hashes share one
 * incremental routine, while single buffers go straight to the one-shot functions.
 */
#include "korallo/crypto/hashes.h"

#include "base/clock.h"
#include "base/errors.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace korallo {

namespace {

const unsigned char* bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }

// Only the order of the parts matters, not where they are split: {"ab", "c"} and {"a", "bc"} hash
// alike, and an empty list gives the digest of no data.
QByteArray digest(const EVP_MD* md, std::initializer_list<QByteArray> parts) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx)
        throw std::bad_alloc();
    QByteArray out(EVP_MD_get_size(md), Qt::Uninitialized);
    // After a failure `ok` short-circuits the remaining steps, but control still reaches the free
    // below; throwing earlier would leak the context.
    bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    for (const auto& p : parts)
        ok = ok && EVP_DigestUpdate(ctx, p.constData(), size_t(p.size())) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()), nullptr) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw kelpbox::StateError(QStringLiteral("Digest failed"));
    return out;
}

} // namespace

QByteArray sha1(const QByteArray& data) {
    QByteArray out(SHA_DIGEST_LENGTH, Qt::Uninitialized);
    SHA1(bytes(data), size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray sha256(const QByteArray& data) {
    QByteArray out(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(bytes(data), size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray sha1(std::initializer_list<QByteArray> parts) { return digest(EVP_sha1(), parts); }

QByteArray sha256(std::initializer_list<QByteArray> parts) { return digest(EVP_sha256(), parts); }

// The derived key has exactly `length` bytes. Password and salt go in with explicit sizes, so zero
// bytes inside them count.
QByteArray pbkdf2Sha512(const QByteArray& password, const QByteArray& salt, int iterations, int length) {
    QByteArray out(length, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), bytes(salt), int(salt.size()), iterations,
                          EVP_sha512(), length, reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw kelpbox::StateError(QStringLiteral("PBKDF2 failed"));
    return out;
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    // CRYPTO_memcmp takes one length for both buffers, so sizes must match first. Unequal sizes
    // return at once, which means timing hides the contents but not the length.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}


} // namespace korallo
