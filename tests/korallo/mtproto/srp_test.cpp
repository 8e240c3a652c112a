/*
 * Checks the client's side of the SRP password proof against precomputed values. The cases go
 * through one helper that calls computeSrpCheck with a preset secret in place of random bytes, so
 * A and M1 come out the same on each run; the empty-password case calls it directly to see whether
 * randomness was used. Accepted input is compared byte for byte, and refused input by its exact
 * error text. Changing the password, a salt or the secret pattern means computing the golden
 * values again.
 */
#include "korallo/crypto/bignum.h"
#include "korallo/mtproto/srp.h"

#include "support/fake_dc/fake_dc.h"
#include "korallo/test_helpers.h"

namespace korallo {
namespace {

using testing::expectError;
using testing::FixedRandom;
using testing::hex;
using testing::pattern;

// Golden values computed once with Python's hashlib and pow from the published
// formulas; the script also checked that the server's S = (A v^u)^b agrees.
// g = 3, p = the well-known prime, secret a = (i*29+17)&0xff, B = k v + g^b.
const char* kSalt1 = "4a1b2c3d4e5f60718293a4b5c6d7e8f9";
const char* kSalt2 = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
// Cyrillic letters and a check mark make the hash depend on how the text is turned into bytes,
// which a plain ASCII password would hide.
const QString kPassword = QStringLiteral("пароль-1 ✓");
const char* kB =
    "56cb1b53289fc70c8a28346ac7c51f3801f1362c937bfa91e97dcb9330caf161d1dc54d07999bdc06d95304b050a3e1c"
    "0999a574b5253443682960199de069bacd30c09a2bbc9f3288a7e5c6afbd2b1327f329fa34e0d7552159d1f3023e4d06"
    "d3916199b9872ec926275c7daeb739b599786ea8d62700072ee7d6b7b4116a6865cb70a8d1388adca1c1703f0cf85a4e"
    "1330ab1e46f46ad76b5a750f06cb4fe7edd6b5a95e972070af7b3ec70b36c8da8c31c75b8980547689daccd5cc1a5d74"
    "0bcfb20531800cf4f83749827c53751dda392910d6bf72df45039095c18f385490b4f36fb00b7dcb4864442478fd6b2d"
    "e5d7796899d4479698acc0101cbb1c0c";
const char* kA =
    "b6765271f6bf49b20b607077a9f5e0c4d3dfbcac989c928d047ab629bde43d7a3d2fc26b366d564c55245d465fd93b5f"
    "b5f3ce867c914e5522aec96e665c494b418d3c644523a013e428298c845e981cc214a373a579bd0337862bb450072750"
    "75eaf77c855530ad4d84cfd9986159c803e0693ed9b4cc88b4b9281af4aa239a95d5078825a057c10402a07149a2cba1"
    "b45cb9a357301c6868ea1cf00d9f5de9132278a3120e308bcb8b599b197ec822ce0bccfa542cabcf907e52e63b556c3d"
    "a2188a444651988f9bfa43f656efe4182d73fb79b5956ea24eff1dac1cc6ace81cd47630e68934966b195976ce3ff18c"
    "7c9020fba5da1f5b18bd4c4ec150e38a";
const char* kM1 = "45bd8cdf02db1a8572bab09f6220d25e371d2bee40433db994e71baf21948bcc";
// A B of 255 bytes, and the proof made with it.
const char* kShortB =
    "fe446be680592ba56f3a71a11c286044fb77f5cb06b5104eebe9d8b8faf2f999160e2c094c20179018043755bf0dddc0"
    "2013fb4745d9a2fd61cdfdf2c7b3c303243ff93970c3b73b06cb1c86e43725702f7e4f244c079bc092da3f965537c214"
    "c8744355f2db53b13f58f6e0b4bd72e2a2978a1e37636fcc426c679f7be366b3f6f79ed514dfa4faa78d89abd2e0559c"
    "f8277c8d118b1a06467fceb9be275f10e700a3c21d1c5821e1a163513c5328fea0e999cce992c2da8be59f44ff03b1ad"
    "70076e9f6d40f78bbf1e9fb7b6c0f52abbd7f55db6442e7d74d407929522ec677d8bf16b52cd9c22c52974fd1d2478af"
    "b41e30221408ecd959c19e182fe565";
const char* kShortM1 = "862e3cab47cd69b8ed9b1cac56da2cb9e98abe305c7ca6bb807983e29d0fb93b";

QByteArray prime() { return korallo::testing::wellKnownDhPrime(); }

// Builds a new FixedRandom on each call because drawing from it uses its bytes up; a shared one
// would give the second call a different secret. The secret's first bytes are 17, 46 and 75.
std::optional<SrpAnswer> check(const QByteArray& b, int g = 3, const QByteArray& p = prime()) {
    FixedRandom secret(pattern(256, 29, 17));
    return computeSrpCheck(g, p, kPassword, hex(kSalt1), hex(kSalt2), b, secret);
}

TEST(Srp, MatchesTheGoldenProof) {
    // The password hash is compared by itself first, so that a wrong hash can be told from a
    // mistake in the later exponent arithmetic.
    EXPECT_EQ(srpPasswordHash(kPassword, hex(kSalt1), hex(kSalt2)).toHex(),
              QByteArray("8b343fdaf76ef4ef03f57f9818f21bdd4f535b05f761a9650bccd1d78569c0d2"));
    const auto answer = check(hex(kB));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->A.toHex(), QByteArray(kA));
    EXPECT_EQ(answer->M1.toHex(), QByteArray(kM1));
}

// A short B is padded for u and M1 but used as its plain number for t; with
// a zero byte in front it is the same number and gives the same proof.
TEST(Srp, ShortServerValue) {
    ASSERT_EQ(hex(kShortB).size(), 255);
    for (const QByteArray& b : {hex(kShortB), QByteArray(1, '\0') + hex(kShortB)}) {
        const auto answer = check(b);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->A.size(), 256);
        EXPECT_EQ(answer->M1.toHex(), QByteArray(kShortM1));
    }
}

TEST(Srp, EmptyPasswordGivesNoAnswer) {
    FixedRandom secret(pattern(256, 29, 17));
    EXPECT_FALSE(computeSrpCheck(3, prime(), QString(), hex(kSalt1), hex(kSalt2), hex(kB), secret));
    // No draw at all: the empty password is turned away before a secret is taken from the
    // generator.
    EXPECT_EQ(secret.draws, 0);
}

// Each row spoils one argument and leaves the others good, so the message shows which check
// refused it. The values of B are 0, 1, p and p + 1, the numbers just outside what is accepted.
TEST(Srp, RefusesUnsafeServerValues) {
    const BigNum p = BigNum::fromBytes(prime());
    struct Row {
        QByteArray b;
        int g;
        QByteArray p;
        const char* error;
    };
    // In the g rows, 2 lies inside [2, 7] but does not fit this prime, while 9 fails the range
    // itself. In the last two, p - 2 still has 2048 bits and fails only as a prime, while halving
    // p drops one bit and fails on length.
    const Row rows[] = {
        {QByteArray(), 3, prime(), "srp_B out of range"},
        {hex("01"), 3, prime(), "srp_B out of range"},
        {prime(), 3, prime(), "srp_B out of range"},
        {(p + BigNum(1)).toBytes(), 3, prime(), "srp_B out of range"},
        {hex(kB), 2, prime(), "bad g=2 for this dh_prime"},
        {hex(kB), 9, prime(), "g out of range [2, 7]: 9"},
        {hex(kB), 3, (p - BigNum(2)).toBytes(), "dh_prime is not a safe prime"},
        {hex(kB), 3, (p / BigNum(2)).toBytes(), "dh_prime is not 2048 bits (got 2047)"},
    };
    for (const Row& r : rows)
        expectError<kelpbox::ArgumentError>([&] { check(r.b, r.g, r.p); }, QString::fromLatin1(r.error));
    // The smallest B that is accepted, so the lower bound refuses 1 and nothing above it.
    EXPECT_TRUE(check(hex("02")));
}

} // namespace
} // namespace korallo
