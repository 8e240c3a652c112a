/*
 * Supplies the default object behind each platform provider, so that the rest of the app depends
 * on interfaces and a test can put a fake in their place. Nearly all the lambdas ignore their Ref
 * and just build an object. The authenticator's is the exception: it takes its settings and its
 * dialog host from two other providers here, so overriding either one changes what it is built
 * with. The file picker default refuses each request, and the clock and sleeper hand out borrowed
 * pointers.
 */
#include "state/platform/platform_providers.h"

#include "base/errors.h"

namespace kelpbox {

namespace {
// Until the application root installs its dialogs, no dialog can open.
class NoFilePicker final : public FilePicker {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile() override { return refuse<std::optional<PickedFile>>(); }
    QCoro::Task<QList<PickedFile>> pickFiles() override { return refuse<QList<PickedFile>>(); }
    QCoro::Task<std::optional<QString>> pickFolder() override { return refuse<std::optional<QString>>(); }
    QCoro::Task<std::optional<QString>> pickSaveLocation(QString) override { return refuse<std::optional<QString>>(); }

private:
    // The co_return is never reached, but it makes this function a coroutine. The StateError is
    // therefore kept in the returned task and thrown where the caller awaits it, not from the call
    // to pickFile() itself.
    template <typename T>
    static QCoro::Task<T> refuse() {
        throw StateError(QStringLiteral("No file dialog is available"));
        co_return T{};
    }
};
} // namespace

const Provider<std::shared_ptr<TransferKeepAlive>> transferKeepAliveProvider(
    "transferKeepAliveProvider", [](Ref) { return std::make_shared<TransferKeepAlive>(); });

const Provider<std::shared_ptr<PictureInPicture>> pictureInPictureProvider(
    "pictureInPictureProvider", [](Ref) { return std::make_shared<PictureInPicture>(); });

const Provider<std::shared_ptr<IncomingShares>> incomingSharesProvider(
    "incomingSharesProvider", [](Ref) { return std::make_shared<IncomingShares>(); });

// KELPBOX_PAM_SERVICE must expand to a string literal, because QStringLiteral builds the string at
// compile time.
PamAuthenticator::Settings systemPamSettings() {
    return {QStringLiteral(KELPBOX_PAM_SERVICE), QString()};
}

const Provider<PamAuthenticator::Settings> pamSettingsProvider("pamSettingsProvider",
                                                               [](Ref) { return systemPamSettings(); });

const Provider<std::shared_ptr<AuthDialogHost>> authDialogProvider(
    "authDialogProvider", [](Ref) { return std::make_shared<AuthDialogHost>(); });

const Provider<std::shared_ptr<Authenticator>> authenticatorProvider(
    "authenticatorProvider", [](Ref ref) -> std::shared_ptr<Authenticator> {
        return std::make_shared<PamAuthenticator>(ref.read(pamSettingsProvider), ref.read(authDialogProvider));
    });

const Provider<std::shared_ptr<NetworkStatus>> networkStatusProvider(
    "networkStatusProvider",
    [](Ref) -> std::shared_ptr<NetworkStatus> { return std::make_shared<ConnectivityNetworkStatus>(); });

const Provider<MediaControllerFactory> mediaControllerFactoryProvider(
    "mediaControllerFactoryProvider", [](Ref) { return QtMediaController::factory(); });

const Provider<std::shared_ptr<FilePicker>> filePickerProvider(
    "filePickerProvider", [](Ref) -> std::shared_ptr<FilePicker> { return std::make_shared<NoFilePicker>(); });

const Provider<std::shared_ptr<DesktopOpener>> desktopOpenerProvider(
    "desktopOpenerProvider", [](Ref) -> std::shared_ptr<DesktopOpener> { return std::make_shared<SystemDesktopOpener>(); });
const Provider<std::shared_ptr<AppActivation>> appActivationProvider(
    "appActivationProvider", [](Ref) -> std::shared_ptr<AppActivation> { return std::make_shared<GuiAppActivation>(); });

const Provider<const Clock*> clockProvider("clockProvider", [](Ref) -> const Clock* { return &SystemClock::instance(); });

// By default the same object as clockProvider's, seen through another interface. Overriding only
// one of the two leaves the other on system time.
const Provider<Sleeper*> sleeperProvider("sleeperProvider", [](Ref) -> Sleeper* { return &SystemClock::instance(); });

} // namespace kelpbox
