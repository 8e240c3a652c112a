#pragma once

// The keys of an encrypted drive and the one rule for using them: a key is
// used only where it opens the settings' check value. The index is sealed
// only with the key of its own settings; parts are opened with whichever
// held key opens them, as two devices that turned encryption on at once each
// sealed with its own key until they heard of the other's. A key is dropped
// only when no settings this device knows of are its own.

#include "base/clock.h"
#include "data/crypto/drive_crypto.h"
#include "data/crypto/secure_drive_key_store.h"
#include "data/index/drive_index.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelpbox {

class DriveKeyring {
public:
    DriveKeyring(std::int64_t chatId, std::shared_ptr<SecureStore> store, Random& random);

    // Reads the keys kept on this device.
    [[nodiscard]] QCoro::Task<> load();

    // Off, on, or locked while some settings of the drive have no key here.
    EncryptionState state(const std::optional<DriveIndex>& local) const;
    // Settings seen in the chat while no key here opens them: what `unlock` derives for.
    const std::optional<CryptoConfig>& lockedSettings() const { return locked_; }
    void setLockedSettings(std::optional<CryptoConfig> settings) { locked_ = std::move(settings); }

    // The held key that opens `settings`, if any.
    std::optional<DriveCrypto> keyFor(const CryptoConfig& settings) const;
    // The key new parts of a drive with this index are sealed with; none
    // when the drive is not encrypted. DriveLockedException when it is and
    // no key here opens its settings.
    std::optional<DriveCrypto> sealingKey(const DriveIndex& index) const;
    // Every held key, the one for the index's own settings first.
    QList<DriveCrypto> openingKeys(const DriveIndex& index) const;
    bool holdsAnyKey() const { return !keys_.isEmpty(); }

    // The index as stored: plain, or sealed in its envelope with the key of
    // its own settings (DriveLockedException without it).
    [[nodiscard]] QCoro::Task<QByteArray> seal(DriveIndex index) const;
    // The index a fetched document holds, or none when the document is no
    // index. A sealed one without a key for its settings gives
    // DriveLockedException and leaves those settings to unlock with; keys
    // that none of the known settings are theirs are dropped then.
    [[nodiscard]] QCoro::Task<std::optional<DriveIndex>> open(QByteArray document,
                                                             std::optional<DriveIndex> local);

    // A new key and its settings, kept on this device.
    [[nodiscard]] QCoro::Task<CryptoConfig> create(QString passphrase);
    // Keys for `settings` derived from the passphrase and kept. The first
    // settings must open ("Wrong passphrase." otherwise); the others are
    // taken where the passphrase opens them.
    [[nodiscard]] QCoro::Task<> unlock(QString passphrase, QList<CryptoConfig> settings);
    // The settings of `index` that no held key opens.
    QList<CryptoConfig> missing(const DriveIndex& index) const;

private:
    [[nodiscard]] QCoro::Task<> store();

    SecureDriveKeyStore store_;
    Random* random_;
    QList<DriveCrypto> keys_;
    std::optional<CryptoConfig> locked_;
};

} // namespace kelpbox
