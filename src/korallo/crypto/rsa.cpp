#include "korallo/crypto/rsa.h"

#include "base/errors.h"
#include "korallo/crypto/hashes.h"
#include "korallo/tl/tl_encoder.h"

#include <QtEndian>

namespace korallo {

QByteArray rsaFingerprint(const RSAPublicKey& key) {
    TlEncoder enc;
    enc.writeBytes(key.n.toBytes());
    enc.writeBytes(key.e.toBytes());
    return sha1(enc.toBytes()).right(8);
}

std::int64_t rsaFingerprintValue(const RSAPublicKey& key) {
    return qFromLittleEndian<std::int64_t>(rsaFingerprint(key).constData());
}

QByteArray rsaEncrypt(const QByteArray& block, const RSAPublicKey& key) {
    if (block.size() != 255)
        throw kelpbox::ArgumentError(QStringLiteral("Block must be exactly 255 bytes"));
    return BigNum::fromBytes(block).modExp(key.e, key.n).toBytes(256);
}

} // namespace korallo
