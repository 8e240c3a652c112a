/*
 * Keeps entries in a map; each coroutine counts its call, then throws if its failure switch is
 * set, and only then touches the map.
 */
#include "data/platform/fake_secure_store.h"

namespace kelpbox {

namespace {
[[noreturn]] void unavailable(const char* what, const QString& key) {
    // One arg call fills both places, so a key containing "%1" is not substituted again.
    throw SecureStoreException(
        QStringLiteral("Secure storage could not %1 \"%2\": storage unavailable").arg(QLatin1String(what), key));
}
} // namespace

QCoro::Task<std::optional<QString>> FakeSecureStore::read(QString key) {
    ++reads_;
    if (failReads_)
        unavailable("read", key);
    // A missing key is an empty optional, not an exception.
    co_return value(key);
}

QCoro::Task<> FakeSecureStore::write(QString key, QString value) {
    ++writes_;
    if (failWrites_)
        unavailable("write", key);
    entries_.insert(key, value);
    co_return;
}

QCoro::Task<> FakeSecureStore::remove(QString key) {
    ++removes_;
    if (failRemoves_)
        unavailable("delete", key);
    entries_.remove(key);
    co_return;
}

std::optional<QString> FakeSecureStore::value(const QString& key) const {
    auto it = entries_.constFind(key);
    if (it == entries_.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace kelpbox
