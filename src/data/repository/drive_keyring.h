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

// The keys held, as a value: the rule without the key storage.
class KeySet {
public:
    QList<DriveCrypto> keys;
    // Settings seen in the chat while no key here opens them: what `unlock` derives for.
    std::optional<CryptoConfig> locked;

    // Off, on, or locked while some settings of the drive have no key here.
    EncryptionState state(const std::optional<DriveIndex>& local) const;
    // The held key that opens `settings`, if any.
    std::optional<DriveCrypto> keyFor(const CryptoConfig& settings) const;
    // The settings of `index` that no held key opens.
    QList<CryptoConfig> missing(const DriveIndex& index) const;
    // The key new parts of a drive with this index are sealed with; none
    // when the drive is not encrypted. DriveLockedException when it is and
    // no key here opens its settings.
    std::optional<DriveCrypto> sealingKey(const DriveIndex& index) const;
    // Every held key, the one for the index's own settings first.
    QList<DriveCrypto> openingKeys(const DriveIndex& index) const;
    // The key for a sealed index with these settings. Without one, keys that
    // none of the known settings are theirs are dropped (whether any went
    // is in `dropped`), the settings are kept to unlock with, and
    // DriveLockedException is raised.
    DriveCrypto keyForIndex(const CryptoConfig& settings, const std::optional<DriveIndex>& local, bool* dropped);

    bool operator==(const KeySet&) const = default;
};

// What a pinned document is: no index at all, a plain index, or an envelope.
struct IndexDocument {
    enum Kind { notAnIndex, envelope, plain } kind = notAnIndex;
    Json envelopeJson;
    DriveIndex index;
};
// Format and type errors of a document that is no JSON object of this app
// give notAnIndex; a damaged index (a key missing or mistyped), and a
// document that carries the index's "app" but is refused (kUnreadableIndex),
// are raised.
IndexDocument readIndexDocument(const QByteArray& bytes);
inline const QString kUnreadableIndex =
    QStringLiteral("The index pinned in the storage chat can't be read here, so it is left as it is: %1");

class DriveKeyring {
public:
    DriveKeyring(std::int64_t chatId, std::shared_ptr<SecureStore> store, Random& random);

    // Reads the keys kept on this device.
    [[nodiscard]] QCoro::Task<> load();

    const KeySet& keys() const { return set_; }
    EncryptionState state(const std::optional<DriveIndex>& local) const { return set_.state(local); }
    const std::optional<CryptoConfig>& lockedSettings() const { return set_.locked; }
    std::optional<DriveCrypto> keyFor(const CryptoConfig& settings) const { return set_.keyFor(settings); }
    std::optional<DriveCrypto> sealingKey(const DriveIndex& index) const { return set_.sealingKey(index); }
    QList<DriveCrypto> openingKeys(const DriveIndex& index) const { return set_.openingKeys(index); }
    QList<CryptoConfig> missing(const DriveIndex& index) const { return set_.missing(index); }
    bool holdsAnyKey() const { return !set_.keys.isEmpty(); }

    // The index as stored: plain, or sealed in its envelope with the key of
    // its own settings (DriveLockedException without it).
    [[nodiscard]] QCoro::Task<QByteArray> seal(DriveIndex index) const;
    // The index a fetched document holds, or none when the document is no
    // index; see KeySet::keyForIndex for a sealed one without its key.
    [[nodiscard]] QCoro::Task<std::optional<DriveIndex>> open(QByteArray document,
                                                             std::optional<DriveIndex> local);
    // `document` opened with a key held here, changing nothing: none when it
    // is no index, or sealed under settings no held key opens, or damaged.
    [[nodiscard]] QCoro::Task<std::optional<DriveIndex>> openWithHeldKeys(QByteArray document);

    // A new key and its settings, kept on this device.
    [[nodiscard]] QCoro::Task<CryptoConfig> create(QString passphrase);
    // Keys for `settings` derived from the passphrase and kept. The first
    // settings must open ("Wrong passphrase." otherwise); the others are
    // taken where the passphrase opens them.
    [[nodiscard]] QCoro::Task<> unlock(QString passphrase, QList<CryptoConfig> settings);

private:
    [[nodiscard]] QCoro::Task<> store();

    SecureDriveKeyStore store_;
    Random* random_;
    KeySet set_;
};

} // namespace kelpbox
