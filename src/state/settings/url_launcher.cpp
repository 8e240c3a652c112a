/*
 * Hands links to the desktop through Qt and provides that launcher behind the abstract interface,
 * so callers need not know it.
 */
#include "state/settings/url_launcher.h"

#include <QDesktopServices>

namespace kelpbox {

bool DesktopUrlLauncher::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

const Provider<std::shared_ptr<UrlLauncher>> urlLauncherProvider(
    "urlLauncherProvider", [](Ref) -> std::shared_ptr<UrlLauncher> { return std::make_shared<DesktopUrlLauncher>(); });

} // namespace kelpbox
