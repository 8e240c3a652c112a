#pragma once

// The saved connection and the saved app credentials as application state,
// and the start values that start-up puts into the container.

#include "base/clock.h"
#include "base/observable.h"

#include "data/account/mtp_api.h"
#include "data/platform/secure_store.h"
#include "data/session/telegram_session.h"
#include "data/session/telegram_session_store.h"
#include "providers/provider_container.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelpbox {

using OptionalSession = std::optional<TelegramSession>;
using OptionalCredentials = std::optional<TelegramAppCredentials>;

// How the account flows reach Telegram over MTProto, and their time. Start-up
// supplies the MTProto client; tests put their own service and clock here.
struct AccountMtprotoEnvironment {
    MtpApiFactory clients;
    Sleeper* sleeper = &SystemClock::instance();
    const Clock* clock = &SystemClock::instance();
};

// The account session file and signing out of the account.
class AccountAuth {
public:
    virtual ~AccountAuth() = default;
    // "telegram_account.session" in the "kelpbox" folder of the
    // application-support directory, creating the folder when missing.
    virtual QCoro::Task<QString> sessionPath() = 0;
    // Nothing when the file does not exist; else ends the session and deletes the file.
    virtual QCoro::Task<> signOut(OptionalCredentials credentials) = 0;
};

// Without a client factory a sign-out only deletes the file, which is all
// that start-up asks of it.
class LocalAccountAuth : public AccountAuth {
public:
    explicit LocalAccountAuth(std::function<QString()> supportDirectory, MtpApiFactory clients = {},
                              Sleeper* sleeper = &SystemClock::instance());
    QCoro::Task<QString> sessionPath() override;
    QCoro::Task<> signOut(OptionalCredentials credentials) override;

private:
    std::function<QString()> supportDirectory_;
    MtpApiFactory clients_;
    Sleeper* sleeper_;
};

// Where the device keeps a drive's files: application support and cache.
struct AppDirectories {
    std::function<QString()> support;
    std::function<QString()> cache;
};

// Seams, overridden by tests.
extern const Provider<std::shared_ptr<SecureStore>> secureStoreProvider;
extern const Provider<AppDirectories> appDirectoriesProvider;
extern const Provider<AccountMtprotoEnvironment> accountMtprotoProvider;
extern const Provider<std::shared_ptr<AccountAuth>> accountAuthProvider;

// Start values; start-up overrides them, their own bodies are never used.
extern const Provider<OptionalSession> initialTelegramSessionProvider;
extern const Provider<OptionalCredentials> initialAppCredentialsProvider;
extern const Provider<std::optional<QString>> accountSessionPathProvider;

extern const Provider<std::shared_ptr<TelegramSessionStore>> telegramSessionStoreProvider;
extern const Provider<std::shared_ptr<TelegramCredentialsStore>> telegramCredentialsStoreProvider;

class TelegramSessionNotifier : public Notifier<OptionalSession> {
public:
    OptionalSession build(Ref ref) override;
    // Saves the session, then publishes it; a failed save keeps the old state.
    QCoro::Task<> connect(TelegramSession session);
    // Forgets the session, then removes what the device kept for its drive.
    QCoro::Task<> disconnect();
    // The storage chat moved (a basic group became a supergroup): the saved
    // session, the drive's key and its local state follow it to the new id.
    QCoro::Task<> moveChat(std::int64_t from, std::int64_t to);
};
extern const NotifierProvider<TelegramSessionNotifier> telegramSessionProvider;

class AppCredentialsNotifier : public Notifier<OptionalCredentials> {
public:
    OptionalCredentials build(Ref ref) override;
    QCoro::Task<> save(TelegramAppCredentials credentials);
    // False, with nothing written, when the texts are not valid credentials.
    QCoro::Task<bool> saveFromInput(QString apiIdText, QString apiHashText);
};
extern const NotifierProvider<AppCredentialsNotifier> appCredentialsProvider;

extern const Provider<bool> hasAppCredentialsProvider;
// "@bot" for a bot connection, the storage chat's title in double quotes for an account.
extern const Provider<std::optional<QString>> forwardTargetProvider;

} // namespace kelpbox
