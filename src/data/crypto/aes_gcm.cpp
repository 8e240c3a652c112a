/*
 * Encrypts and decrypts buffers with AES-256-GCM through OpenSSL, and allocates the large buffers
 * such work needs. An AesGcm256 keeps one context per direction, created on first use with the key
 * already set, so that seal and open supply just a fresh nonce for each message. Both then share
 * one loop for the data and differ in the tag: seal reads it out at the end, open sets it before
 * the final check. Since a context carries the state of the message in progress, calls in the same
 * direction on one object must not overlap.
 */
#include "data/crypto/aes_gcm.h"

#include "base/errors.h"

#include <openssl/evp.h>

#include <climits>
#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace kelpbox {

namespace {

// Fetched once for the process: an implicit fetch per initialisation is the
// costly part of EVP_EncryptInit_ex in OpenSSL 3.
const EVP_CIPHER* gcmCipher() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher)
        throw StateError(QStringLiteral("AES-256-GCM is not available"));
    return cipher;
}

[[noreturn]] void cipherFailure() { throw StateError(QStringLiteral("AES-256-GCM operation failed")); }

// Runs `size` bytes through the context in the direction it was set up for;
// EVP lengths are int, so a larger buffer goes in steps.
void cipherUpdate(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::int64_t size, std::uint8_t* out) {
    while (size > 0) {
        // Three GiB, 3221225472 bytes, goes as three steps of 1073741823 and a last one of 3. GCM
        // holds no bytes back, so each step must write exactly what it read.
        const int step = size > INT_MAX / 2 ? INT_MAX / 2 : int(size);
        int written = 0;
        if (EVP_CipherUpdate(ctx, out, &written, in, step) != 1 || written != step)
            cipherFailure();
        in += step;
        out += step;
        size -= step;
    }
}

} // namespace

// The bytes are uninitialised, so the caller must fill them before reading.
QByteArray largeByteArray(std::int64_t size) {
    QByteArray buffer(size, Qt::Uninitialized);
#ifdef Q_OS_LINUX
    constexpr std::uintptr_t kHuge = 2 << 20;
    if (size >= 4 * std::int64_t(kHuge)) {
        // From 8 MiB up, the range is narrowed to whole 2 MiB pages, start rounded up and end
        // down, so the hint never covers memory outside the buffer. For 8 MiB starting 1 MiB past
        // a boundary, the middle 6 MiB are covered.
        const auto begin = (reinterpret_cast<std::uintptr_t>(buffer.data()) + kHuge - 1) & ~(kHuge - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(buffer.data()) + std::uintptr_t(size)) & ~(kHuge - 1);
        if (end > begin)
            ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // only a hint
    }
#endif
    return buffer;
}

AesGcm256::AesGcm256(const QByteArray& key) : key_(key) {
    if (key.size() != kKeySize)
        throw ArgumentError(QStringLiteral("A drive key must be 32 bytes, not %1").arg(key.size()));
}

AesGcm256::~AesGcm256() {
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
}

evp_cipher_ctx_st* AesGcm256::context(bool encrypt) {
    EVP_CIPHER_CTX*& ctx = encrypt ? encrypt_ : decrypt_;
    if (ctx)
        return ctx;
    ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        cipherFailure();
    const auto* key = reinterpret_cast<const unsigned char*>(key_.constData());
    const int ok = encrypt ? EVP_EncryptInit_ex(ctx, gcmCipher(), nullptr, key, nullptr)
                           : EVP_DecryptInit_ex(ctx, gcmCipher(), nullptr, key, nullptr);
    // The default IV length of GCM is the 12 bytes we use.
    if (ok != 1)
        cipherFailure();
    return ctx;
}

// GCM requires a nonce never used before with the same key. An empty input still yields a tag.
void AesGcm256::seal(const std::uint8_t* nonce, const std::uint8_t* in, std::int64_t size, std::uint8_t* out,
                     std::uint8_t* tag) {
    EVP_CIPHER_CTX* ctx = context(true);
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1)
        cipherFailure();
    cipherUpdate(ctx, in, size, out);
    int tail = 0;
    // The final call must come before the tag is read, as it completes the tag; it adds no output
    // in GCM.
    if (EVP_EncryptFinal_ex(ctx, out + size, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, tag) != 1)
        cipherFailure();
}

// False means the tag does not match. By then the decrypted bytes are already in `out`, so the
// caller must discard them; other failures throw.
bool AesGcm256::open(const std::uint8_t* nonce, const std::uint8_t* in, std::int64_t size, const std::uint8_t* tag,
                     std::uint8_t* out) {
    EVP_CIPHER_CTX* ctx = context(false);
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1)
        cipherFailure();
    cipherUpdate(ctx, in, size, out);
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, const_cast<std::uint8_t*>(tag)) != 1)
        cipherFailure();
    int tail = 0;
    return EVP_DecryptFinal_ex(ctx, out + size, &tail) == 1;
}

} // namespace kelpbox
