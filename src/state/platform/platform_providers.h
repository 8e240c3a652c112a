#pragma once

// The platform seams as providers; tests override them with fakes.

#include "base/clock.h"
#include "base/observable.h"

#include "data/platform/authenticator.h"
#include "data/platform/desktop_opener.h"
#include "data/platform/file_picker.h"
#include "data/platform/media_controller.h"
#include "data/platform/network_status.h"
#include "data/platform/pam_authenticator.h"
#include "data/platform/platform_services.h"
#include "providers/provider_container.h"
#include "state/platform/auth_dialog_host.h"

#include <memory>

namespace kelpbox {

extern const Provider<std::shared_ptr<TransferKeepAlive>> transferKeepAliveProvider;
extern const Provider<std::shared_ptr<PictureInPicture>> pictureInPictureProvider;
extern const Provider<std::shared_ptr<IncomingShares>> incomingSharesProvider;
// The desktop user's own authentication, through PAM.
extern const Provider<std::shared_ptr<Authenticator>> authenticatorProvider;
// The PAM service the app lock authenticates through (a build setting), read
// from the system's folder unless a test or the loopback app gives its own.
extern const Provider<PamAuthenticator::Settings> pamSettingsProvider;
PamAuthenticator::Settings systemPamSettings();
// The app's own dialog for the system's authentication; the lock gate shows it.
extern const Provider<std::shared_ptr<AuthDialogHost>> authDialogProvider;
// The network status of this platform, over its connectivity service.
extern const Provider<std::shared_ptr<NetworkStatus>> networkStatusProvider;
extern const Provider<MediaControllerFactory> mediaControllerFactoryProvider;
// The open and folder dialogs; the application root installs the platform's own.
extern const Provider<std::shared_ptr<FilePicker>> filePickerProvider;
// Hands files and links to the desktop's applications.
extern const Provider<std::shared_ptr<DesktopOpener>> desktopOpenerProvider;
// The window coming back to the front.
extern const Provider<std::shared_ptr<AppActivation>> appActivationProvider;

// Time for lingering rows and rate samples: the system clock unless a test gives its own.
extern const Provider<const Clock*> clockProvider;
extern const Provider<Sleeper*> sleeperProvider;

} // namespace kelpbox
