#pragma once

// The saved session ("telegram_session") and the app credentials
// ("telegram_app_credentials") as JSON text in the protected key storage.

#include "base/json.h"
#include "data/platform/secure_store.h"
#include "data/session/telegram_session.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelpbox {

class TelegramSessionStore {
public:
    explicit TelegramSessionStore(std::shared_ptr<SecureStore> store);

    // Never fails: no entry, an unreadable store, text that is not a JSON
    // object and a rejected field all give none.
    [[nodiscard]] QCoro::Task<std::optional<TelegramSession>> load() const;
    // Storage failures reach the caller.
    [[nodiscard]] QCoro::Task<> save(TelegramSession session) const;
    [[nodiscard]] QCoro::Task<> clear() const;

private:
    std::shared_ptr<SecureStore> store_;
};

// Credentials stay until a later save replaces them: there is no clear.
class TelegramCredentialsStore {
public:
    explicit TelegramCredentialsStore(std::shared_ptr<SecureStore> store);

    // The stored JSON object, or none; never fails. The caller builds the
    // record with TelegramAppCredentials::fromJson.
    [[nodiscard]] QCoro::Task<std::optional<Json>> load() const;
    // `json`: TelegramAppCredentials::toJson. Storage failures reach the caller.
    [[nodiscard]] QCoro::Task<> save(Json json) const;

private:
    std::shared_ptr<SecureStore> store_;
};

} // namespace kelpbox
