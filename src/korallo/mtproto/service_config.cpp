#include "korallo/mtproto/service_config.h"

#include <utility>

namespace korallo {

namespace {

ServiceConfig& current() {
    static ServiceConfig config = ServiceConfig::production();
    return config;
}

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
    // Fingerprint 0xd09d1d85de64fd85.
    c.rsaModuli = {QByteArray::fromHex(
        "e8bb3305c0b52c6cf2afdf7637313489e63e05268e5badb601af417786472e5f"
        "93b85438968e20e6729a301c0afc121bf7151f834436f7fda680847a66bf64ac"
        "cec78ee21c0b316f0edafe2f41908da7bd1f4a5107638eeb67040ace472a14f9"
        "0d9f7c2b7def99688ba3073adb5750bb02964902a359fe745d8170e36876d4fd"
        "8a5d41b2a76cbff9a13267eb9580b2d06d10357448d20d9da2191cb5d8c93982"
        "961cdfdeda629e37f1fb09a0722027696032fe61ed663db7a37f6f263d370f69"
        "db53a0dc0a1748bdaaff6209d5645485e6e001d1953255757e4b8e42813347b1"
        "1da6ab500fd0ace7e6dfa3736199ccaf9397ed0745a427dcfa6cd67bcb1acff3")};
    return c;
}

const ServiceConfig& serviceConfig() { return current(); }

ScopedServiceConfig::ScopedServiceConfig(ServiceConfig config)
    : previous_(std::exchange(current(), std::move(config))) {}

ScopedServiceConfig::~ScopedServiceConfig() {
    current() = std::move(previous_);
}

} // namespace korallo
