/*
 * Judges whether the network is unmetered from Qt's connectivity backend and passes on its
 * changes. The backend pointer is set once at construction; when it is null, queries answer false
 * and subscriptions do nothing.
 */
#include "data/platform/network_status.h"

#include <QLoggingCategory>
#include <QObject>

Q_LOGGING_CATEGORY(lcNetwork, "kelpbox.network")

namespace kelpbox {

bool isUnmeteredMedium(QNetworkInformation::TransportMedium medium) {
    return medium == QNetworkInformation::TransportMedium::WiFi ||
           medium == QNetworkInformation::TransportMedium::Ethernet;
}

namespace {
QNetworkInformation* loadInformation() {
    using F = QNetworkInformation::Feature;
    // The backend is shared by the whole process, so one that is already loaded is taken as it is.
    if (QNetworkInformation::instance() ||
        QNetworkInformation::loadBackendByFeatures(F::Reachability | F::TransportMedium))
        return QNetworkInformation::instance();
    qCInfo(lcNetwork) << "no connectivity service; the network counts as metered";
    return nullptr;
}
} // namespace

ConnectivityNetworkStatus::ConnectivityNetworkStatus() : information_(loadInformation()) {}

ConnectivityNetworkStatus::ConnectivityNetworkStatus(QNetworkInformation* information) : information_(information) {}

Subscription ConnectivityNetworkStatus::listenChanges(std::function<void()> onChange) {
    if (!information_)
        return Subscription([] {});
    // Both connections share one callable, so any state it keeps is common to the two signals. A
    // change of both reachability and medium calls it twice.
    auto fn = std::make_shared<std::function<void()>>(std::move(onChange));
    auto fire = [fn] { (*fn)(); };
    const auto a = QObject::connect(information_, &QNetworkInformation::reachabilityChanged, information_, fire);
    const auto b = QObject::connect(information_, &QNetworkInformation::transportMediumChanged, information_, fire);
    return Subscription([a, b] {
        QObject::disconnect(a);
        QObject::disconnect(b);
    });
}

QCoro::Task<bool> ConnectivityNetworkStatus::onUnmeteredNetwork() {
    // Only Disconnected rules a network out: Wi-Fi with unknown reachability gives true, while
    // cellular gives false even when online.
    co_return information_ && information_->reachability() != QNetworkInformation::Reachability::Disconnected &&
        isUnmeteredMedium(information_->transportMedium());
}

QCoro::Task<bool> FakeNetworkStatus::onUnmeteredNetwork() {
    ++queries;
    co_return unmetered;
}

} // namespace kelpbox
