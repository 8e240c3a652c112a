#include "data/repository/telegram_file_repository.h"

#include "data/repository/worker_task.h"

#include "base/errors.h"
#include "models/telegram_exceptions.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace kelpbox {

const QString TelegramFileRepository::kIndexCaption = QString::fromUtf8(kelpbox::kIndexCaption);
const QString TelegramFileRepository::kFromTelegramId = QStringLiteral("from-telegram");
const QString TelegramFileRepository::kFromTelegramName = QStringLiteral("From Telegram");

namespace {

QCoro::Task<> nothing() { co_return; }

// Trashed folders not inside another trashed folder, with the size of every
// file below them, then such trashed files; newest first.
QList<TrashedItem> trashOf(const DriveIndex& index) {
    const QSet<QString> hidden = index.hiddenFolderIds();
    auto visible = [&](const std::optional<QString>& parent) { return !parent || !hidden.contains(*parent); };
    QList<TrashedItem> out;
    for (const StoredFolder& folder : index.folders) {
        if (!folder.trashed || !visible(folder.parentId))
            continue;
        const QSet<QString> below = index.subtree(folder.id);
        std::int64_t size = 0;
        for (const StoredFile& file : index.files)
            if (file.folderId && below.contains(*file.folderId))
                size += file.size;
        out.append(TrashedItem{folder.id, folder.name, true, *folder.trashed, size});
    }
    for (const StoredFile& file : index.files)
        if (file.trashed && visible(file.folderId))
            out.append(TrashedItem{file.id, file.name, false, *file.trashed, file.size});
    std::stable_sort(out.begin(), out.end(),
                     [](const TrashedItem& a, const TrashedItem& b) { return a.trashedAt > b.trashedAt; });
    return out;
}

Json fieldsOf(std::initializer_list<std::pair<const char*, Json>> entries) {
    Json fields = Json::object();
    for (const auto& [key, value] : entries)
        fields[key] = value;
    return fields;
}

Json textOrNull(const std::optional<QString>& v) { return jsonOrNull(v); }

} // namespace

std::shared_ptr<TelegramFileRepository> TelegramFileRepository::create(std::shared_ptr<StorageBackend> backend,
                                                                       std::int64_t chatId, Environment environment) {
    if (!environment.secureStore)
        environment.secureStore = std::make_shared<KeychainSecureStore>();
    return std::shared_ptr<TelegramFileRepository>(
        new TelegramFileRepository(std::move(backend), chatId, std::move(environment)));
}

TelegramFileRepository::TelegramFileRepository(std::shared_ptr<StorageBackend> backend, std::int64_t chatId,
                                               Environment environment)
    : backend_(std::move(backend)),
      chatId_(chatId),
      env_(std::move(environment)),
      store_(chatId, env_.supportDirectory),
      cache_(env_.cacheDirectory, *env_.clock),
      keyStore_(chatId, env_.secureStore) {}

TelegramFileRepository::~TelegramFileRepository() = default;

// ---- Loading and state ----

QCoro::Task<LocalDriveState> TelegramFileRepository::ensureLoaded() {
    auto self = shared_from_this();
    if (current_)
        co_return LocalDriveState(*current_); // a copy: co_return moves from what it is given
    startFirstLoad();
    const SharedFuture<> load = firstLoad_;
    co_await load;
    if (!current_)
        throw StateError(QString::fromUtf8("The drive is not loaded"));
    co_return LocalDriveState(*current_); // a copy: co_return moves from what it is given
}

QCoro::Task<LocalDriveState> TelegramFileRepository::stateForJob() {
    auto self = shared_from_this();
    startFirstLoad();
    const SharedFuture<> load = firstLoad_;
    std::exception_ptr failure;
    try {
        co_await load;
    } catch (...) {
        failure = std::current_exception();
    }
    // A load that failed after its state became current (its save) still leaves a drive to work on.
    if (!current_)
        std::rethrow_exception(failure ? failure : std::make_exception_ptr(StateError(QString::fromUtf8("The drive is not loaded"))));
    co_return LocalDriveState(*current_); // a copy: co_return moves from what it is given
}

void TelegramFileRepository::startFirstLoad() {
    if (!firstLoad_.isValid())
        firstLoad_ = SharedFuture<>::fromTask(initialLoad());
}

QCoro::Task<> TelegramFileRepository::initialLoad() {
    auto self = shared_from_this();
    if (!disposed_) {
        std::weak_ptr<TelegramFileRepository> weak = self;
        chatChanges_ = backend_->chatChanges().listen([weak] {
            if (auto repo = weak.lock())
                repo->onChatChanged();
        });
    }
    if (auto key = co_await keyStore_.read())
        driveKey_ = DriveCrypto::fromKeyBytes(*key, *env_.random);
    if (!disposed_)
        co_await cache_.clearTemp();

    std::optional<LocalDriveState> loaded = co_await loadStateFile();
    if (!loaded) {
        // Readers that come during the fetch see an empty drive; chain jobs wait for the end.
        current_ = LocalDriveState();
        std::optional<RemoteIndex> remote;
        std::exception_ptr failure;
        try {
            remote = co_await fetchRemote();
        } catch (...) {
            failure = std::current_exception();
        }
        if (remote) {
            LocalDriveState fetched;
            fetched.index = remote->index;
            fetched.indexMessageId = remote->messageId;
            current_ = fetched;
        }
        if (failure)
            setFailureStatus(failure);
        else
            setStatus(SyncStatus::synced);
        co_await saveState(*current_);
        co_return;
    }

    current_ = *loaded;
    if (!disposed_)
        skipped_.setValue(loaded->skippedImports);
    if (loaded->index.crypto && !driveKey_)
        lockedSettings_ = loaded->index.crypto;
    if (!disposed_)
        detach(sync(), "sync after loading the drive");
}

QCoro::Task<std::optional<LocalDriveState>> TelegramFileRepository::loadStateFile() {
    // A large drive's state takes a while to parse: off the UI thread.
    auto load = [store = store_] { return store.load(); };
    co_return co_await onWorker(std::move(load));
}

QCoro::Task<> TelegramFileRepository::saveState(LocalDriveState state) {
    auto self = shared_from_this();
    current_ = state;
    if (disposed_)
        co_return; // a disposed repository writes nothing: sign-out may be deleting the file
    skipped_.setValue(state.skippedImports);
    auto save = [store = store_, state = std::move(state), disposed = disposedFlag_] {
        store.saveEncoded(IndexStore::encode(state), [disposed] { return !disposed->load(); });
    };
    co_await onWorker(std::move(save));
}

void TelegramFileRepository::onChatChanged() {
    if (disposed_)
        return;
    const std::uint64_t generation = ++debounceGeneration_;
    detach(debounceThenSync(weak_from_this(), generation, env_.sleeper), "sync after a chat change");
}

QCoro::Task<> TelegramFileRepository::debounceThenSync(std::weak_ptr<TelegramFileRepository> weak,
                                                       std::uint64_t generation, Sleeper* sleeper) {
    co_await sleeper->sleepFor(kChangeDebounce);
    auto self = weak.lock();
    if (!self || self->disposed_ || self->debounceGeneration_ != generation)
        co_return; // replaced by a later event, or the repository is gone
    co_await self->sync();
}

void TelegramFileRepository::setStatus(SyncStatus status, std::optional<QString> message, std::optional<bool> pending) {
    if (disposed_)
        return;
    const bool isPending = pending ? *pending : (current_ && current_->hasPendingChanges());
    syncState_.setValue(SyncState{status, isPending, std::move(message)});
}

void TelegramFileRepository::setFailureStatus(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DriveLockedException&) {
        setStatus(SyncStatus::locked);
    } catch (const TelegramOfflineException&) {
        setStatus(SyncStatus::offline);
    } catch (...) {
        setStatus(SyncStatus::error, describe(error));
    }
}

QString TelegramFileRepository::describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TelegramApiException& e) {
        return e.description();
    } catch (...) {
        return errorText(error);
    }
}

// ---- The chain and recorded changes ----

QString TelegramFileRepository::newId() const {
    const std::int64_t micros = toEpochMicros(env_.clock->now());
    const std::uint64_t random = env_.random->nextBelow(std::uint64_t(1) << 32);
    return QString::number(micros, 36) + QString::number(random, 36);
}

QString TelegramFileRepository::now() const { return toIso8601(env_.clock->now()); }

QCoro::Task<> TelegramFileRepository::apply(BuildOps build, ListDeletes deletes) {
    auto self = shared_from_this();
    std::function<QCoro::Task<>()> job = [self, build, deletes] { return self->applyJob(build, deletes); };
    co_await serialized<void>(std::move(job));
    detach(sync(), "sync after a change");
}

QCoro::Task<> TelegramFileRepository::applyJob(BuildOps build, ListDeletes deletes) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await stateForJob();
    const QList<IndexOp> ops = build(state.index);
    if (ops.isEmpty())
        co_return;
    const QList<std::int64_t> toDelete = deletes ? deletes(state.index) : QList<std::int64_t>{};
    DriveIndex index = state.index;
    for (const IndexOp& op : ops)
        index = op.apply(index, *env_.clock);
    const LocalDriveState next = state.copyWith({.index = index,
                                       .pendingOps = state.pendingOps + ops,
                                       .pendingDeletes = state.pendingDeletes + toDelete});
    co_await saveState(next);
    const SyncState shown = syncState_.value();
    setStatus(shown.status, shown.message, true);
}

// ---- Lists ----

QCoro::Task<QList<Folder>> TelegramFileRepository::getFolders() {
    auto self = shared_from_this();
    const LocalDriveState state = co_await ensureLoaded();
    const QSet<QString> hidden = state.index.hiddenFolderIds();
    QList<Folder> out;
    for (const StoredFolder& folder : state.index.folders)
        if (!hidden.contains(folder.id))
            out.append(folder.toFolder());
    co_return out;
}

QCoro::Task<QList<FileItem>> TelegramFileRepository::getFiles() {
    auto self = shared_from_this();
    const LocalDriveState state = co_await ensureLoaded();
    const QSet<QString> hidden = state.index.hiddenFolderIds();
    QList<FileItem> out;
    out.reserve(state.index.files.size());
    for (const StoredFile& file : state.index.files)
        if (!file.trashed && !(file.folderId && hidden.contains(*file.folderId)))
            out.append(file.toFileItem());
    co_return out;
}

QCoro::Task<QList<TrashedItem>> TelegramFileRepository::getTrash() {
    auto self = shared_from_this();
    const LocalDriveState state = co_await ensureLoaded();
    co_return trashOf(state.index);
}

// ---- Edits ----

QCoro::Task<Folder> TelegramFileRepository::createFolder(QString name, std::optional<QString> parentId) {
    auto self = shared_from_this();
    const StoredFolder folder{newId(), name, parentId, env_.clock->now(), std::nullopt, false};
    BuildOps build = [folder](const DriveIndex&) { return QList<IndexOp>{IndexOp::putFolder(folder)}; };
    co_await apply(std::move(build));
    co_return folder.toFolder();
}

QCoro::Task<> TelegramFileRepository::renameFolder(QString id, QString name) {
    auto self = shared_from_this();
    const Json fields = fieldsOf({{"name", toStd(name)}, {"modified", toStd(now())}});
    BuildOps build = [id, fields](const DriveIndex&) { return QList<IndexOp>{IndexOp::patchFolder(id, fields)}; };
    co_await apply(std::move(build));
}

QCoro::Task<> TelegramFileRepository::renameFile(QString id, QString name) {
    auto self = shared_from_this();
    const LocalDriveState before = co_await ensureLoaded();
    const std::optional<StoredFile> old = before.index.file(id);
    const Json fields = fieldsOf({{"name", toStd(name)}, {"modified", toStd(now())}});
    BuildOps build = [id, fields](const DriveIndex&) { return QList<IndexOp>{IndexOp::patchFile(id, fields)}; };
    co_await apply(std::move(build));
    if (!old || disposed_)
        co_return;
    // The cached copy follows the new name, so that the file stays available offline.
    if (const auto copy = cache_.existing(id, old->name)) {
        const QString target = cache_.fileFor(id, name);
        if (target != *copy) {
            QFile::remove(target);
            if (!QFile::rename(*copy, target))
                qWarning().noquote() << "Could not rename the cached copy of" << id;
        }
    }
}

QCoro::Task<> TelegramFileRepository::moveFile(QString id, std::optional<QString> folderId) {
    auto self = shared_from_this();
    const Json fields = fieldsOf({{"folderId", textOrNull(folderId)}, {"modified", toStd(now())}});
    BuildOps build = [id, fields](const DriveIndex&) { return QList<IndexOp>{IndexOp::patchFile(id, fields)}; };
    co_await apply(std::move(build));
}

QCoro::Task<> TelegramFileRepository::moveFolder(QString id, std::optional<QString> parentId) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await ensureLoaded();
    if (parentId && state.index.subtree(id).contains(*parentId))
        throw ArgumentError(QString::fromUtf8("A folder can't be moved into itself."));
    const Json fields = fieldsOf({{"parentId", textOrNull(parentId)}, {"modified", toStd(now())}});
    BuildOps build = [id, fields](const DriveIndex&) { return QList<IndexOp>{IndexOp::patchFolder(id, fields)}; };
    co_await apply(std::move(build));
}

QCoro::Task<> TelegramFileRepository::setFavorite(QString id, bool favorite) {
    auto self = shared_from_this();
    const Json fields = fieldsOf({{"fav", favorite ? Json(true) : Json(nullptr)}});
    BuildOps build = [id, fields](const DriveIndex& index) {
        if (index.file(id))
            return QList<IndexOp>{IndexOp::patchFile(id, fields)};
        if (index.folder(id))
            return QList<IndexOp>{IndexOp::patchFolder(id, fields)};
        return QList<IndexOp>{};
    };
    co_await apply(std::move(build));
}

QCoro::Task<> TelegramFileRepository::deleteFile(QString id) {
    auto self = shared_from_this();
    const Json fields = fieldsOf({{"trashed", toStd(now())}});
    BuildOps build = [id, fields](const DriveIndex&) { return QList<IndexOp>{IndexOp::patchFile(id, fields)}; };
    co_await apply(std::move(build));
}

QCoro::Task<> TelegramFileRepository::deleteFolder(QString id) {
    auto self = shared_from_this();
    const Json fields = fieldsOf({{"trashed", toStd(now())}});
    BuildOps build = [id, fields](const DriveIndex&) { return QList<IndexOp>{IndexOp::patchFolder(id, fields)}; };
    co_await apply(std::move(build));
}

QCoro::Task<> TelegramFileRepository::restoreFromTrash(QString id) {
    auto self = shared_from_this();
    BuildOps build = [id](const DriveIndex& index) {
        const QSet<QString> hidden = index.hiddenFolderIds();
        // A container that is gone or still in the trash: the item comes back at the top level.
        auto lost = [&](const std::optional<QString>& parent) {
            return parent && (!index.folder(*parent) || hidden.contains(*parent));
        };
        if (const auto file = index.file(id)) {
            Json fields = fieldsOf({{"trashed", nullptr}});
            if (lost(file->folderId))
                fields["folderId"] = nullptr;
            return QList<IndexOp>{IndexOp::patchFile(id, fields)};
        }
        if (const auto folder = index.folder(id)) {
            Json fields = fieldsOf({{"trashed", nullptr}});
            if (lost(folder->parentId))
                fields["parentId"] = nullptr;
            return QList<IndexOp>{IndexOp::patchFolder(id, fields)};
        }
        return QList<IndexOp>{};
    };
    co_await apply(std::move(build));
}

QCoro::Task<> TelegramFileRepository::deleteForever(QString id) { return deleteForeverIds({id}, false); }

QCoro::Task<> TelegramFileRepository::emptyTrash() { return deleteForeverIds({}, true); }

QCoro::Task<> TelegramFileRepository::deleteForeverIds(QSet<QString> ids, bool wholeTrash) {
    auto self = shared_from_this();
    // Filled by the build step inside the job, read by the delete step and the cache clean-up.
    auto fileSet = std::make_shared<QStringList>();
    BuildOps build = [ids, wholeTrash, fileSet](const DriveIndex& index) {
        QStringList given;
        if (wholeTrash) {
            for (const TrashedItem& item : trashOf(index))
                given.append(item.id);
        } else {
            given = QStringList(ids.begin(), ids.end());
        }
        QSet<QString> folderIds;
        for (const QString& id : given)
            if (index.folder(id))
                folderIds.unite(index.subtree(id));
        fileSet->clear();
        for (const QString& id : given)
            if (index.file(id) && !fileSet->contains(id))
                fileSet->append(id);
        for (const StoredFile& file : index.files)
            if (file.folderId && folderIds.contains(*file.folderId) && !fileSet->contains(file.id))
                fileSet->append(file.id);
        QList<IndexOp> ops;
        for (const QString& id : *fileSet)
            ops.append(IndexOp::removeFile(id));
        QSet<QString> removed;
        for (const StoredFolder& folder : index.folders)
            if (folderIds.contains(folder.id) && !removed.contains(folder.id)) {
                removed.insert(folder.id);
                ops.append(IndexOp::removeFolder(folder.id));
            }
        return ops;
    };
    ListDeletes deletes = [fileSet](const DriveIndex& index) {
        QList<std::int64_t> messageIds;
        for (const QString& id : *fileSet)
            if (const auto file = index.file(id))
                messageIds += file->messageIds();
        return messageIds;
    };
    co_await apply(build, deletes);
    if (disposed_)
        co_return;
    for (const QString& id : *fileSet)
        co_await cache_.remove(id);
}

// ---- Cache, paused uploads ----

QCoro::Task<std::optional<QString>> TelegramFileRepository::cachedFile(QString id) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await ensureLoaded();
    const auto file = state.index.file(id);
    if (!file)
        co_return std::nullopt;
    co_return cache_.existing(id, file->name);
}

QCoro::Task<std::int64_t> TelegramFileRepository::cachedBytesOf(QSet<QString> ids) { return cache_.sizeOf(ids); }

QCoro::Task<std::int64_t> TelegramFileRepository::cacheSizeBytes() { return cache_.sizeBytes(); }

QCoro::Task<> TelegramFileRepository::clearCache(QSet<QString> keep) { return cache_.clear(keep); }

QCoro::Task<> TelegramFileRepository::trimCache(std::int64_t limitBytes, QSet<QString> keep) {
    return cache_.trim(limitBytes, keep);
}

QCoro::Task<QList<PausedUpload>> TelegramFileRepository::getPausedUploads() {
    auto self = shared_from_this();
    const LocalDriveState state = co_await ensureLoaded();
    QList<PausedUpload> out;
    for (const PendingUpload& u : state.pendingUploads)
        if (!runningUploads_.contains(u.id))
            out.append(PausedUpload{u.id, u.name, u.size, u.folderId, u.uploadedBytes()});
    co_return out;
}

QCoro::Task<std::optional<UploadSource>> TelegramFileRepository::resumableSource(QString uploadId) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await ensureLoaded();
    for (const PendingUpload& u : state.pendingUploads) {
        if (u.id != uploadId)
            continue;
        if (!u.source)
            co_return std::nullopt;
        const QFileInfo info(*u.source);
        if (!info.isFile() || info.size() != u.size)
            co_return std::nullopt;
        co_return UploadSource::fromFile(*u.source, u.name);
    }
    co_return std::nullopt;
}

QCoro::Task<> TelegramFileRepository::discardPausedUpload(QString uploadId) {
    auto self = shared_from_this();
    std::function<QCoro::Task<>()> job = [self, uploadId]() -> QCoro::Task<> { return self->discardJob(uploadId); };
    co_await serialized<void>(std::move(job));
    detach(sync(), "sync after discarding an upload");
}

QCoro::Task<> TelegramFileRepository::discardJob(QString uploadId) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await stateForJob();
    // A running upload is not paused: its next part save would bring the record back.
    if (runningUploads_.contains(uploadId))
        co_return;
    QList<PendingUpload> kept;
    QList<std::int64_t> stored;
    for (const PendingUpload& u : state.pendingUploads) {
        if (u.id != uploadId) {
            kept.append(u);
            continue;
        }
        for (const StoredPart& part : u.parts)
            stored.append(part.messageId);
    }
    if (kept.size() == state.pendingUploads.size())
        co_return;
    const LocalDriveState next = state.copyWith({.pendingDeletes = state.pendingDeletes + stored, .pendingUploads = kept});
    co_await saveState(next);
    if (!disposed_)
        co_await cache_.remove(uploadId);
}

// ---- Chats ----

bool TelegramFileRepository::canSendToChats() const { return backend_->canSendToChats(); }

QCoro::Task<std::optional<QString>> TelegramFileRepository::sendToChatBlocker(QString fileId) {
    auto self = shared_from_this();
    if (!backend_->canSendToChats())
        co_return QString::fromUtf8("Sending to chats needs \"Sign in with Telegram\" (not a bot).");
    const LocalDriveState state = co_await ensureLoaded();
    const auto file = state.index.file(fileId);
    if (!file)
        co_return QString::fromUtf8("This file is no longer in your drive.");
    if (file->enc)
        co_return QString::fromUtf8("Encrypted files can't be sent as they are. Use Share instead.");
    if (file->parts.size() == 1)
        co_return std::nullopt;
    co_return QString::fromUtf8("Large files are stored in pieces and can't be sent as one. Use Share instead.");
}

QCoro::Task<> TelegramFileRepository::sendToChat(QString fileId, QString chatId) {
    auto self = shared_from_this();
    if (const auto blocker = co_await sendToChatBlocker(fileId))
        throw TelegramApiException(*blocker);
    const LocalDriveState state = co_await ensureLoaded();
    const auto file = state.index.file(fileId);
    if (!file || file->parts.size() != 1)
        throw TelegramApiException(QString::fromUtf8("This file is no longer in your drive."));
    const QList<std::int64_t> messageIds{file->parts.first().messageId};
    co_await backend_->forwardToChat(messageIds, chatId);
}

QCoro::Task<QList<ChatTarget>> TelegramFileRepository::recentChats() { return backend_->recentChats(); }

// ---- Encryption ----

EncryptionState TelegramFileRepository::encryptionState() const {
    if (lockedSettings_ && !driveKey_)
        return EncryptionState::locked;
    if (!current_ || !current_->index.crypto)
        return EncryptionState::off;
    return driveKey_ ? EncryptionState::on : EncryptionState::locked;
}

QCoro::Task<> TelegramFileRepository::enableEncryption(QString passphrase) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await ensureLoaded();
    if (state.index.crypto || lockedSettings_)
        throw StateError(QString::fromUtf8("Encryption is already on."));
    auto [key, settings] = co_await DriveCrypto::create(passphrase, *env_.random);
    co_await keyStore_.write(key.exportKey());
    driveKey_ = key;
    const CryptoConfig config = settings;
    BuildOps build = [config](const DriveIndex&) { return QList<IndexOp>{IndexOp::setCrypto(config)}; };
    co_await apply(std::move(build));
}

QCoro::Task<> TelegramFileRepository::unlock(QString passphrase) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await ensureLoaded();
    const std::optional<CryptoConfig> settings = lockedSettings_ ? lockedSettings_ : state.index.crypto;
    if (!settings)
        throw StateError(QString::fromUtf8("This drive is not encrypted."));
    const DriveCrypto key = co_await DriveCrypto::derive(passphrase, *settings, *env_.random);
    co_await keyStore_.write(key.exportKey());
    driveKey_ = key;
    lockedSettings_.reset();
    co_await sync();
}

// ---- Disposal ----

QCoro::Task<> TelegramFileRepository::dispose() {
    auto self = shared_from_this();
    if (!disposed_) {
        disposed_ = true;
        disposedFlag_->store(true);
        ++debounceGeneration_;
        chatChanges_.cancel();
        syncState_.dispose();
        skipped_.dispose();
        detach(backend_->close(), "closing the storage back end");
    }
    // Jobs already queued run to their end (writing nothing); whoever cleans
    // up the drive's files afterwards finds the chain stopped.
    std::function<QCoro::Task<>()> drained = nothing;
    co_await serialized<void>(std::move(drained));
}

} // namespace kelpbox
