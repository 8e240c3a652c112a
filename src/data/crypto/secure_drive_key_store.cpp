/*
 * Bridges one chat's raw key bytes and a text-valued store: writing encodes to Base64, while
 * reading decodes strictly and turns a failed read into "no key". The methods only work out the
 * entry name and pass it, with the shared store, to the coroutines above them, which do the
 * awaiting.
 */
#include "data/crypto/secure_drive_key_store.h"

#include "data/crypto/drive_crypto.h"

#include <utility>

namespace kelpbox {

namespace {

// Parameters are taken by value so that they live in the coroutine frame: the read can finish
// after the object that started it is gone.
QCoro::Task<std::optional<QByteArray>> readKey(std::shared_ptr<SecureStore> store, QString name) {
    std::optional<QString> text;
    try {
        text = co_await store->read(name);
    } catch (const std::exception&) {
        co_return std::nullopt; // an unreadable store counts as no key: the user unlocks again
    }
    if (!text)
        co_return std::nullopt;
    co_return decodeBase64Strict(*text);
}

QCoro::Task<> writeKey(std::shared_ptr<SecureStore> store, QString name, QByteArray key) {
    co_await store->write(name, QString::fromLatin1(key.toBase64()));
}

QCoro::Task<> clearKey(std::shared_ptr<SecureStore> store, QString name) { co_await store->remove(name); }

} // namespace

SecureDriveKeyStore::SecureDriveKeyStore(std::int64_t chatId, std::shared_ptr<SecureStore> store)
    : chatId_(chatId), store_(std::move(store)) {}

QString SecureDriveKeyStore::entryName() const { return QStringLiteral("drive_key_") + QString::number(chatId_); }

QCoro::Task<std::optional<QByteArray>> SecureDriveKeyStore::read() const { return readKey(store_, entryName()); }

QCoro::Task<> SecureDriveKeyStore::write(QByteArray key) const { return writeKey(store_, entryName(), std::move(key)); }

QCoro::Task<> SecureDriveKeyStore::clear() const { return clearKey(store_, entryName()); }

} // namespace kelpbox
