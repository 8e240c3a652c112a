/*
 * Keeps two JSON records as text in a SecureStore, each under its own key. Both loads go through
 * loadObject, which turns a failed read, an absent entry or unparsable text into none, while saves
 * and removal let the exception out to the awaiter.
 */
#include "data/session/telegram_session_store.h"

#include <utility>

namespace kelpbox {

namespace {

const QString kSessionKey = QStringLiteral("telegram_session");
const QString kCredentialsKey = QStringLiteral("telegram_app_credentials");

// The stored object under `key`, or none on any failure on the way.
QCoro::Task<std::optional<Json>> loadObject(std::shared_ptr<SecureStore> store, QString key) {
    std::optional<QString> text;
    try {
        text = co_await store->read(key);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (!text)
        co_return std::nullopt;
    try {
        co_return jsonParseObject(text->toUtf8());
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Adds one more way to none: an object that parses but lacks "chatId", for example, makes fromJson
// throw, and the caller sees no session.
QCoro::Task<std::optional<TelegramSession>> loadSession(std::shared_ptr<SecureStore> store) {
    const std::optional<Json> json = co_await loadObject(std::move(store), kSessionKey);
    if (!json)
        co_return std::nullopt;
    try {
        co_return TelegramSession::fromJson(*json);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// The parameters are taken by value so that they live in the coroutine frame. The write can then
// finish even if the store object that started it is destroyed while it is suspended.
QCoro::Task<> writeObject(std::shared_ptr<SecureStore> store, QString key, Json json) {
    co_await store->write(key, QString::fromUtf8(jsonDump(json)));
}

QCoro::Task<> removeEntry(std::shared_ptr<SecureStore> store, QString key) { co_await store->remove(key); }

} // namespace

TelegramSessionStore::TelegramSessionStore(std::shared_ptr<SecureStore> store) : store_(std::move(store)) {}

QCoro::Task<std::optional<TelegramSession>> TelegramSessionStore::load() const { return loadSession(store_); }

QCoro::Task<> TelegramSessionStore::save(TelegramSession session) const {
    return writeObject(store_, kSessionKey, session.toJson());
}

QCoro::Task<> TelegramSessionStore::clear() const { return removeEntry(store_, kSessionKey); }

TelegramCredentialsStore::TelegramCredentialsStore(std::shared_ptr<SecureStore> store) : store_(std::move(store)) {}

// Returns the object without checking its fields, so a wrong type shows only when the caller
// builds the record.
QCoro::Task<std::optional<Json>> TelegramCredentialsStore::load() const {
    return loadObject(store_, kCredentialsKey);
}

QCoro::Task<> TelegramCredentialsStore::save(Json json) const {
    return writeObject(store_, kCredentialsKey, std::move(json));
}

} // namespace kelpbox
