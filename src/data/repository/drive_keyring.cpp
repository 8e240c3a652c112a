#include "data/repository/drive_keyring.h"

#include "data/index/index_envelope.h"
#include "data/repository/worker_task.h"
#include "models/telegram_exceptions.h"

#include <algorithm>

namespace kelpbox {

namespace {

constexpr qsizetype kKeySize = 32;

// A stored document as read, parsed on the pool: a large index takes long enough.
QCoro::Task<IndexDocument> decoded(QByteArray document) {
    auto decode = [bytes = std::move(document)] { return readIndexDocument(bytes); };
    IndexDocument read = co_await onWorker(std::move(decode));
    co_return read;
}

// The index an envelope holds, opened with `key`.
QCoro::Task<DriveIndex> unsealed(DriveCrypto key, QByteArray data) {
    const QByteArray plain = co_await key.decryptBytes(std::move(data));
    auto read = [plain] { return DriveIndex::fromDocument(plain); };
    DriveIndex index = co_await onWorker(std::move(read));
    co_return index;
}

} // namespace

IndexDocument readIndexDocument(const QByteArray& bytes) {
    Json object;
    try {
        object = jsonParseObject(bytes, IndexEnvelope::documentShape());
    } catch (const FormatError& e) {
        // A document marked as the index that this reader refuses (a bound
        // it passes, say) is another writer's index all the same: a failed
        // read, never a chat without an index to write over.
        if (jsonCarriesMark(bytes, "app", "kelpbox"))
            throw FormatError(kUnreadableIndex.arg(e.message()));
        return {}; // not UTF-8 JSON: the chat has no readable index
    } catch (const TypeError&) {
        return {}; // JSON, but not an object
    }
    auto app = object.find("app");
    if (app == object.end() || !app->is_string() || app->get_ref<const std::string&>() != "kelpbox")
        return {};
    if (IndexEnvelope::isEnvelope(object))
        return {IndexDocument::envelope, std::move(object), {}};
    // A damaged index (a key missing or mistyped) fails the fetch: it is not "no index".
    return {IndexDocument::plain, {}, DriveIndex::fromJson(object)};
}

EncryptionState KeySet::state(const std::optional<DriveIndex>& local) const {
    if (locked && !keyFor(*locked))
        return EncryptionState::locked;
    if (!local || !local->crypto)
        return EncryptionState::off;
    return missing(*local).isEmpty() ? EncryptionState::on : EncryptionState::locked;
}

std::optional<DriveCrypto> KeySet::keyFor(const CryptoConfig& settings) const {
    for (const DriveCrypto& key : keys)
        if (key.opens(settings))
            return key;
    return std::nullopt;
}

QList<CryptoConfig> KeySet::missing(const DriveIndex& index) const {
    QList<CryptoConfig> out;
    for (const CryptoConfig& settings : index.allKeySettings())
        if (!keyFor(settings))
            out.append(settings);
    return out;
}

std::optional<DriveCrypto> KeySet::sealingKey(const DriveIndex& index) const {
    if (!index.crypto)
        return std::nullopt;
    const auto key = keyFor(*index.crypto);
    if (!key)
        DriveLockedException::raise();
    return key;
}

QList<DriveCrypto> KeySet::openingKeys(const DriveIndex& index) const {
    QList<DriveCrypto> out;
    if (index.crypto)
        if (const auto own = keyFor(*index.crypto))
            out.append(*own);
    for (const DriveCrypto& key : keys)
        if (!out.contains(key))
            out.append(key);
    return out;
}

DriveCrypto KeySet::keyForIndex(const CryptoConfig& settings, const std::optional<DriveIndex>& local, bool* dropped) {
    *dropped = false;
    if (const auto key = keyFor(settings)) {
        locked.reset();
        return *key;
    }
    // Keys whose settings nothing known names any more were for another
    // drive or passphrase; keys of settings this device still lists stay,
    // as files sealed under them may be listed.
    QList<CryptoConfig> known{settings};
    if (local)
        known += local->allKeySettings();
    const qsizetype before = keys.size();
    keys.removeIf([&](const DriveCrypto& k) {
        return std::none_of(known.begin(), known.end(), [&](const CryptoConfig& c) { return k.opens(c); });
    });
    *dropped = keys.size() != before;
    locked = settings; // so that `unlock` can ask for the passphrase
    DriveLockedException::raise();
}

DriveKeyring::DriveKeyring(std::int64_t chatId, std::shared_ptr<SecureStore> store, Random& random)
    : store_(chatId, std::move(store)), random_(&random) {}

QCoro::Task<> DriveKeyring::load() {
    const std::optional<QByteArray> stored = co_await store_.read();
    set_.keys.clear();
    if (!stored)
        co_return;
    // One key, or several side by side.
    for (qsizetype at = 0; at + kKeySize <= stored->size(); at += kKeySize)
        set_.keys.append(DriveCrypto::fromKeyBytes(stored->mid(at, kKeySize), *random_));
    if (stored->size() % kKeySize != 0 || set_.keys.isEmpty())
        set_.keys = {DriveCrypto::fromKeyBytes(*stored, *random_)}; // checked when first used
}

QCoro::Task<> DriveKeyring::store() {
    if (set_.keys.isEmpty()) {
        co_await store_.clear();
        co_return;
    }
    QByteArray all;
    for (const DriveCrypto& key : set_.keys)
        all += key.exportKey();
    co_await store_.write(all);
}

QCoro::Task<QByteArray> DriveKeyring::seal(DriveIndex index) const {
    const std::optional<DriveCrypto> key = set_.sealingKey(index);
    const std::optional<CryptoConfig> settings = index.crypto;
    auto write = [index = std::move(index)] { return index.toDocument(); };
    QByteArray document = co_await onWorker(std::move(write));
    if (!key)
        co_return document;
    QByteArray sealed = co_await key->encryptBytes(std::move(document));
    co_return jsonDump(IndexEnvelope{*settings, std::move(sealed)}.toJson());
}

QCoro::Task<std::optional<DriveIndex>> DriveKeyring::open(QByteArray document, std::optional<DriveIndex> local) {
    IndexDocument read = co_await decoded(std::move(document));
    // Named results: g++ 12 destroys a converted co_return operand twice.
    std::optional<DriveIndex> result;
    if (read.kind == IndexDocument::notAnIndex)
        co_return result;
    if (read.kind == IndexDocument::plain) {
        result = std::move(read.index);
        co_return result;
    }
    const IndexEnvelope envelope = IndexEnvelope::fromJson(read.envelopeJson);
    bool dropped = false;
    std::optional<DriveCrypto> key;
    bool locked = false;
    try {
        key = set_.keyForIndex(envelope.crypto, local, &dropped);
    } catch (const DriveLockedException&) {
        locked = true;
    }
    if (dropped)
        co_await store();
    if (locked)
        DriveLockedException::raise();
    // With the key of its own settings, an envelope that does not open is
    // damaged: that is no reason to forget the key.
    result = co_await unsealed(*key, envelope.data);
    co_return result;
}

QCoro::Task<std::optional<DriveIndex>> DriveKeyring::openWithHeldKeys(QByteArray document) {
    std::optional<DriveIndex> result;
    try {
        IndexDocument read = co_await decoded(std::move(document));
        if (read.kind == IndexDocument::plain)
            result = std::move(read.index);
        if (read.kind != IndexDocument::envelope)
            co_return result;
        const IndexEnvelope envelope = IndexEnvelope::fromJson(read.envelopeJson);
        if (const std::optional<DriveCrypto> key = set_.keyFor(envelope.crypto))
            result = co_await unsealed(*key, envelope.data);
    } catch (const std::exception&) {
        result.reset(); // unreadable or damaged: not shown to be anything
    }
    co_return result;
}

QCoro::Task<CryptoConfig> DriveKeyring::create(QString passphrase) {
    auto [key, settings] = co_await DriveCrypto::create(passphrase, *random_);
    set_.keys.prepend(key);
    co_await store();
    co_return settings;
}

QCoro::Task<> DriveKeyring::unlock(QString passphrase, QList<CryptoConfig> settings) {
    bool first = true;
    bool added = false;
    for (const CryptoConfig& s : settings) {
        if (set_.keyFor(s)) {
            first = false;
            continue;
        }
        std::optional<DriveCrypto> key;
        try {
            key = co_await DriveCrypto::derive(passphrase, s, *random_);
        } catch (const DriveCryptoException&) {
            if (first)
                throw; // a wrong passphrase changes nothing
        }
        first = false;
        if (key) {
            set_.keys.append(*key);
            added = true;
        }
    }
    if (added)
        co_await store();
    if (set_.locked && set_.keyFor(*set_.locked))
        set_.locked.reset();
}

} // namespace kelpbox
