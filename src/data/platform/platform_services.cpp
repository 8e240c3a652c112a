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

} // namespace kelpbox
