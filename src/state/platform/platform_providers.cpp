#include "state/platform/platform_providers.h"

namespace kelpbox {

const Provider<std::shared_ptr<TransferKeepAlive>> transferKeepAliveProvider(
    "transferKeepAliveProvider", [](Ref) { return std::make_shared<TransferKeepAlive>(); });

const Provider<std::shared_ptr<PictureInPicture>> pictureInPictureProvider(
    "pictureInPictureProvider", [](Ref) { return std::make_shared<PictureInPicture>(); });

} // namespace kelpbox
