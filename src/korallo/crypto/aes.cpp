#include "korallo/crypto/aes.h"

#include "base/errors.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace korallo {

namespace {

using kelpbox::ArgumentError;

constexpr int kBlock = 16;
// EVP lengths are ints; larger inputs go through in slices.
constexpr qsizetype kMaxSlice = qsizetype(1) << 30;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Fetched once: an implicit fetch on every call costs more than a small message.
const EVP_CIPHER* cipher(const char* name) {
    const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!c)
        throw kelpbox::StateError(QStringLiteral("OpenSSL lacks %1").arg(QLatin1String(name)));
    return c;
}
const EVP_CIPHER* aes256Cbc() {
    static const EVP_CIPHER* c = cipher("AES-256-CBC");
    return c;
}
const EVP_CIPHER* aes256Ecb() {
    static const EVP_CIPHER* c = cipher("AES-256-ECB");
    return c;
}
const EVP_CIPHER* aes256Ctr() {
    static const EVP_CIPHER* c = cipher("AES-256-CTR");
    return c;
}

const unsigned char* u8(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }

CipherCtx newCtx(const EVP_CIPHER* c, const unsigned char* key, const unsigned char* iv, bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), c, key, iv, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        throw kelpbox::StateError(QStringLiteral("Cipher set-up failed"));
    return ctx;
}

void update(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, qsizetype length) {
    for (qsizetype done = 0; done < length;) {
        const int slice = int(std::min(kMaxSlice, length - done));
        int written = 0;
        if (EVP_CipherUpdate(ctx, out + done, &written, in + done, slice) != 1 || written != slice)
            throw kelpbox::StateError(QStringLiteral("Cipher failed"));
        done += slice;
    }
}

// dst = a ^ b over `length` bytes, word at a time (the compiler vectorises it).
void xorBytes(unsigned char* dst, const unsigned char* a, const unsigned char* b, qsizetype length) {
    qsizetype i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(dst + i, &x, 8);
    }
    for (; i < length; ++i)
        dst[i] = a[i] ^ b[i];
}

void checkIgeArguments(bool wholeBlocks, const QByteArray& key, const QByteArray& iv) {
    if (!wholeBlocks)
        throw ArgumentError(QStringLiteral("Data length must be a multiple of 16"));
    if (key.size() != 32)
        throw ArgumentError(QStringLiteral("Key must be 32 bytes"));
    if (iv.size() != 32)
        throw ArgumentError(QStringLiteral("IV must be 32 bytes"));
}

} // namespace

// IGE encryption c_i = E(p_i ^ c_(i-1)) ^ p_(i-1) is CBC in disguise. With
// y_i = E(p_i ^ c_(i-1)) we have c_(i-1) = y_(i-1) ^ p_(i-2), so
// y_i = E(q_i ^ y_(i-1)) where q_i = p_i ^ p_(i-2): plain CBC over q with the
// IV's ciphertext half as its IV (q_1 = p_1; p_0 is the IV's plaintext half).
// One CBC call does the serial part over the whole buffer, two XOR passes the rest.
void aesIgeEncryptInto(const IgePieces& plain, const QByteArray& key, const QByteArray& iv, char* outChars) {
    const qsizetype f = plain.front.size();
    const qsizetype h = plain.head.size();
    const qsizetype n = f + h + plain.tail.size();
    checkIgeArguments(f % kBlock == 0 && h % kBlock == 0 && n % kBlock == 0, key, iv);
    if (n == 0)
        return;
    auto* out = reinterpret_cast<unsigned char*>(outChars);
    const auto* head = reinterpret_cast<const unsigned char*>(plain.head.data());
    const unsigned char* ivPlain = u8(iv) + kBlock;
    // The plaintext block at byte offset `at`, wherever it lives.
    const auto block = [&](qsizetype at) {
        if (at < f)
            return reinterpret_cast<const unsigned char*>(plain.front.data()) + at;
        if (at < f + h)
            return head + (at - f);
        return reinterpret_cast<const unsigned char*>(plain.tail.data()) + (at - f - h);
    };
    // Blocks [from, to) one at a time: out = first ^ second, where the
    // operands are given by byte offset.
    const auto xorEach = [&](qsizetype from, qsizetype to, auto first, auto second) {
        for (qsizetype at = from; at < to; at += kBlock)
            xorBytes(out + at, first(at), second(at), kBlock);
    };

    // q: the bulk inside `head` in one pass, the edges block by block.
    std::memcpy(out, block(0), kBlock);
    const qsizetype bulkQFrom = f + 2 * kBlock;
    const qsizetype bulkQTo = std::max(bulkQFrom, f + h);
    const auto plainTwoBack = [&](qsizetype at) { return at == kBlock ? ivPlain : block(at - 2 * kBlock); };
    xorEach(kBlock, std::min(n, bulkQFrom), block, plainTwoBack);
    if (bulkQTo > bulkQFrom)
        xorBytes(out + bulkQFrom, head + 2 * kBlock, head, bulkQTo - bulkQFrom);
    xorEach(bulkQTo, n, block, plainTwoBack);

    auto ctx = newCtx(aes256Cbc(), u8(key), u8(iv), true);
    update(ctx.get(), out, out, n);

    // c_i = y_i ^ p_(i-1).
    xorBytes(out, out, ivPlain, kBlock);
    const qsizetype bulkCFrom = f + kBlock;
    const qsizetype bulkCTo = std::max(bulkCFrom, f + h);
    const auto outAt = [&](qsizetype at) { return static_cast<const unsigned char*>(out + at); };
    const auto plainOneBack = [&](qsizetype at) { return block(at - kBlock); };
    xorEach(kBlock, std::min(n, bulkCFrom), outAt, plainOneBack);
    if (bulkCTo > bulkCFrom)
        xorBytes(out + bulkCFrom, out + bulkCFrom, head, bulkCTo - bulkCFrom);
    xorEach(bulkCTo, n, outAt, plainOneBack);
}

QByteArray aesIgeEncrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv) {
    QByteArray result(data.size(), Qt::Uninitialized);
    aesIgeEncryptInto({{}, data, {}}, key, iv, result.data());
    return result;
}

// Decryption feeds each block's output into the next block's input, and
// OpenSSL has no chained mode over the inverse cipher, so this one goes block
// by block through the cheapest EVP entry point.
QByteArray aesIgeDecrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv) {
    return aesIgeDecrypt(QByteArrayView(data), key, iv);
}

namespace {

// `in` and `out` may be the same memory: each ciphertext block is kept before
// its plaintext replaces it.
void igeDecryptBlocks(const unsigned char* in, unsigned char* out, qsizetype n, const QByteArray& key,
                      const QByteArray& iv) {
    unsigned char prevCipher[kBlock];
    std::memcpy(prevCipher, u8(iv), kBlock);
    const unsigned char* prevPlain = u8(iv) + kBlock;
    auto ctx = newCtx(aes256Ecb(), u8(key), nullptr, false);
    for (qsizetype i = 0; i < n; i += kBlock) {
        unsigned char cipher[kBlock];
        unsigned char block[kBlock];
        std::memcpy(cipher, in + i, kBlock);
        xorBytes(block, cipher, prevPlain, kBlock);
        if (EVP_Cipher(ctx.get(), block, block, kBlock) <= 0)
            throw kelpbox::StateError(QStringLiteral("Cipher failed"));
        xorBytes(out + i, block, prevCipher, kBlock);
        std::memcpy(prevCipher, cipher, kBlock);
        prevPlain = out + i;
    }
}

} // namespace

QByteArray aesIgeDecrypt(QByteArrayView data, const QByteArray& key, const QByteArray& iv) {
    checkIgeArguments(data.size() % kBlock == 0, key, iv);
    const qsizetype n = data.size();
    if (n == 0)
        return {};
    QByteArray result(n, Qt::Uninitialized);
    igeDecryptBlocks(reinterpret_cast<const unsigned char*>(data.data()), reinterpret_cast<unsigned char*>(result.data()), n,
                     key, iv);
    return result;
}

QByteArray aesIgeDecryptInPlace(QByteArray data, const QByteArray& key, const QByteArray& iv) {
    checkIgeArguments(data.size() % kBlock == 0, key, iv);
    if (data.isEmpty())
        return data;
    auto* bytes = reinterpret_cast<unsigned char*>(data.data());
    igeDecryptBlocks(bytes, bytes, data.size(), key, iv);
    return data;
}

QByteArray aesCtrDecrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv) {
    if (key.size() != 32)
        throw ArgumentError(QStringLiteral("Key must be 32 bytes"));
    if (iv.size() != kBlock)
        throw ArgumentError(QStringLiteral("IV must be 16 bytes"));
    QByteArray result(data.size(), Qt::Uninitialized);
    if (data.isEmpty())
        return result;
    auto ctx = newCtx(aes256Ctr(), u8(key), u8(iv), true);
    update(ctx.get(), reinterpret_cast<unsigned char*>(result.data()), u8(data), data.size());
    return result;
}

namespace {

constexpr int kGcmNonce = 12;
constexpr int kGcmTag = 16;

const EVP_CIPHER* aes256Gcm() {
    static const EVP_CIPHER* c = cipher("AES-256-GCM");
    return c;
}

} // namespace

QByteArray aesGcmSeal(const QByteArray& plain, const QByteArray& key, const QByteArray& nonce) {
    if (key.size() != 32 || nonce.size() != kGcmNonce)
        throw ArgumentError(QStringLiteral("AES-GCM needs a 32-byte key and a 12-byte nonce"));
    CipherCtx ctx = newCtx(aes256Gcm(), u8(key), u8(nonce), true);
    QByteArray out = nonce;
    out.resize(kGcmNonce + plain.size() + kGcmTag);
    auto* body = reinterpret_cast<unsigned char*>(out.data() + kGcmNonce);
    update(ctx.get(), body, u8(plain), plain.size());
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx.get(), body + plain.size(), &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTag, body + plain.size()) != 1)
        throw kelpbox::StateError(QStringLiteral("AES-GCM sealing failed"));
    return out;
}

QByteArray aesGcmOpen(const QByteArray& sealed, const QByteArray& key) {
    const auto damaged = [] { return kelpbox::FormatError(QStringLiteral("Sealed data is damaged or the key is wrong")); };
    if (key.size() != 32)
        throw ArgumentError(QStringLiteral("AES-GCM needs a 32-byte key and a 12-byte nonce"));
    if (sealed.size() < kGcmNonce + kGcmTag)
        throw damaged();
    const qsizetype length = sealed.size() - kGcmNonce - kGcmTag;
    CipherCtx ctx = newCtx(aes256Gcm(), u8(key), u8(sealed), false);
    QByteArray out(length, Qt::Uninitialized);
    update(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), u8(sealed) + kGcmNonce, length);
    QByteArray tag = sealed.right(kGcmTag);
    int tail = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTag, tag.data()) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &tail) != 1)
        throw damaged();
    return out;
}

} // namespace korallo
