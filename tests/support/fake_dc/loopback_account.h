#pragma once

// What the account suites over the loopback data centres share: the client's
// waits shrunk, the app's credentials, and clients of one device.

#include "data/account/korallo_mtp_api.h"
#include "data/session/telegram_session.h"
#include "korallo/client/quick_timings.h"
#include "support/fake_dc/fake_cluster.h"

#include <chrono>
#include <optional>

namespace kelpbox::testing {

// Network calls on a busy machine.
inline constexpr std::chrono::seconds kWait{60};

inline korallo::MtpClientTimings accountTimings() {
    korallo::MtpClientTimings t = korallo::testing::quickTimings(std::chrono::seconds(20));
    t.sessionWriteDelay = std::chrono::milliseconds(10);
    return t;
}

inline TelegramAppCredentials testCredentials() {
    TelegramAppCredentials c;
    c.apiId = 12345;
    c.apiHash = QStringLiteral("0123456789abcdef0123456789abcdef");
    return c;
}

inline MtpClientOptions clientOptions(const QString& sessionPath, std::optional<int> dcId = {}) {
    MtpClientOptions options;
    options.apiId = testCredentials().apiId;
    options.apiHash = testCredentials().apiHash;
    options.sessionPath = sessionPath;
    options.dcId = dcId;
    options.timeout = std::chrono::seconds(5);
    return options;
}

// Clients of one device: their session files sealed under the key in `keys`.
inline MtpApiFactory loopbackClients(korallo::ServiceConfig config, std::shared_ptr<SecureStore> keys,
                                     korallo::MtpClientTimings timings = accountTimings()) {
    auto sessionKey = std::make_shared<SecureSessionKey>(std::move(keys));
    return koralloClients(std::move(config), sessionKey->source(), timings);
}

inline MtpApiFactory loopbackClients(const korallo::testing::FakeCluster& cluster, std::shared_ptr<SecureStore> keys,
                                     korallo::MtpClientTimings timings = accountTimings()) {
    return loopbackClients(cluster.serviceConfig(), std::move(keys), timings);
}

} // namespace kelpbox::testing
