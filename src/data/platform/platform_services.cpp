/*
 * Turns Qt's application state changes into notices that the application has come back to the
 * front, and gives fixed "unavailable" or empty answers for the phone services. Those answers
 * complete at once, so callers can await them like real ones.
 */
#include "data/platform/platform_services.h"

#include <QGuiApplication>

#include <memory>
#include <optional>

namespace kelpbox {

Subscription GuiAppActivation::listen(std::function<void()> onActive) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return Subscription([] {});
    // Only a return counts: the first activation is the start, which loads the drive anyway.
    auto away = std::make_shared<std::optional<bool>>();
    const auto connection = QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                                             [onActive = std::move(onActive), away](Qt::ApplicationState state) {
                                                 const bool active = state == Qt::ApplicationActive;
                                                 // At a start, Active finds no value and only stores
                                                 // false. A later Inactive stores true, and the next
                                                 // Active calls onActive and stores false again.
                                                 if (active && away->value_or(false))
                                                     onActive();
                                                 // Until the first activation, inactive states leave
                                                 // the value empty, so a start that goes Inactive,
                                                 // then Active stays silent.
                                                 if (active || away->has_value())
                                                     *away = !active;
                                             });
    return Subscription([connection] { QObject::disconnect(connection); });
}

QCoro::Task<> TransferKeepAlive::update(int, int) {
    co_return;
}

QCoro::Task<bool> PictureInPicture::isSupported() {
    co_return false;
}

QCoro::Task<bool> PictureInPicture::setEnabled(bool, int, int) {
    co_return false;
}

QCoro::Task<QStringList> IncomingShares::initial() {
    co_return QStringList{};
}

// The callback is dropped, and ending the subscription has nothing to undo.
Subscription IncomingShares::listen(std::function<void(const QStringList&)>) {
    return Subscription([] {});
}

QCoro::Task<bool> PhotoManagerCameraRoll::isAvailable() {
    co_return false;
}

QCoro::Task<QList<CameraRollItem>> PhotoManagerCameraRoll::itemsSince(std::optional<DateTime>, bool) {
    co_return QList<CameraRollItem>{};
}

} // namespace kelpbox
