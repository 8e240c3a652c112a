/*
 * Checks the arithmetic a client does on numbers a server sends: splitting pq, testing for primes,
 * judging the DH prime, generator and public value, and making its own half of the exchange. Most
 * tests are tables whose rows give an input and the result or exact error text. Many inputs lie a
 * step or two from the well-known DH prime or from a power of two, so each hits one limit. The
 * safe prime test is counted process-wide, so its test compares counts instead of expecting a
 * fixed number.
 */
#include "korallo/crypto/hashes.h"
#include "korallo/mtproto/number_theory.h"

#include "support/fake_dc/fake_dc.h"
#include "korallo/test_helpers.h"

namespace korallo {
namespace {

using testing::expectError;

BigNum wellKnownPrime() { return BigNum::fromBytes(korallo::testing::wellKnownDhPrime()); }

BigNum parse(const char* hexDigits) { return BigNum::fromBytes(QByteArray::fromHex(hexDigits)); }

QByteArray toHex(const BigNum& n) { return n.toBytes().toHex(); }

TEST(Factorize, SplitsPqSmallerFactorFirst) {
    struct Row {
        std::uint64_t pq, p, q;
    };
    // 4 shows that both factors may be equal. The fifth product is (2^32 - 17) * (2^32 - 5), just
    // below 2^64: it still fits the field, but squaring modulo it needs more than 64 bits on the
    // way.
    const Row rows[] = {
        {94, 2, 47},
        {4, 2, 2},
        {15, 3, 5},
        {0x17ED48941A08F981ULL, 0x494C553B, 0x53911073},                 // the protocol's sample
        {4294967279ULL * 4294967291ULL, 4294967279ULL, 4294967291ULL}, // two 32-bit primes
        {1000003ULL * 4294967291ULL, 1000003ULL, 4294967291ULL},
    };
    for (const Row& r : rows) {
        const auto [p, q] = factorize(BigNum(r.pq));
        EXPECT_EQ(p.toUint64(), r.p) << r.pq;
        EXPECT_EQ(q.toUint64(), r.q) << r.pq;
    }
    // Many factors: any split will do, as long as it is one.
    const auto [p, q] = factorize(BigNum(~std::uint64_t(0)));
    // 2^64 - 1 is 3 * 5 * 17 * 257 * 641 * 65537 * 6700417, so which split is found depends on the
    // search. Together with the product below, p > 1 also rules out the trivial split.
    EXPECT_GT(p, BigNum(1));
    EXPECT_LE(p, q);
    EXPECT_EQ(p * q, BigNum(~std::uint64_t(0)));
}

// pq comes before the server has proved anything: out-of-range values are
// refused, and primes (whose rho walk cycles without a factor) end without a
// hang as an unusable answer.
TEST(Factorize, RefusesOrBoundsHostilePq) {
    // 4 is the smallest pq accepted, and 2^64 is the first value that no longer fits in 64 bits.
    for (const BigNum& pq : {BigNum(0), BigNum(1), BigNum(2), BigNum(3), BigNum::powerOfTwo(64),
                             BigNum::powerOfTwo(64) + BigNum(13), wellKnownPrime()}) {
        expectError<kelpbox::StateError>([&] { factorize(pq); }, QStringLiteral("pq out of range"));
    }
    for (std::uint64_t prime : {5ULL, 7ULL, 13ULL, 1000003ULL}) {
        // The same failure looks different at each level: factorize throws, factorizeInt returns
        // {0, 0}, and splitPQ returns 1 and pq itself. Callers of the last two have to check for
        // these values.
        expectError<kelpbox::StateError>([&] { factorize(BigNum(prime)); }, QStringLiteral("pq has no two factors"));
        // The walks themselves: a cycle closing without a factor ends the search.
        EXPECT_EQ(factorizeInt(prime), (std::pair<std::uint64_t, std::uint64_t>{0, 0})) << prime;
        const auto [one, same] = splitPQ(BigNum(prime), 10'000);
        EXPECT_EQ(one, BigNum(1)) << prime;
        EXPECT_EQ(same, BigNum(prime)) << prime;
    }
}

TEST(MillerRabin, PrimesCarmichaelNumbersAndStrongPseudoprimes) {
    struct Row {
        BigNum n;
        bool prime;
        const char* what;
    };
    const BigNum p = wellKnownPrime();
    // Carmichael numbers such as 561 = 3 * 11 * 17 pass Fermat's test for every base that shares
    // no factor with them, so they need the stronger check. 3215031751 passes even that for bases
    // 2, 3, 5 and 7, so a test with only these would call it prime. That p and (p-1)/2 are both
    // prime is what makes p a safe prime.
    const Row rows[] = {
        {BigNum(2), true, "2"},
        {BigNum(3), true, "3"},
        {BigNum::powerOfTwo(61) - BigNum(1), true, "2^61-1"},
        {BigNum::powerOfTwo(127) - BigNum(1), true, "2^127-1"},
        {p, true, "the DH prime"},
        {(p - BigNum(1)) / BigNum(2), true, "(p-1)/2"},
        {BigNum(0), false, "0"},
        {BigNum(1), false, "1"},
        {BigNum(4), false, "4"},
        {BigNum(561), false, "Carmichael 561"},
        {BigNum(1105), false, "Carmichael 1105"},
        {BigNum(1729), false, "Carmichael 1729"},
        {BigNum(41041), false, "Carmichael 41041"},
        {BigNum(825265), false, "Carmichael 825265"},
        {BigNum(321197185), false, "Carmichael 321197185"},
        {BigNum(3215031751ULL), false, "strong pseudoprime to bases 2, 3, 5, 7"},
        {p - BigNum(2), false, "p-2"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(millerRabin(r.n), r.prime) << r.what;
}

TEST(DhChecks, GeneratorResidueRules) {
    struct Row {
        int g;
        std::uint64_t p;
        bool ok;
    };
    // Only a remainder of p counts, so small primes can stand for 2048-bit ones. 23 mod 8 = 7 lets
    // g=2 through and 11 mod 8 = 3 doesn't. For g=7, the primes 17, 19 and 13 leave 3, 5 and 6,
    // while 29 leaves 1 and is refused.
    const Row rows[] = {
        {2, 23, true},  {2, 11, false}, // p mod 8 = 7
        {3, 11, true},  {3, 7, false},  // p mod 3 = 2
        {4, 7, true},   {4, 13, true},  // any prime
        {5, 11, true},  {5, 19, true},  {5, 13, false}, // p mod 5 = 1 or 4
        {6, 19, true},  {6, 23, true},  {6, 11, false}, // p mod 24 = 19 or 23
        {7, 17, true},  {7, 19, true},  {7, 13, true},  {7, 29, false}, // p mod 7 = 3, 5 or 6
    };
    for (const Row& r : rows) {
        if (r.ok) {
            EXPECT_NO_THROW(checkGeneratorResidue(r.g, BigNum(r.p))) << r.g << " " << r.p;
        } else {
            expectError<kelpbox::ArgumentError>([&] { checkGeneratorResidue(r.g, BigNum(r.p)); },
                                                QStringLiteral("bad g=%1 for this dh_prime").arg(r.g));
        }
    }
    // A generator without a rule gets its own message, not the one for an unsuitable prime.
    expectError<kelpbox::ArgumentError>([] { checkGeneratorResidue(9, BigNum(23)); }, QStringLiteral("unsupported g=9"));
}

TEST(DhChecks, ServerValuesOnTheWellKnownPrime) {
    const BigNum p = wellKnownPrime();
    // 2^1984 is 2^(2048-64), so the recommended range keeps public values 64 bits away from both
    // ends of a 2048-bit prime.
    const BigNum margin = BigNum::powerOfTwo(1984);
    // Lies well inside the recommended range, so rows that use it can fail only on the generator
    // or the prime.
    const BigNum gA = BigNum::powerOfTwo(2000);
    // A 2048-bit prime whose (p-1)/2 is composite (made with `openssl prime -generate`).
    const BigNum unsafePrime = parse(
        "e2d67a4bfab9bbf7a84a49548cbbfe58d24bbcdbff88979bbd104681ed2bc94553e9c652756a7e7f8e04aeb1abcfcbd5"
        "59c7ddf9abc20a11a5a2720347dcc4cd5c294f89d92e7ba4f5ba2e61bab9d1104427683a5a7a8a0cabdb693099620a3e"
        "0a762025c91e2178f1bcbdb2cdc6809cda4c126bb2734958e373ac00f04a2ec479c53491d879b96f0989a38d5646b656"
        "4055e25cb1fd66735c276011341115ea0496c1505b7f91c397f4de64c5e5b810ee2790fd8ff8adaddc3a2a9899e951d2"
        "3a7fa3cbc8921362f47db06432669420f0f012283f2801d0d71a795a8ef58d4f20d7edeff663850b36074565821de89e"
        "6e8fcb388038276cd8d42b6f7bd001dd");
    struct Row {
        int g;
        BigNum gA;
        BigNum prime;
        const char* error; // nullptr: accepted
    };
    // p / 2 loses a bit and fails on size, while p - 2 keeps 2048 bits but is not prime. For g_a,
    // the values 1 and p - 1 fail the strict range, as their powers are only 1 or p - 1 and would
    // give the shared key away. 2^1984 - 1 passes that range but fails the recommended one, whose
    // two ends, margin and p - margin, are themselves accepted.
    const Row rows[] = {
        {3, gA, p, nullptr},
        {4, gA, p, nullptr},
        {7, gA, p, nullptr},
        {2, gA, p, "bad g=2 for this dh_prime"},
        {5, gA, p, "bad g=5 for this dh_prime"},
        {6, gA, p, "bad g=6 for this dh_prime"},
        {8, gA, p, "g out of range [2, 7]: 8"},
        {1, gA, p, "g out of range [2, 7]: 1"},
        {3, gA, p / BigNum(2), "dh_prime is not 2048 bits (got 2047)"},
        {3, gA, p - BigNum(2), "dh_prime is not a safe prime"},
        {3, gA, unsafePrime, "dh_prime is not a safe prime"},
        {3, BigNum(1), p, "g_a out of range [2, dh_prime-2]"},
        {3, p - BigNum(1), p, "g_a out of range [2, dh_prime-2]"},
        {3, margin - BigNum(1), p, "g_a outside recommended range"},
        {3, margin, p, nullptr},
        {3, p - margin, p, nullptr},
        {3, p - margin + BigNum(1), p, "g_a outside recommended range"},
    };
    for (const Row& r : rows) {
        if (!r.error) {
            EXPECT_NO_THROW(validateDHParams(r.g, r.gA, r.prime)) << r.g << " " << toHex(r.gA).left(16).constData();
        } else {
            expectError<kelpbox::ArgumentError>([&] { validateDHParams(r.g, r.gA, r.prime); },
                                                QString::fromLatin1(r.error));
        }
    }
    // The client's own public value is held to the same limits as g_a, with messages that name
    // g_b.
    expectError<kelpbox::ArgumentError>([&] { validateGB(BigNum(1), p); }, "g_b out of range [2, dh_prime-2]");
    expectError<kelpbox::ArgumentError>([&] { validateGB(p - BigNum(1), p); }, "g_b out of range [2, dh_prime-2]");
    expectError<kelpbox::ArgumentError>([&] { validateGB(margin - BigNum(1), p); }, "g_b outside recommended range");
    expectError<kelpbox::ArgumentError>([&] { validateGB(p - margin + BigNum(1), p); },
                                        "g_b outside recommended range");
    EXPECT_NO_THROW(validateGB(margin, p));
}

TEST(DhChecks, TheSafePrimeTestRunsOncePerPrime) {
    const BigNum p = wellKnownPrime();
    validateDHParams(3, BigNum::powerOfTwo(2000), p);
    // Read after a first call, since another test in the same process may already have checked
    // this prime. From here on the count must not move, even with another g or g_a, because the
    // result depends on the prime alone.
    const auto tests = safePrimeTestCount();
    validateDHParams(3, BigNum::powerOfTwo(2001), p);
    validateDHParams(4, BigNum::powerOfTwo(2002), p);
    EXPECT_EQ(safePrimeTestCount(), tests);
}

TEST(DhChecks, MakeGabAgreesWithTheServer) {
    const BigNum p = wellKnownPrime();
    // Plays the server's secret exponent, which a client never sees; the test needs it to compute
    // the server's side.
    const BigNum a = BigNum::fromBytes(kelpbox::SecureRandom::instance().bytes(256));
    const BigNum gA = BigNum(3).modExp(a, p);
    const DHValues mine = makeGAB(3, gA, p);
    EXPECT_EQ(mine.gB, BigNum(3).modExp(mine.b, p));
    // The client gets this value as gA^b and the server as gB^a. Both are 3^(a*b) mod p, so they
    // must agree.
    EXPECT_EQ(mine.gab, mine.gB.modExp(a, p));
    // Guards against a short exponent. One drawn from 256 random bytes has 2000 bits or fewer only
    // with a chance of 2^-48.
    EXPECT_GT(mine.b.bits(), 2000);
}

} // namespace
} // namespace korallo
