#include "data/platform/platform_services.h"

namespace kelpbox {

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
