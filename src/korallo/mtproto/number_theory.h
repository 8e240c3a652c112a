#pragma once

#include "base/clock.h"
#include "korallo/crypto/bignum.h"

#include <cstdint>
#include <utility>

namespace korallo {

// The server's pq split into its two factors, smaller first. The server is
// not authenticated yet when it sends pq, so only 4 <= pq < 2^64 is accepted
// (StateError "pq out of range" otherwise) and every loop is bounded. A pq
// without two factors (a prime, or one the walks cannot split) is no usable
// answer: StateError "pq has no two factors".
std::pair<BigNum, BigNum> factorize(const BigNum& pq, kelpbox::Random& random = kelpbox::SecureRandom::instance());
// Pollard's rho with Brent's cycle detection on machine integers; (0, 0) when
// no factor turned up.
std::pair<std::uint64_t, std::uint64_t> factorizeInt(std::uint64_t n);
// Pollard's rho with Floyd's cycle detection, at most `maxSteps` steps; (1, n)
// when no factor turned up.
std::pair<BigNum, BigNum> splitPQ(const BigNum& n, int maxSteps = 1'000'000);

// The server's Diffie-Hellman values, as the protocol asks clients to check
// them. Each failure is an ArgumentError with its own message.
void validateDHParams(int g, const BigNum& gA, const BigNum& dhPrime,
                      kelpbox::Random& random = kelpbox::SecureRandom::instance());
void validateGB(const BigNum& gB, const BigNum& dhPrime);
// The prime and generator part of validateDHParams: 2048 bits, g in 2..7, a
// safe prime (tested once per process per prime), g's residue rule.
void checkDHPrimeAndGenerator(int g, const BigNum& dhPrime,
                              kelpbox::Random& random = kelpbox::SecureRandom::instance());
void checkGeneratorResidue(int g, const BigNum& dhPrime);

struct DHValues {
    BigNum b;       // the client's secret exponent
    BigNum gab;     // g_a^b mod p: becomes the auth key
    BigNum gB;      // g^b mod p
};
DHValues makeGAB(int g, const BigNum& gA, const BigNum& dhPrime,
                 kelpbox::Random& random = kelpbox::SecureRandom::instance());

// `rounds` rounds with witnesses drawn from `random`.
bool millerRabin(const BigNum& n, kelpbox::Random& random = kelpbox::SecureRandom::instance(), int rounds = 30);
// How many safe-prime tests ran (the remembered prime skips them).
std::uint64_t safePrimeTestCount();

} // namespace korallo
