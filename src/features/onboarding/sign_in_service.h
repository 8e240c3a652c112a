#pragma once

// What the sign-in screen, the bot connection sheet and the storage section
// call: the actions of the sign-in and pairing state (whose values the
// screens watch by provider name), the country table, the small text
// helpers, the clipboard and the browser. Asynchronous actions resolve to
// {ok, value, error}; no failure reaches QML as an exception.

#include "features/onboarding/countries.h"
#include "providers/provider_container.h"

#include <QCoroQmlTask>
#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace kelpbox {

// Opens an address in the user's browser; false when nothing was opened.
using UrlOpener = std::function<bool(const QUrl&)>;
extern const Provider<UrlOpener> urlOpenerProvider;
// The host name of Telegram's site where a user makes an app ID.
extern const Provider<QString> developerSiteProvider;

class SignInService : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString developerSite READ developerSite CONSTANT)

public:
    explicit SignInService(ProviderContainer& container, QObject* parent = nullptr);
    static SignInService* create(QQmlEngine* engine, QJSEngine* js);

    QString developerSite() const;

    // Account sign-in (the screen watches "accountSignInProvider").
    Q_INVOKABLE QCoro::QmlTask sendCode(const QString& phone);
    Q_INVOKABLE QCoro::QmlTask resendCode();
    Q_INVOKABLE QCoro::QmlTask submitCode(const QString& code);
    Q_INVOKABLE QCoro::QmlTask submitPassword(const QString& password);
    Q_INVOKABLE void startQr();
    Q_INVOKABLE void usePhone();
    // Resolves to true when the texts were valid credentials and were saved.
    Q_INVOKABLE QCoro::QmlTask saveCredentials(const QString& apiId, const QString& apiHash);

    // Bot pairing (the sheet watches "telegramConnectProvider").
    Q_INVOKABLE QCoro::QmlTask submitToken(const QString& token);
    Q_INVOKABLE void resetPairing();

    // Countries as {name, iso, dialCode, flag}.
    Q_INVOKABLE QVariantList countries(const QString& search) const;
    // The locale's country, or the United States.
    Q_INVOKABLE QVariantMap initialCountry() const;
    Q_INVOKABLE QString fullNumber(const QString& fieldText, const QString& dialCode) const;
    // "m:ss" left before a resend of a code sent at `sentAt`, or "" once the wait is over.
    Q_INVOKABLE QString resendCountdown(const QDateTime& sentAt, int waitSeconds) const;

    // The trimmed text on the clipboard.
    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE void copyText(const QString& text) const;
    // Opens the developer site's page of apps; false when nothing opened.
    Q_INVOKABLE bool openDeveloperSite() const;

private:
    ProviderContainer& container_;
};

// A country as QML sees it.
QVariantMap countryToQml(const Country& country);

} // namespace kelpbox
