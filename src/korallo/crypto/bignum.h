#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>

#include <openssl/bn.h>

namespace korallo {

// An owned, non-negative OpenSSL big integer. The handshake and the password
// proof read and write their numbers as unsigned big-endian byte strings.
class BigNum {
public:
    BigNum();
    explicit BigNum(std::uint64_t value);
    BigNum(const BigNum& other);
    BigNum& operator=(const BigNum& other);
    BigNum(BigNum&&) noexcept = default;
    BigNum& operator=(BigNum&&) noexcept = default;

    // The bytes as one unsigned big-endian number; no bytes give zero.
    static BigNum fromBytes(const QByteArray& bigEndian);
    // 2^exponent.
    static BigNum powerOfTwo(int exponent);

    // Minimal big-endian form; zero gives the single byte 0.
    QByteArray toBytes() const;
    // Exactly `length` bytes: zero bytes in front when shorter, the last
    // `length` bytes when longer.
    QByteArray toBytes(int length) const;

    int bits() const { return BN_num_bits(bn_.get()); }
    bool isZero() const { return BN_is_zero(bn_.get()); }
    bool isOdd() const { return BN_is_odd(bn_.get()); }
    // Only meaningful when bits() <= 64.
    std::uint64_t toUint64() const;
    // The remainder modulo a machine word.
    std::uint64_t modWord(std::uint64_t divisor) const;

    BigNum operator+(const BigNum& other) const;
    BigNum operator-(const BigNum& other) const; // may go negative; see isNegative()
    BigNum operator*(const BigNum& other) const;
    BigNum operator/(const BigNum& other) const;
    BigNum operator%(const BigNum& other) const;
    bool isNegative() const { return BN_is_negative(bn_.get()); }

    // (this ^ exponent) mod modulus. `secretExponent` selects the
    // constant-time ladder for exponents that must not leak through timing.
    BigNum modExp(const BigNum& exponent, const BigNum& modulus, bool secretExponent = false) const;
    BigNum modMul(const BigNum& other, const BigNum& modulus) const;
    static BigNum gcd(const BigNum& a, const BigNum& b);

    int compare(const BigNum& other) const { return BN_cmp(bn_.get(), other.bn_.get()); }
    bool operator==(const BigNum& o) const { return compare(o) == 0; }
    bool operator!=(const BigNum& o) const { return compare(o) != 0; }
    bool operator<(const BigNum& o) const { return compare(o) < 0; }
    bool operator<=(const BigNum& o) const { return compare(o) <= 0; }
    bool operator>(const BigNum& o) const { return compare(o) > 0; }
    bool operator>=(const BigNum& o) const { return compare(o) >= 0; }

    const BIGNUM* get() const { return bn_.get(); }
    BIGNUM* get() { return bn_.get(); }

private:
    struct Free {
        void operator()(BIGNUM* b) const { BN_clear_free(b); }
    };
    std::unique_ptr<BIGNUM, Free> bn_;
};

} // namespace korallo
