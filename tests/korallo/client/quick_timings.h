#pragma once

// Client waits shrunk for tests against the loopback data centres.

#include "korallo/client/mtp_client.h"

namespace korallo::testing {

inline MtpClientTimings quickTimings(std::chrono::milliseconds invokeDeadline = std::chrono::seconds(10)) {
    using namespace std::chrono_literals;
    MtpClientTimings t;
    t.invokeDeadline = invokeDeadline;
    t.pollStep = 5ms;
    t.reconnectBase = 10ms;
    t.reconnectCap = 50ms;
    t.ackDelay = 20ms;
    return t;
}

} // namespace korallo::testing
