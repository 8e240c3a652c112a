#pragma once

// The platform seams as providers; tests override them with fakes.

#include "base/clock.h"
#include "base/observable.h"

#include "data/platform/authenticator.h"
#include "data/platform/desktop_opener.h"
#include "data/platform/file_picker.h"
#include "data/platform/media_controller.h"
#include "data/platform/network_status.h"
#include "data/platform/platform_services.h"
#include "providers/provider_container.h"

#include <memory>

namespace kelpbox {

extern const Provider<std::shared_ptr<TransferKeepAlive>> transferKeepAliveProvider;
extern const Provider<std::shared_ptr<PictureInPicture>> pictureInPictureProvider;
extern const Provider<std::shared_ptr<IncomingShares>> incomingSharesProvider;
extern const Provider<std::shared_ptr<Authenticator>> authenticatorProvider;
// The network status of this platform, over its connectivity service.
extern const Provider<std::shared_ptr<NetworkStatus>> networkStatusProvider;
extern const Provider<MediaControllerFactory> mediaControllerFactoryProvider;
// The open and folder dialogs; the application root installs the platform's own.
extern const Provider<std::shared_ptr<FilePicker>> filePickerProvider;
// Hands files and links to the desktop's applications.
extern const Provider<std::shared_ptr<DesktopOpener>> desktopOpenerProvider;

// Time for lingering rows and rate samples: the system clock unless a test gives its own.
extern const Provider<const Clock*> clockProvider;
extern const Provider<Sleeper*> sleeperProvider;

} // namespace kelpbox
