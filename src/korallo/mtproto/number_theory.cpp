/*
 * Does the arithmetic of the key exchange: splitting pq, testing primes and checking and computing
 * the Diffie-Hellman values. factorize rejects primes with millerRabin, tries the fast 64-bit walk
 * of factorizeInt and falls back to splitPQ. validateDHParams checks the prime and generator
 * before the range of g_a, and should precede makeGAB, whose gB then goes to validateGB. The last
 * prime that passed is remembered for the whole process under a mutex, as its test is costly.
 */
#include "korallo/mtproto/number_theory.h"

#include "base/errors.h"
#include "korallo/crypto/hashes.h"

#include <algorithm>
#include <mutex>
#include <optional>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace korallo {

using kelpbox::ArgumentError;

namespace {

// Bounds the walk for each constant c, so factorizeInt as a whole may take up to 31 times as many
// counted steps.
constexpr int kMaxRhoSteps = 1'000'000;

std::uint64_t mulmod(std::uint64_t a, std::uint64_t b, std::uint64_t n) {
#if defined(__SIZEOF_INT128__)
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b % n);
#else
    std::uint64_t high = 0;
    const std::uint64_t low = _umul128(a, b, &high);
    std::uint64_t rem = 0;
    // _udiv128 needs a quotient that fits 64 bits, hence a high word below n. Reducing it first
    // drops only multiples of n * 2^64, so the remainder is unchanged.
    _udiv128(high % n, low, n, &rem);
    return rem;
#endif
}

std::uint64_t gcd64(std::uint64_t a, std::uint64_t b) {
    while (b != 0) {
        const std::uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

std::uint64_t absDiff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// Guards both rememberedPrime and safePrimeTests.
std::mutex primeMutex;
std::optional<BigNum> rememberedPrime;
std::uint64_t safePrimeTests = 0;

void checkRange(const BigNum& v, const BigNum& p, const QString& name) {
    const BigNum two(2);
    if (v < two || v > p - two)
        throw ArgumentError(name + QStringLiteral(" out of range [2, dh_prime-2]"));
    // The margin is 2^1984, so a value must keep that distance from both 0 and p. The wider check
    // above comes first to give plainly invalid values their own message.
    const BigNum margin = BigNum::powerOfTwo(2048 - 64);
    if (v < margin || v > p - margin)
        throw ArgumentError(name + QStringLiteral(" outside recommended range"));
}

} // namespace

// Returns at the first c whose walk splits n. For n = 21 and c = 1, x = 2 while y goes to 5 and
// stays there; the difference 3 gives gcd(3, 21) = 3 and the result {3, 7}.
std::pair<std::uint64_t, std::uint64_t> factorizeInt(std::uint64_t n) {
    if (n % 2 == 0)
        return {2, n / 2};
    if (n < 3)
        return {1, n};
    for (std::uint64_t c = 1; c <= 31; ++c) {
        const std::uint64_t cc = c % n;
        const auto f = [n, cc](std::uint64_t v) {
            const std::uint64_t s = mulmod(v, v, n);
            // Both addends are below n, so one subtraction is enough. The second test catches a
            // sum that wrapped past 2^64; subtracting n then wraps back to the right value.
            return s + cc >= n || s + cc < s ? s + cc - n : s + cc;
        };
        std::uint64_t y = 2, r = 1, q = 1, g = 1, x = 0, ys = 0;
        int steps = 0;
        bool cycled = false;
        while (g == 1 && steps < kMaxRhoSteps && !cycled) {
            // x stays fixed while y first advances r steps and is then compared over the next r.
            // Doubling r each time eventually covers the cycle's length without storing the walk.
            x = y;
            for (std::uint64_t i = 0; i < r; ++i)
                y = f(y);
            for (std::uint64_t k = 0; k < r && g == 1 && steps < kMaxRhoSteps;) {
                ys = y;
                const std::uint64_t m = std::min<std::uint64_t>(128, r - k);
                for (std::uint64_t i = 0; i < m; ++i) {
                    y = f(y);
                    const std::uint64_t d = absDiff(x, y);
                    if (d == 0) {
                        // The walk closed its cycle without splitting n:
                        // this constant will not find a factor.
                        cycled = true;
                        break;
                    }
                    // Collects the differences of up to 128 steps in one product modulo n, so a
                    // single gcd serves the whole batch.
                    q = mulmod(q, d, n);
                    if (++steps >= kMaxRhoSteps)
                        break;
                }
                g = q != 0 ? gcd64(q, n) : gcd64(absDiff(x, ys), n);
                if (cycled)
                    break;
                k += m;
            }
            r *= 2;
        }
        // A gcd of 1 or n is no split, so the loop goes on with the next constant, which gives a
        // different walk.
        if (g != 1 && g != n) {
            const std::uint64_t other = n / g;
            return {std::min(g, other), std::max(g, other)};
        }
    }
    return {0, 0};
}

std::pair<BigNum, BigNum> splitPQ(const BigNum& n, int maxSteps) {
    const BigNum one(1);
    const auto f = [&n, &one](const BigNum& v) { return (v.modMul(v, n) + one) % n; };
    BigNum x(2), y(2), factor(1);
    for (int step = 0; step < maxSteps && factor == one; ++step) {
        x = f(x);
        y = f(f(y));
        BigNum d = x > y ? x - y : y - x;
        // When the walks meet, d is 0 and the factor becomes n, which ends the loop. The cofactor
        // is then 1 and the swap yields {1, n}, the same result as running out of steps.
        factor = d.isZero() ? n : BigNum::gcd(d, n);
    }
    if (factor == one)
        return {one, n};
    BigNum other = n / factor;
    if (other < factor)
        std::swap(other, factor);
    return {factor, other};
}

std::pair<BigNum, BigNum> factorize(const BigNum& pq, kelpbox::Random& random) {
    // The 64-bit limit also makes the toUint64 conversion below lossless.
    if (pq < BigNum(4) || pq.bits() > 64)
        throw kelpbox::StateError(QStringLiteral("pq out of range"));
    const auto noFactors = [] { return kelpbox::StateError(QStringLiteral("pq has no two factors")); };
    // A prime has no split to find; the rho walks would only run out their bounds.
    if (millerRabin(pq, random))
        throw noFactors();
    const auto [p, q] = factorizeInt(pq.toUint64());
    if (p != 0 && q != 0)
        return {BigNum(p), BigNum(q)};
    auto split = splitPQ(pq);
    if (split.first == BigNum(1))
        throw noFactors();
    return split;
}

// False is certain, true only highly probable. Small and even n are settled first, so the rounds
// see odd n of at least 5.
bool millerRabin(const BigNum& n, kelpbox::Random& random, int rounds) {
    const BigNum one(1), two(2), three(3);
    if (n < two)
        return false;
    if (n == two || n == three)
        return true;
    if (!n.isOdd())
        return false;
    const BigNum nMinus1 = n - one;
    const BigNum nMinus2 = n - two;
    // Writes n - 1 as d * 2^s with d odd; for n = 13, 12 becomes d = 3 and s = 2.
    BigNum d = nMinus1;
    int s = 0;
    while (!d.isOdd()) {
        d = d / two;
        ++s;
    }
    const int byteCount = (n.bits() + 7) / 8;
    for (int round = 0; round < rounds; ++round) {
        BigNum a;
        do {
            // The sum lies in 2..n-1, and the loop redraws n-1, since that base passes for every
            // odd n and would prove nothing.
            a = BigNum::fromBytes(random.bytes(byteCount)) % nMinus2 + two;
        } while (a > nMinus2);
        BigNum x = a.modExp(d, n);
        if (x == one || x == nMinus1)
            continue;
        bool witness = true;
        // For a prime n, the squarings must reach n-1 before the exponent gets to n-1; if they do
        // not, a proves n composite.
        for (int i = 0; i < s - 1; ++i) {
            x = x.modMul(x, n);
            if (x == nMinus1) {
                witness = false;
                break;
            }
        }
        if (witness)
            return false;
    }
    return true;
}

std::uint64_t safePrimeTestCount() {
    std::lock_guard lock(primeMutex);
    return safePrimeTests;
}

// Accepts g only if it is a quadratic residue modulo p, read off from p's remainder by quadratic
// reciprocity. For g = 2 and p = 23, 23 % 8 = 7 passes, and indeed 5 * 5 = 25 = 2 mod 23. 4 is a
// square, so it fits any p.
void checkGeneratorResidue(int g, const BigNum& p) {
    bool ok = false;
    switch (g) {
    case 2:
        ok = p.modWord(8) == 7;
        break;
    case 3:
        ok = p.modWord(3) == 2;
        break;
    case 4:
        ok = true;
        break;
    case 5: {
        const auto r = p.modWord(5);
        ok = r == 1 || r == 4;
        break;
    }
    case 6: {
        const auto r = p.modWord(24);
        ok = r == 19 || r == 23;
        break;
    }
    case 7: {
        const auto r = p.modWord(7);
        ok = r == 3 || r == 5 || r == 6;
        break;
    }
    default:
        throw ArgumentError(QStringLiteral("unsupported g=%1").arg(g));
    }
    if (!ok)
        throw ArgumentError(QStringLiteral("bad g=%1 for this dh_prime").arg(g));
}

void checkDHPrimeAndGenerator(int g, const BigNum& p, kelpbox::Random& random) {
    if (p.bits() != 2048)
        throw ArgumentError(QStringLiteral("dh_prime is not 2048 bits (got %1)").arg(p.bits()));
    if (g < 2 || g > 7)
        throw ArgumentError(QStringLiteral("g out of range [2, 7]: %1").arg(g));
    {
        // The lock is held during the test, so concurrent callers with the same prime wait and
        // then find it remembered.
        std::lock_guard lock(primeMutex);
        const bool known = rememberedPrime && *rememberedPrime == p;
        if (!known) {
            ++safePrimeTests;
            // Both p and (p-1)/2 must be prime. A failure throws before the assignment below, so a
            // bad prime is counted but never remembered.
            if (!millerRabin(p, random) || !millerRabin((p - BigNum(1)) / BigNum(2), random))
                throw ArgumentError(QStringLiteral("dh_prime is not a safe prime"));
            rememberedPrime = p;
        }
    }
    // Runs even for a remembered prime, because g may differ between calls.
    checkGeneratorResidue(g, p);
}

void validateDHParams(int g, const BigNum& gA, const BigNum& p, kelpbox::Random& random) {
    checkDHPrimeAndGenerator(g, p, random);
    checkRange(gA, p, QStringLiteral("g_a"));
}

void validateGB(const BigNum& gB, const BigNum& p) { checkRange(gB, p, QStringLiteral("g_b")); }

// Computes with the values as given, without range checks. The secret b is 256 random bytes, a
// 2048-bit exponent; the server reaches the same gab as g_b^a.
DHValues makeGAB(int g, const BigNum& gA, const BigNum& p, kelpbox::Random& random) {
    DHValues v;
    v.b = BigNum::fromBytes(random.bytes(256));
    v.gB = BigNum(std::uint64_t(g)).modExp(v.b, p, true);
    v.gab = gA.modExp(v.b, p, true);
    return v;
}

} // namespace korallo
