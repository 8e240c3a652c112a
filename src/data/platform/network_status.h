#pragma once

// Whether the device is online and on an unmetered network, as the operating
// system's connectivity service reports it.

#include "base/observable.h"

#include <QCoroTask>
#include <QNetworkInformation>

#include <functional>

namespace kelpbox {

class NetworkStatus {
public:
    virtual ~NetworkStatus() = default;
    // `onChange` on each change of connectivity until the subscription goes.
    // A service that cannot be reached never calls it.
    [[nodiscard]] virtual Subscription listenChanges(std::function<void()> onChange) = 0;
    // True on Wi-Fi or Ethernet; false otherwise and whenever the service fails.
    virtual QCoro::Task<bool> onUnmeteredNetwork() = 0;
};

// Wi-Fi and Ethernet are unmetered; anything else, unknown included, is not.
bool isUnmeteredMedium(QNetworkInformation::TransportMedium medium);

// Over QNetworkInformation. Without a backend (none loads, or `information`
// is given as null) it reports a metered network and no changes.
class ConnectivityNetworkStatus final : public NetworkStatus {
public:
    // Loads the platform's backend with reachability and transport medium.
    ConnectivityNetworkStatus();
    explicit ConnectivityNetworkStatus(QNetworkInformation* information);

    Subscription listenChanges(std::function<void()> onChange) override;
    QCoro::Task<bool> onUnmeteredNetwork() override;

private:
    QNetworkInformation* information_ = nullptr;
};

// A network whose state a test sets and whose changes it fires.
class FakeNetworkStatus final : public NetworkStatus {
public:
    Subscription listenChanges(std::function<void()> onChange) override { return changes_.listen(std::move(onChange)); }
    QCoro::Task<bool> onUnmeteredNetwork() override;

    void setUnmetered(bool on) { unmetered = on; }
    void emitChange() { changes_.notify(); }
    int listenerCount() const { return changes_.listenerCount(); }

    bool unmetered = false;
    int queries = 0;

private:
    EventSource<> changes_;
};

} // namespace kelpbox
