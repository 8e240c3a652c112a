/*
 * Supplies the About page with its version text, its contact entries and a way to open a link.
 * Version and contacts are fixed when the application is built. Nothing is watched, so the version
 * is read once, on mounting.
 */
#include "features/settings/about_state.h"

#include "about_build.h"
#include "base/errors.h"
#include "state/settings/url_launcher.h"

#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcAbout, "kelpbox.about")

namespace kelpbox {

// Trimming is only for the test: a version of spaces counts as unknown, but a real one is returned
// as given. A blank build number leaves out the brackets.
std::optional<QString> appVersionText(const QString& version, const QString& build) {
    if (version.trimmed().isEmpty())
        return std::nullopt;
    return build.trimmed().isEmpty() ? version : version + QStringLiteral(" (") + build + QLatin1Char(')');
}

const Provider<std::optional<QString>> appVersionProvider("appVersionProvider", [](Ref) {
    return appVersionText(QStringLiteral(KELPBOX_ABOUT_VERSION), QStringLiteral(KELPBOX_ABOUT_BUILD));
});

// BoundState calls this only with a container in place, so the pointer needs no check here.
void AboutState::refresh() {
    version_ = container()->read(appVersionProvider).value_or(QString());
}

QVariantList AboutState::contacts() const {
    // The shown text and the link are read as UTF-8 since they come from the build settings; icon
    // and label are plain literals from the lines below.
    const auto entry = [](const char* icon, const char* label, const char* shown, const char* link) {
        return QVariantMap{{QStringLiteral("icon"), QLatin1String(icon)},
                           {QStringLiteral("label"), QLatin1String(label)},
                           {QStringLiteral("shown"), QString::fromUtf8(shown)},
                           {QStringLiteral("link"), QString::fromUtf8(link)}};
    };
    return {entry("send", "Telegram", KELPBOX_CONTACT_TELEGRAM_SHOWN, KELPBOX_CONTACT_TELEGRAM_LINK),
            entry("call", "Phone", KELPBOX_CONTACT_PHONE_SHOWN, KELPBOX_CONTACT_PHONE_LINK),
            entry("public", "Website", KELPBOX_CONTACT_WEBSITE_SHOWN, KELPBOX_CONTACT_WEBSITE_LINK)};
}

bool AboutState::open(const QString& link) {
    if (!container())
        return false;
    try {
        return container()->read(urlLauncherProvider)->open(QUrl(link));
    } catch (...) {
        // Whatever was thrown ends here as a log line and false, so QML never sees an exception.
        // std::current_exception() is only set inside the handler.
        qCInfo(lcAbout).noquote() << "could not open" << link << errorText(std::current_exception());
        return false;
    }
}

} // namespace kelpbox
