#pragma once

#include "data/platform/platform_services.h"
#include "providers/provider_container.h"

#include <memory>

namespace kelpbox {

extern const Provider<std::shared_ptr<TransferKeepAlive>> transferKeepAliveProvider;
extern const Provider<std::shared_ptr<PictureInPicture>> pictureInPictureProvider;

} // namespace kelpbox
