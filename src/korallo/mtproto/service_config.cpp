/*
 * Builds the production configuration from a fixed table of five data centres and an embedded PEM
 * block, and joins the main and CDN keys into one trial list.
 */
#include "korallo/mtproto/service_config.h"

namespace korallo {

namespace {

// Fingerprint 0xd09d1d85de64fd85.
constexpr char kProductionKeys[] = R"(
-----BEGIN RSA PUBLIC KEY-----
MIIBCgKCAQEA6LszBcC1LGzyr992NzE0ieY+BSaOW622Aa9Bd4ZHLl+TuFQ4lo4g
5nKaMBwK/BIb9xUfg0Q29/2mgIR6Zr9krM7HjuIcCzFvDtr+L0GQjae9H0pRB2OO
62cECs5HKhT5DZ98K33vmWiLowc621dQuwKWSQKjWf50XYFw42h21P2KXUGyp2y/
+aEyZ+uVgLLQbRA1dEjSDZ2iGRy12Mk5gpYc397aYp438fsJoHIgJ2lgMv5h7WY9
t6N/byY9Nw9p21Og3AoXSL2q/2IJ1WRUhebgAdGVMlV1fkuOQoEzR7EdpqtQD9Cs
5+bfo3Nhmcyvk5ftB0WkJ9z6bNZ7yxrP8wIDAQAB
-----END RSA PUBLIC KEY-----
)";

} // namespace

ServiceConfig ServiceConfig::production() {
    ServiceConfig c;
    c.dcTable = {
        {1, QStringLiteral("149.154.175.53"), QStringLiteral("2001:0b28:f23d:f001:0000:0000:0000:000a"), 443},
        {2, QStringLiteral("149.154.167.51"), QStringLiteral("2001:067c:04e8:f002:0000:0000:0000:000a"), 443},
        {3, QStringLiteral("149.154.175.100"), QStringLiteral("2001:0b28:f23d:f003:0000:0000:0000:000a"), 443},
        {4, QStringLiteral("149.154.167.91"), QStringLiteral("2001:067c:04e8:f004:0000:0000:0000:000a"), 443},
        {5, QStringLiteral("91.108.56.130"), QStringLiteral("2001:0b28:f23f:f005:0000:0000:0000:000a"), 443},
    };
    // The PEM text is parsed again on each call. cdnRsaKeys and sessionFileKey are left empty
    // here, so an owner that wants auth keys kept in the session file has to set the latter
    // itself.
    c.rsaKeys = readRsaPublicKeysPem(QByteArray(kProductionKeys));
    return c;
}

// Works on a copy, so the config stays unchanged. Duplicates are not removed: a key in both lists
// is returned twice.
std::vector<RSAPublicKey> ServiceConfig::allRsaKeys() const {
    std::vector<RSAPublicKey> keys = rsaKeys;
    keys.insert(keys.end(), cdnRsaKeys.begin(), cdnRsaKeys.end());
    return keys;
}

} // namespace korallo
