// Sync with the storage chat: pending deletes, import, then the pinned index
// is fetched, the local operation log replayed over it and the result
// published as the new pinned index.

#include "data/repository/telegram_file_repository.h"

#include "data/repository/worker_task.h"

#include "base/errors.h"
#include "data/index/index_envelope.h"
#include "models/telegram_exceptions.h"

#include <algorithm>

namespace kelpbox {

namespace {

// What a pinned document turned out to be. Parsing and reading a large index
// take long enough that they run on the pool.
struct DecodedDocument {
    enum Kind { notAnIndex, envelope, plain } kind = notAnIndex;
    Json envelopeJson;
    DriveIndex index;
};

DecodedDocument decodeDocument(const QByteArray& bytes) {
    Json object;
    try {
        object = jsonParseObject(bytes);
    } catch (const FormatError&) {
        return {}; // not UTF-8 JSON: the chat has no readable index
    } catch (const TypeError&) {
        return {}; // JSON, but not an object
    }
    auto app = object.find("app");
    if (app == object.end() || !app->is_string() || app->get_ref<const std::string&>() != "kelpbox")
        return {};
    if (IndexEnvelope::isEnvelope(object))
        return {DecodedDocument::envelope, std::move(object), {}};
    // A damaged index (a key missing or mistyped) fails the fetch: it is not "no index".
    return {DecodedDocument::plain, {}, DriveIndex::fromJson(object)};
}

template <typename T>
QList<T> lastOnes(QList<T> list, qsizetype count) {
    if (list.size() > count)
        list.remove(0, list.size() - count);
    return list;
}

} // namespace

QCoro::Task<> TelegramFileRepository::sync() {
    auto self = shared_from_this();
    if (disposed_)
        co_return;
    SharedFuture<> joined = waitingSync_;
    if (!joined.isValid()) {
        // Remembered before the run is queued: a run that starts at once forgets it itself.
        Completer<> run;
        joined = waitingSync_ = run.future();
        run.completeFrom(serialized<void>([self] { return self->syncRun(); }));
    }
    co_await joined;
}

QCoro::Task<> TelegramFileRepository::syncRun() {
    auto self = shared_from_this();
    // From here on a new `sync` queues a further run behind this one.
    waitingSync_ = SharedFuture<>();
    const LocalDriveState loaded = co_await stateForJob();
    setStatus(SyncStatus::syncing, std::nullopt, loaded.hasPendingChanges());
    try {
        co_await flushDeletes();
        co_await importForwarded();
        const LocalDriveState state = *current_;
        const std::optional<RemoteIndex> remote = co_await fetchRemote();

        // There is no compare-and-swap on the index message: a publish built
        // on an older index can land over this device's. Its operations go
        // again whenever the fetched index was not built on it.
        QList<OwnPublish> own = state.ownPublishes;
        QList<IndexOp> carried;
        if (remote) {
            own = withoutOutOfReach(remote->index, own);
            for (qsizetype i = lastReflected(remote->index, own) + 1; i < own.size(); ++i)
                carried += own[i].ops;
        }

        if (state.hasPendingChanges() || !carried.isEmpty()) {
            DriveIndex base = state.index;
            if (remote && !state.forcePush) {
                base = remote->index;
                for (const IndexOp& op : carried + state.pendingOps)
                    base = op.apply(base, *env_.clock);
            }
            const std::int64_t revision = std::max(remote ? remote->index.revision : 0, state.index.revision) + 1;
            const QString id = newId();
            const DriveIndex published =
                base.copyWith({.revision = revision, .lineage = withPublish(base.lineage, id)}, *env_.clock);
            const std::optional<std::int64_t> target = remote ? std::optional(remote->messageId) : state.indexMessageId;
            co_await publish(published, target, !remote);
            if (remote)
                publishBase_ = std::pair{remote->index.revision, remote->index.updatedAt};
            const LocalDriveState next =
                current_->copyWith({.index = published,
                                    .pendingOps = QList<IndexOp>{},
                                    .forcePush = false,
                                    .ownPublishes = withOwnPublish(own, {id, revision, state.pendingOps})});
            co_await saveState(next);
        } else if (!remote) {
            // The chat has no readable index: this device's drive becomes it,
            // unless there is nothing to show.
            if (!state.index.isEmpty() || state.index.crypto) {
                const QString id = newId();
                const DriveIndex published = state.index.copyWith(
                    {.revision = state.index.revision + 1, .lineage = withPublish(state.index.lineage, id)},
                    *env_.clock);
                co_await publish(published, state.indexMessageId, true);
                const LocalDriveState next = current_->copyWith(
                    {.index = published, .ownPublishes = withOwnPublish(own, {id, published.revision, {}})});
                co_await saveState(next);
            }
        } else {
            std::optional<LocalDriveState> next;
            if (own != state.ownPublishes)
                next = current_->copyWith({.ownPublishes = own});
            if (remote->index.isNewerThan(state.index) ||
                (remote->index != state.index && !isPublishBase(remote->index))) {
                // An older index that is not the one this device last published
                // over: another device's publish raced this one's and landed last.
                // With nothing of its own to publish, the device takes what every
                // other device sees.
                next = (next ? *next : *current_).copyWith({.index = remote->index, .indexMessageId = remote->messageId});
            }
            if (next)
                co_await saveState(*next);
        }
        setStatus(SyncStatus::synced);
    } catch (...) {
        // What was saved stays; the log is kept for the next run.
        setFailureStatus(std::current_exception());
    }
}

QList<OwnPublish> TelegramFileRepository::withoutOutOfReach(const DriveIndex& index, QList<OwnPublish> own) {
    // Publishes further back than the lineage reaches can no longer be told
    // apart: they count as landed, as they did before there was a lineage.
    while (!own.isEmpty() && index.revision - own.first().revision >= DriveIndex::kLineageLength)
        own.removeFirst();
    return own;
}

qsizetype TelegramFileRepository::lastReflected(const DriveIndex& index, const QList<OwnPublish>& own) {
    for (qsizetype i = own.size() - 1; i >= 0; --i) {
        // An index written without a lineage at a later revision cannot tell either.
        if (index.lineage.contains(own[i].id) || (index.lineage.isEmpty() && index.revision > own[i].revision))
            return i;
    }
    return -1;
}

QList<OwnPublish> TelegramFileRepository::withOwnPublish(QList<OwnPublish> own, OwnPublish publish) {
    own.append(std::move(publish));
    return lastOnes(std::move(own), DriveIndex::kLineageLength);
}

QList<QString> TelegramFileRepository::withPublish(QList<QString> lineage, const QString& id) {
    lineage.append(id);
    return lastOnes(std::move(lineage), DriveIndex::kLineageLength);
}

bool TelegramFileRepository::isPublishBase(const DriveIndex& index) const {
    return publishBase_ && publishBase_->first == index.revision && publishBase_->second == index.updatedAt;
}

QCoro::Task<> TelegramFileRepository::flushDeletes() {
    auto self = shared_from_this();
    const QList<std::int64_t> deletes = current_->pendingDeletes;
    if (deletes.isEmpty())
        co_return;
    co_await backend_->deleteMessages(deletes);
    const LocalDriveState next = current_->copyWith({.pendingDeletes = QList<std::int64_t>{}});
    co_await saveState(next);
}

QCoro::Task<std::optional<TelegramFileRepository::RemoteIndex>> TelegramFileRepository::fetchRemote() {
    auto self = shared_from_this();
    const std::optional<RemoteIndexFile> file = co_await backend_->fetchPinnedIndex();
    if (!file)
        co_return std::nullopt;
    if (lastPublished_ && lastPublished_->messageId == file->messageId && lastPublished_->bytes == file->bytes)
        co_return RemoteIndex{lastPublished_->index, file->messageId};
    auto decode = [bytes = file->bytes] { return decodeDocument(bytes); };
    DecodedDocument decoded = co_await onWorker(std::move(decode));
    if (decoded.kind == DecodedDocument::notAnIndex)
        co_return std::nullopt;
    if (decoded.kind == DecodedDocument::plain)
        co_return RemoteIndex{std::move(decoded.index), file->messageId};

    const CryptoConfig settings = CryptoConfig::fromJson(jsonObject(decoded.envelopeJson, "crypto"));
    if (!driveKey_) {
        lockedSettings_ = settings; // so that `unlock` can ask for the passphrase
        DriveLockedException::raise();
    }
    const IndexEnvelope envelope = IndexEnvelope::fromJson(decoded.envelopeJson);
    const DriveCrypto key = *driveKey_;
    QByteArray plain;
    bool stale = false;
    try {
        plain = co_await key.decryptBytes(envelope.data);
    } catch (const DriveCryptoException&) {
        stale = true;
    }
    if (stale) {
        // The passphrase was changed elsewhere: this device's key is useless now.
        driveKey_.reset();
        lockedSettings_ = settings;
        co_await keyStore_.clear();
        DriveLockedException::raise();
    }
    auto read = [plain = std::move(plain)] { return DriveIndex::fromJson(jsonParseObject(plain)); };
    DriveIndex index = co_await onWorker(std::move(read));
    co_return RemoteIndex{std::move(index), file->messageId};
}

QCoro::Task<QByteArray> TelegramFileRepository::encodeIndex(DriveIndex index) {
    auto self = shared_from_this();
    if (index.crypto && !driveKey_)
        DriveLockedException::raise();
    const std::optional<DriveCrypto> key = index.crypto ? driveKey_ : std::nullopt;
    const std::optional<CryptoConfig> settings = index.crypto;
    auto write = [index = std::move(index)] { return index.toDocument(); };
    QByteArray document = co_await onWorker(std::move(write));
    if (!key)
        co_return document;
    QByteArray sealed = co_await key->encryptBytes(std::move(document));
    co_return jsonDump(IndexEnvelope{*settings, std::move(sealed)}.toJson());
}

QCoro::Task<> TelegramFileRepository::publish(DriveIndex index, std::optional<std::int64_t> messageId,
                                              bool pinAfterEdit) {
    auto self = shared_from_this();
    const QByteArray bytes = co_await encodeIndex(index);
    if (messageId) {
        bool refused = false;
        try {
            co_await backend_->editIndex(*messageId, bytes, kIndexCaption);
            if (pinAfterEdit)
                co_await backend_->pin(*messageId);
        } catch (const TelegramApiException&) {
            refused = true; // gone or not editable: a new message takes its place
        }
        if (!refused) {
            lastPublished_ = Published{bytes, *messageId, index};
            // The same message as before: the state has nothing new to keep.
            if (current_->indexMessageId != messageId) {
                const LocalDriveState next = current_->copyWith({.indexMessageId = *messageId});
                co_await saveState(next);
            }
            co_return;
        }
    }
    const std::int64_t sent = co_await backend_->sendIndex(bytes, kIndexCaption);
    lastPublished_ = Published{bytes, sent, index};
    const LocalDriveState next = current_->copyWith({.indexMessageId = sent});
    co_await saveState(next);
    // The old message goes only once the new one is pinned: until then it is
    // all that other devices can find.
    if (!co_await backend_->pin(sent))
        throw TelegramApiException(QString::fromUtf8("Couldn't pin the index. Allow pinning messages in the storage "
                                                  "chat so other devices can find your files."));
    if (messageId) {
        const QList<std::int64_t> old{*messageId};
        co_await backend_->deleteMessages(old);
    }
}

} // namespace kelpbox
