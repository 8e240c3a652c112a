/*
 * Gives the platform services a default that does nothing: the keep-alive update finishes at once
 * and picture-in-picture answers false to both calls, so callers can await them without asking
 * which platform they run on.
 */
#include "state/platform_services.h"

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

const Provider<std::shared_ptr<TransferKeepAlive>> transferKeepAliveProvider(
    "transferKeepAliveProvider", [](Ref) { return std::make_shared<TransferKeepAlive>(); });

const Provider<std::shared_ptr<PictureInPicture>> pictureInPictureProvider(
    "pictureInPictureProvider", [](Ref) { return std::make_shared<PictureInPicture>(); });

} // namespace kelpbox
