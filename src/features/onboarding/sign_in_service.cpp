/*
 * Gives QML one object for signing in, pairing a bot, picking a country and reaching the clipboard
 * or browser. It holds no sign-in state of its own: an action is passed to a notifier in the
 * engine's provider container, and the screens see the outcome by watching that provider.
 * Asynchronous actions go through small coroutines whose tasks are wrapped by settled() before QML
 * gets them. The service keeps only a reference to the container, which must therefore outlive it
 * and its running tasks.
 */
#include "features/onboarding/sign_in_service.h"

#include "core/bridge/app_bridge.h"
#include "core/bridge/qml_task.h"
#include "features/onboarding/sign_in_text.h"
#include "state/session/account_sign_in_controller.h"
#include "state/session/telegram_connect_provider.h"
#include "state/session/telegram_providers.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlEngine>

namespace kelpbox {

// openDeveloperSite calls whatever function this provider holds. True from the desktop call means
// that the address was handed to the system, not that a page loaded.
const Provider<UrlOpener> urlOpenerProvider("urlOpenerProvider", [](Ref) {
    return UrlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); });
});

const Provider<QString> developerSiteProvider("developerSiteProvider",
                                              [](Ref) { return QStringLiteral("my.telegram.org"); });

namespace {

// Takes the text by value, as do the other coroutines here: the copy lives in the coroutine's
// frame, while a reference to QML's argument could dangle once the task suspends.
QCoro::Task<> sendCodeIn(ProviderContainer* c, QString phone) {
    co_await c->notifier(accountSignInProvider).sendCode(std::move(phone));
}
QCoro::Task<> resendCodeIn(ProviderContainer* c) {
    co_await c->notifier(accountSignInProvider).resendCode();
}
QCoro::Task<> submitCodeIn(ProviderContainer* c, QString code) {
    co_await c->notifier(accountSignInProvider).submitCode(std::move(code));
}
QCoro::Task<> submitPasswordIn(ProviderContainer* c, QString password) {
    co_await c->notifier(accountSignInProvider).submitPassword(std::move(password));
}
QCoro::Task<bool> saveCredentialsIn(ProviderContainer* c, QString apiId, QString apiHash) {
    co_return co_await c->notifier(appCredentialsProvider).saveFromInput(std::move(apiId), std::move(apiHash));
}
QCoro::Task<> submitTokenIn(ProviderContainer* c, QString token) {
    co_await c->notifier(telegramConnectProvider).submitToken(std::move(token));
}

} // namespace

QVariantMap countryToQml(const Country& country) {
    return {{QStringLiteral("name"), country.name},
            {QStringLiteral("iso"), country.iso},
            {QStringLiteral("dialCode"), country.dialCode},
            {QStringLiteral("flag"), country.flag()}};
}

SignInService::SignInService(ProviderContainer& container, QObject* parent)
    : QObject(parent), container_(container) {}

// The QML engine calls this to make the singleton. The container comes from the App of the same
// engine, so the service and the screens' watchers work on the same state.
SignInService* SignInService::create(QQmlEngine* engine, QJSEngine*) {
    // App serves the engine's container; it is made on first use.
    App* app = App::instance(engine);
    // App may not exist yet if QML touches this service first; asking the engine for the singleton
    // creates it.
    if (!app)
        app = engine->singletonInstance<App*>(qmlTypeId("Kelpbox", 1, 0, "App"));
    // There is no container to refer to without App, so the process ends here rather than bind a
    // null reference.
    if (!app)
        qFatal("SignInService needs the App singleton");
    auto* service = new SignInService(app->container());
    QJSEngine::setObjectOwnership(service, QJSEngine::JavaScriptOwnership);
    return service;
}

QString SignInService::developerSite() const {
    return container_.read(developerSiteProvider);
}

QCoro::QmlTask SignInService::sendCode(const QString& phone) {
    return settled(sendCodeIn(&container_, phone));
}

QCoro::QmlTask SignInService::resendCode() {
    return settled(resendCodeIn(&container_));
}

QCoro::QmlTask SignInService::submitCode(const QString& code) {
    return settled(submitCodeIn(&container_, code));
}

QCoro::QmlTask SignInService::submitPassword(const QString& password) {
    return settled(submitPasswordIn(&container_, password));
}

void SignInService::startQr() {
    container_.notifier(accountSignInProvider).startQr();
}

void SignInService::usePhone() {
    container_.notifier(accountSignInProvider).usePhone();
}

// The bool needs its own conversion to a QVariant to reach QML as the result's value; the actions
// without a result use the plain form.
QCoro::QmlTask SignInService::saveCredentials(const QString& apiId, const QString& apiHash) {
    return settled<bool>(saveCredentialsIn(&container_, apiId, apiHash), [](const bool& saved) { return QVariant(saved); });
}

QCoro::QmlTask SignInService::submitToken(const QString& token) {
    return settled(submitTokenIn(&container_, token));
}

void SignInService::resetPairing() {
    container_.notifier(telegramConnectProvider).reset();
}

QVariantList SignInService::countries(const QString& search) const {
    QVariantList out;
    for (const Country& c : filterCountries(search))
        out.append(countryToQml(c));
    return out;
}

// The system locale's territory becomes a two-letter code, such as "DE" for Germany, which picks
// the entry in the country table.
QVariantMap SignInService::initialCountry() const {
    return countryToQml(countryForRegion(QLocale::territoryToCode(QLocale::system().territory())));
}

QString SignInService::fullNumber(const QString& fieldText, const QString& dialCode) const {
    return fullPhoneNumber(fieldText, dialCode);
}

// Reads the clock from the account provider, the same source of time as the rest of that state.
// With a wait of 30 s and a code sent 10.4 s ago, 19.6 s remain and the text is "0:20".
QString SignInService::resendCountdown(const QDateTime& sentAt, int waitSeconds) const {
    const DateTime now = container_.read(accountMtprotoProvider).clock->now();
    const DateTime sent = fromQDateTime(sentAt);
    const auto remaining = std::chrono::seconds(waitSeconds) - (now - sent);
    // The namespace must be spelled out, since this method's own name hides the free function.
    return kelpbox::resendCountdown(remaining).value_or(QString());
}

QString SignInService::clipboardText() const {
    return QGuiApplication::clipboard()->text().trimmed();
}

void SignInService::copyText(const QString& text) const {
    QGuiApplication::clipboard()->setText(text);
}

// Sets the address part by part, so the provider must hold a bare host name without scheme or
// path. The path needs its leading slash, because QUrl treats a relative path after a host as
// invalid.
bool SignInService::openDeveloperSite() const {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(developerSite());
    url.setPath(QStringLiteral("/auth"));
    url.setQuery(QStringLiteral("to=apps"));
    return container_.read(urlOpenerProvider)(url);
}

} // namespace kelpbox
