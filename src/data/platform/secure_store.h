#pragma once

// The operating system's protected key storage, reached through one small
// interface so that only one integration test needs a real secret service.
// Entries are text values under text keys; the drive keys, the saved session
// and the app credentials share it and differ only by key.

#include "base/errors.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace kelpbox {

// The key storage could not be reached or refused the request.
class SecureStoreException : public Exception {
public:
    using Exception::Exception;
};

class SecureStore {
public:
    virtual ~SecureStore() = default;

    // None when there is no entry; SecureStoreException when the storage fails.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Replaces any earlier value.
    [[nodiscard]] virtual QCoro::Task<> write(QString key, QString value) = 0;
    // A missing entry is not an error.
    [[nodiscard]] virtual QCoro::Task<> remove(QString key) = 0;
};

// The platform's key storage through qtkeychain, entries under one service name.
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("kelpbox"));

    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString key) override;
    [[nodiscard]] QCoro::Task<> write(QString key, QString value) override;
    [[nodiscard]] QCoro::Task<> remove(QString key) override;

private:
    QString service_;
};

} // namespace kelpbox
