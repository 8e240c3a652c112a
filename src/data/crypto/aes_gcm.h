#pragma once

// The AES-256-GCM core under the sealed container: 12-byte nonces, 16-byte
// tags, no associated data. One object keys its cipher contexts once; every
// call afterwards only sets a new nonce, so sealing segment after segment
// costs no allocation and no key schedule.

#include <QByteArray>

#include <cstdint>

struct evp_cipher_ctx_st;

namespace kelpbox {

// A buffer for hundreds of MiB of cipher output. Linux faults fresh memory in
// 4 KiB pages, which can cost more than the cipher itself; a huge-page hint
// before the first touch avoids most of that. Contents are uninitialised.
QByteArray largeByteArray(std::int64_t size);

class AesGcm256 {
public:
    static constexpr int kKeySize = 32;
    static constexpr int kNonceSize = 12;
    static constexpr int kTagSize = 16;

    // Fails with ArgumentError unless the key is 32 bytes.
    explicit AesGcm256(const QByteArray& key);
    ~AesGcm256();
    AesGcm256(const AesGcm256&) = delete;
    AesGcm256& operator=(const AesGcm256&) = delete;

    // Encrypts `size` bytes from `in` to `out` (which may be `in`) and writes the 16-byte tag.
    void seal(const std::uint8_t* nonce, const std::uint8_t* in, std::int64_t size, std::uint8_t* out,
              std::uint8_t* tag);
    // Decrypts `size` bytes from `in` to `out`; false when the tag does not authenticate them.
    // On false, `out` holds unauthenticated bytes that must not be used.
    [[nodiscard]] bool open(const std::uint8_t* nonce, const std::uint8_t* in, std::int64_t size,
                            const std::uint8_t* tag, std::uint8_t* out);

private:
    evp_cipher_ctx_st* context(bool encrypt);

    QByteArray key_;
    evp_cipher_ctx_st* encrypt_ = nullptr;
    evp_cipher_ctx_st* decrypt_ = nullptr;
};

} // namespace kelpbox
