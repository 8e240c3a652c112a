#pragma once

// The raw drive key of one storage chat, kept in the protected key storage
// under "drive_key_<chat id>" as standard Base64 text. The key never leaves
// the device: the chat holds only the salt, the iteration count and the check.

#include "data/platform/secure_store.h"

#include <QByteArray>
#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

namespace kelpbox {

class SecureDriveKeyStore {
public:
    SecureDriveKeyStore(std::int64_t chatId, std::shared_ptr<SecureStore> store);

    QString entryName() const;

    // None when there is no entry, when the storage fails, or when the value is not Base64.
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> read() const;
    // Replaces an earlier key; storage failures are raised.
    [[nodiscard]] QCoro::Task<> write(QByteArray key) const;
    // Storage failures are raised.
    [[nodiscard]] QCoro::Task<> clear() const;

private:
    std::int64_t chatId_;
    std::shared_ptr<SecureStore> store_;
};

} // namespace kelpbox
