/*
 * Implements non-negative big-endian number handling and modular arithmetic on top of OpenSSL's
 * BIGNUM. Arithmetic leaves its operands untouched: a default-constructed BigNum supplies the
 * storage for the result, and operations that need scratch space open a BN_CTX for that one call.
 * OpenSSL reports trouble through return values, which two small helpers turn into exceptions, so
 * a returned number is a finished one.
 */
#include "korallo/crypto/bignum.h"

#include "base/errors.h"

namespace korallo {

namespace {

BIGNUM* checked(BIGNUM* bn) {
    if (!bn)
        throw std::bad_alloc();
    return bn;
}

// Takes OpenSSL's 1-or-0 result, or a pointer comparison, and puts `what` in the message: a failed
// "add" reads "Big integer add failed".
void check(int ok, const char* what) {
    if (!ok)
        throw kelpbox::StateError(QStringLiteral("Big integer %1 failed").arg(QLatin1String(what)));
}

struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Ctx = std::unique_ptr<BN_CTX, BnCtxFree>;

Ctx newCtx() {
    BN_CTX* c = BN_CTX_new();
    if (!c)
        throw std::bad_alloc();
    return Ctx(c);
}

} // namespace

BigNum::BigNum() : bn_(checked(BN_new())) {}

BigNum::BigNum(std::uint64_t value) : BigNum() {
    // BN_set_word takes an unsigned long, which is 32 bits on Windows.
    unsigned char be[8];
    // Most significant byte first: for 0x0102, be[6] is shifted by 8 and gets 1, be[7] is shifted
    // by 0 and gets 2.
    for (int i = 0; i < 8; ++i)
        be[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
    check(BN_bin2bn(be, 8, bn_.get()) != nullptr, "set");
}

BigNum::BigNum(const BigNum& other) : bn_(checked(BN_dup(other.bn_.get()))) {}

// Copies the digits into the BIGNUM this object already owns, so the target must still hold one; a
// moved-from object has a null pointer.
BigNum& BigNum::operator=(const BigNum& other) {
    if (this != &other)
        check(BN_copy(bn_.get(), other.bn_.get()) != nullptr, "copy");
    return *this;
}

BigNum BigNum::fromBytes(const QByteArray& bigEndian) {
    BigNum n;
    check(BN_bin2bn(reinterpret_cast<const unsigned char*>(bigEndian.constData()), int(bigEndian.size()),
                    n.bn_.get()) != nullptr,
          "read");
    return n;
}

BigNum BigNum::powerOfTwo(int exponent) {
    BigNum n;
    check(BN_set_bit(n.bn_.get(), exponent), "set bit");
    return n;
}

QByteArray BigNum::toBytes() const {
    const int n = BN_num_bytes(bn_.get());
    // Zero has no significant bytes in OpenSSL, so without this case the result would be an empty
    // array.
    if (n == 0)
        return QByteArray(1, '\0');
    QByteArray out(n, Qt::Uninitialized);
    BN_bn2bin(bn_.get(), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray BigNum::toBytes(int length) const {
    const int n = BN_num_bytes(bn_.get());
    // For 0x010203, length 4 gives 00 01 02 03 here, while length 2 falls through and keeps 02 03.
    // Zero also lands here and becomes all zero bytes.
    if (n <= length) {
        QByteArray out(length, Qt::Uninitialized);
        check(BN_bn2binpad(bn_.get(), reinterpret_cast<unsigned char*>(out.data()), length) == length, "write");
        return out;
    }
    return toBytes().right(length);
}

std::uint64_t BigNum::toUint64() const {
    const QByteArray b = toBytes(8);
    std::uint64_t v = 0;
    for (char c : b)
        v = (v << 8) | static_cast<unsigned char>(c);
    return v;
}

// The remainder is smaller than the divisor, so it fits in 64 bits. A zero divisor raises
// ArgumentError in operator%.
std::uint64_t BigNum::modWord(std::uint64_t divisor) const {
    return (*this % BigNum(divisor)).toUint64();
}

BigNum BigNum::operator+(const BigNum& other) const {
    BigNum r;
    check(BN_add(r.bn_.get(), bn_.get(), other.bn_.get()), "add");
    return r;
}

BigNum BigNum::operator-(const BigNum& other) const {
    BigNum r;
    check(BN_sub(r.bn_.get(), bn_.get(), other.bn_.get()), "sub");
    return r;
}

BigNum BigNum::operator*(const BigNum& other) const {
    BigNum r;
    auto ctx = newCtx();
    check(BN_mul(r.bn_.get(), bn_.get(), other.bn_.get(), ctx.get()), "mul");
    return r;
}

BigNum BigNum::operator/(const BigNum& other) const {
    if (other.isZero())
        throw kelpbox::ArgumentError(QStringLiteral("Division by zero"));
    BigNum r;
    auto ctx = newCtx();
    check(BN_div(r.bn_.get(), nullptr, bn_.get(), other.bn_.get(), ctx.get()), "div");
    return r;
}

BigNum BigNum::operator%(const BigNum& other) const {
    if (other.isZero())
        throw kelpbox::ArgumentError(QStringLiteral("Division by zero"));
    BigNum r;
    auto ctx = newCtx();
    // BN_nnmod keeps the remainder non-negative even after a subtraction went below zero: -3
    // modulo 7 is 4, where BN_mod would give -3.
    check(BN_nnmod(r.bn_.get(), bn_.get(), other.bn_.get(), ctx.get()), "mod");
    return r;
}

BigNum BigNum::modExp(const BigNum& exponent, const BigNum& modulus, bool secretExponent) const {
    if (modulus.isZero())
        throw kelpbox::ArgumentError(QStringLiteral("Division by zero"));
    BigNum r;
    auto ctx = newCtx();
    // The constant-time routine works in Montgomery form, which exists only for odd moduli.
    if (secretExponent && modulus.isOdd()) {
        // The flag goes on a copy because the caller's exponent is const.
        BigNum e(exponent);
        BN_set_flags(e.bn_.get(), BN_FLG_CONSTTIME);
        check(BN_mod_exp_mont_consttime(r.bn_.get(), bn_.get(), e.bn_.get(), modulus.bn_.get(), ctx.get(), nullptr),
              "mod exp");
    } else {
        check(BN_mod_exp(r.bn_.get(), bn_.get(), exponent.bn_.get(), modulus.bn_.get(), ctx.get()), "mod exp");
    }
    return r;
}

BigNum BigNum::modMul(const BigNum& other, const BigNum& modulus) const {
    BigNum r;
    auto ctx = newCtx();
    check(BN_mod_mul(r.bn_.get(), bn_.get(), other.bn_.get(), modulus.bn_.get(), ctx.get()), "mod mul");
    return r;
}

BigNum BigNum::gcd(const BigNum& a, const BigNum& b) {
    BigNum r;
    auto ctx = newCtx();
    check(BN_gcd(r.bn_.get(), a.bn_.get(), b.bn_.get(), ctx.get()), "gcd");
    return r;
}

} // namespace korallo
