/*
 * Computes the client's proof for the password check from the server's parameters. The server's p,
 * g and srp_B are checked first, then a random exponent gives A, the password hash gives x, and
 * both lead to the shared secret S. M1 is a hash over the parameters, both public values and the
 * hash of S, so neither password nor secret leaves the function.
 */
#include "korallo/mtproto/srp.h"

#include "base/errors.h"
#include "korallo/crypto/bignum.h"
#include "korallo/crypto/hashes.h"
#include "korallo/mtproto/number_theory.h"

namespace korallo {

namespace {

constexpr int kIterations = 100000;

QByteArray saltHash(const QByteArray& data, const QByteArray& salt) { return sha256({salt, data, salt}); }

// The length comes from a, so b must be at least as long; the caller passes two 32-byte digests.
QByteArray xorBytes(const QByteArray& a, const QByteArray& b) {
    QByteArray out(a.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < a.size(); ++i)
        out[i] = char(a[i] ^ b[i]);
    return out;
}

} // namespace

QByteArray srpPasswordHash(const QString& password, const QByteArray& salt1, const QByteArray& salt2) {
    const QByteArray ph1 = saltHash(saltHash(password.toUtf8(), salt1), salt2);
    return saltHash(pbkdf2Sha512(ph1, salt1, kIterations, 64), salt2);
}

std::optional<SrpAnswer> computeSrpCheck(int g, const QByteArray& p, const QString& password,
                                         const QByteArray& salt1, const QByteArray& salt2, const QByteArray& srpB,
                                         kelpbox::Random& random) {
    if (password.isEmpty())
        return std::nullopt;

    const BigNum P = BigNum::fromBytes(p);
    checkDHPrimeAndGenerator(g, P); // witnesses from the system source: `random` is for the secret alone
    const BigNum B = BigNum::fromBytes(srpB);
    if (B <= BigNum(1) || B >= P)
        throw kelpbox::ArgumentError(QStringLiteral("srp_B out of range"));

    const BigNum gNum(static_cast<std::uint64_t>(g));
    // g, A, B and S are hashed at a fixed 256 bytes, since a shorter form of the same number would
    // give another digest.
    const QByteArray G = gNum.toBytes(256);
    const BigNum a = BigNum::fromBytes(random.bytes(256));
    const QByteArray A = gNum.modExp(a, P, true).toBytes(256);
    const QByteArray Bpad = B.toBytes(256);

    const BigNum u = BigNum::fromBytes(sha256({A, Bpad}));
    if (u.isZero())
        throw kelpbox::ArgumentError(QStringLiteral("SRP u is zero"));

    const BigNum x = BigNum::fromBytes(srpPasswordHash(password, salt1, salt2));
    const BigNum v = gNum.modExp(x, P, true);
    const BigNum k = BigNum::fromBytes(sha256({p, G}));
    const BigNum kv = k.modMul(v, P);
    // Both terms are below P, so one addition is enough to bring the difference into range: with P
    // = 23, B = 5 and kv = 9, -4 becomes 19.
    BigNum t = B - kv;
    if (t.isNegative())
        t = t + P;
    // The server's B is kv + g^b, so t is g^b and this power equals the secret the server derives
    // from A and v.
    const BigNum S = t.modExp(a + u * x, P, true);
    const QByteArray K = sha256(S.toBytes(256));

    SrpAnswer answer;
    answer.A = A;
    answer.M1 = sha256({xorBytes(sha256(p), sha256(G)), sha256(salt1), sha256(salt2), A, Bpad, K});
    return answer;
}

} // namespace korallo
