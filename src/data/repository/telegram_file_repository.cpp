/*
 * Presents one storage chat as a drive of files and folders, and ties together the parts that do
 * the work: the local state, the keyring, the cache, the transfers and the sync engine. Lists are
 * answered from the local state once it is loaded, without asking the chat. An edit is a function
 * from the index to a list of operations; it runs as a job in the state's queue, its result is
 * saved and marked pending, and a sync is then started in the background. Coroutines here hold a
 * shared pointer to the repository across their waits, so an object must come from the factory,
 * which also registers it by chat for closing.
 */
#include "data/repository/telegram_file_repository.h"

#include "data/repository/drive_import.h"
#include "data/repository/drive_keyring.h"
#include "data/repository/drive_state.h"
#include "data/repository/sync_engine.h"
#include "data/repository/transfers.h"

#include "base/errors.h"
#include "models/telegram_exceptions.h"

#include <QDebug>
#include <QFile>
#include <QHash>

namespace kelpbox {

const QString TelegramFileRepository::kIndexCaption = QString::fromUtf8(kelpbox::kIndexCaption);
const QString TelegramFileRepository::kFromTelegramId = kelpbox::kFromTelegramId;
const QString TelegramFileRepository::kFromTelegramName = kelpbox::kFromTelegramName;

namespace {

// The repositories open now, by chat: sign-out waits for them to close.
QHash<std::int64_t, QList<std::weak_ptr<TelegramFileRepository>>>& openDrives() {
    static QHash<std::int64_t, QList<std::weak_ptr<TelegramFileRepository>>> drives;
    return drives;
}

// The time in microseconds in base 36, then a random number below 2^32 in base 36.
QString newIdFrom(const Clock& clock, Random& random) {
    // Neither number is padded, so ids vary in length: a random 35 adds "z", while 36 adds "10".
    // The bound is shifted as a 64-bit value because shifting a 32-bit one by 32 is undefined.
    const std::int64_t micros = toEpochMicros(clock.now());
    return QString::number(micros, 36) + QString::number(random.nextBelow(std::uint64_t(1) << 32), 36);
}

// Turns a fixed operation into a build that ignores the index. The operation is captured by value
// because the build runs later, inside the queued job.
edits::Build one(IndexOp op) {
    return [op](const DriveIndex&) { return QList<IndexOp>{op}; };
}

// Reads the pinned index unless a run has since the drive was opened.
QCoro::Task<> readPinnedOnce(std::shared_ptr<SyncEngine> engine) {
    // The engine is null when the weak link it came from has expired; there is then nothing to
    // read. The parameter is a shared pointer by value, which keeps the engine alive during the
    // read.
    if (engine && !engine->hasFetched())
        co_await engine->readPinned();
}

} // namespace

std::shared_ptr<TelegramFileRepository> TelegramFileRepository::create(std::shared_ptr<StorageBackend> backend,
                                                                       std::int64_t chatId, Environment environment) {
    if (!environment.secureStore)
        environment.secureStore = std::make_shared<KeychainSecureStore>();
    // The first-load callback needs a weak pointer to the finished object, so it is installed here
    // and not in the constructor, where no shared pointer owns the object yet.
    auto repository = std::shared_ptr<TelegramFileRepository>(
        new TelegramFileRepository(std::move(backend), chatId, std::move(environment)));
    // The repository owns the state and the state keeps this callback: a strong pointer in it
    // would be a cycle, and neither would ever be freed.
    std::weak_ptr<TelegramFileRepository> weak = repository;
    repository->state_->setFirstLoad([weak]() -> QCoro::Task<> {
        if (auto self = weak.lock())
            return self->initialLoad();
        // Reached when a load starts after the last owner has let the repository go.
        throw StateError(QString::fromUtf8("The drive is closed."));
    });
    // One chat can have several repositories open, so this is a list. Expired entries are dropped
    // at each open, which keeps it from growing as a drive is closed and opened again.
    auto& open = openDrives()[chatId];
    open.removeIf([](const std::weak_ptr<TelegramFileRepository>& r) { return r.expired(); });
    open.append(repository);
    return repository;
}

// The later initialisers read env_ and not the parameter, which has been moved from by then.
TelegramFileRepository::TelegramFileRepository(std::shared_ptr<StorageBackend> backend, std::int64_t chatId,
                                               Environment environment)
    : backend_(std::move(backend)),
      chatId_(chatId),
      env_(std::move(environment)),
      cache_(std::make_shared<FileCache>(env_.cacheDirectory, *env_.clock)),
      state_(std::make_shared<DriveState>(chatId, env_.supportDirectory)),
      keyring_(std::make_shared<DriveKeyring>(chatId, env_.secureStore, *env_.random)) {
    // The parts reach each other only through weak links: none keeps another alive.
    auto engineSlot = std::make_shared<std::weak_ptr<SyncEngine>>();
    // Transfers need the engine and the engine needs the transfers, so one must be built first.
    // The transfers get a slot that stays empty until the constructor's last statement; until
    // then, and after the engine is gone, the callbacks through it do nothing.
    Transfers::Parts transfers;
    transfers.backend = backend_;
    transfers.state = state_;
    transfers.keyring = keyring_;
    transfers.cache = cache_;
    transfers.clock = env_.clock;
    transfers.sleeper = env_.sleeper;
    // Captures the clock and the random source rather than the repository, so the transfers hold
    // no pointer back to their owner.
    transfers.newId = [clock = env_.clock, random = env_.random] { return newIdFrom(*clock, *random); };
    // Detached, so that the caller in the transfers does not wait for the sync to end.
    transfers.requestSync = [engineSlot] {
        if (auto engine = engineSlot->lock())
            detach(engine->sync(), "sync after an upload");
    };
    transfers.readPinned = [engineSlot] { return readPinnedOnce(engineSlot->lock()); };
    transfers.markPending = [engineSlot] {
        if (auto engine = engineSlot->lock())
            engine->markPending();
    };
    transfers_ = std::make_shared<Transfers>(std::move(transfers));

    SyncEngine::Parts sync;
    sync.backend = backend_;
    sync.state = state_;
    sync.keyring = keyring_;
    sync.clock = env_.clock;
    sync.sleeper = env_.sleeper;
    // The engine asks at the time of use, because a sync run leaves the messages of uploads still
    // running alone. With the transfers gone, the answer is an empty set.
    sync.runningUploads = [weak = std::weak_ptr<Transfers>(transfers_)] {
        auto t = weak.lock();
        return t ? t->runningUploads() : QSet<QString>{};
    };
    engine_ = std::make_shared<SyncEngine>(std::move(sync));
    *engineSlot = engine_;
}

TelegramFileRepository::~TelegramFileRepository() = default;

QCoro::Task<> TelegramFileRepository::closeDrive(std::int64_t chatId) {
    // Taking the list out of the map first means the loop walks its own copy: a repository opened
    // for this chat during the waits lands in a new list and is not closed here. A chat with
    // nothing open gives an empty list.
    const QList<std::weak_ptr<TelegramFileRepository>> open = openDrives().take(chatId);
    for (const auto& weak : open)
        if (auto repository = weak.lock())
            co_await repository->dispose();
}

// Does not wait for the load, so the value can be empty; callers must check it, as
// encryptionState() does.
const std::optional<LocalDriveState>& TelegramFileRepository::currentState() const { return state_->current(); }

IndexStore& TelegramFileRepository::indexStore() { return state_->store(); }

ObservableValue<SyncState>& TelegramFileRepository::syncState() { return engine_->syncState(); }

ObservableValue<QList<SkippedImport>>& TelegramFileRepository::skippedImports() { return state_->skipped(); }

// ---- Loading ----

QCoro::Task<> TelegramFileRepository::initialLoad() {
    // Runs as the state's first load. Without a state file it fetches the drive and waits for
    // that; with one it makes the saved state current and leaves the sync to the background, so
    // that readers need not wait for the chat.
    auto self = shared_from_this();
    engine_->listenToChat();
    // The keys come before any fetch, since a sync step can fail for want of the drive's key.
    co_await keyring_->load();
    // The drive may have been disposed of during the wait above, so the flag is read again after
    // it.
    if (!disposed_)
        co_await cache_->clearTemp();

    std::optional<LocalDriveState> loaded = co_await state_->loadFile();
    if (!loaded) {
        // Readers that come during the fetch see an empty drive; chain jobs wait for the end.
        LocalDriveState fresh;
        fresh.deviceId = newId();
        state_->makeCurrent(fresh);
        co_await engine_->firstLoad();
        // Read again after the fetch, because `fresh` is only the empty state from before it. The
        // copy is needed since save() takes the state over.
        LocalDriveState fetched = *state_->current();
        co_await state_->save(std::move(fetched));
        co_return;
    }
    if (loaded->deviceId.isEmpty())
        loaded->deviceId = newId(); // a state written before devices had names
    state_->makeCurrent(*loaded);
    if (!disposed_)
        detach(engine_->syncAtStart(), "sync after loading the drive");
}

// ---- Recorded changes ----

QString TelegramFileRepository::newId() const { return newIdFrom(*env_.clock, *env_.random); }

void TelegramFileRepository::markPending() { engine_->markPending(); }

// Returns once the change is saved on this device, not once it is published. The build is run
// inside the job, so of two edits queued one after the other the second sees the result of the
// first. An exception from the job reaches the caller and no sync is started; a build that yields
// nothing still starts one.
QCoro::Task<> TelegramFileRepository::apply(edits::Build build) {
    auto self = shared_from_this();
    std::function<QCoro::Task<>()> job = [self, build] { return self->applyJob(build); };
    co_await state_->serialized<void>(std::move(job));
    detach(sync(), "sync after a change");
}

// Must run only through the state's queue, as apply() does: it reads the state, waits, and writes
// back a whole new one, so a second writer in between would have its change overwritten.
QCoro::Task<> TelegramFileRepository::applyJob(edits::Build build) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await state_->forJob();
    const QList<IndexOp> ops = build(state.index);
    // Nothing to record: the state is neither written nor marked pending.
    if (ops.isEmpty())
        co_return;
    LocalDriveState next = edits::recorded(state, ops, *env_.clock);
    co_await state_->save(std::move(next));
    // Comes after the save, so a change whose save threw is not shown as pending.
    markPending();
}

// ---- Lists ----

QCoro::Task<QList<Folder>> TelegramFileRepository::getFolders() {
    auto self = shared_from_this();
    const LocalDriveState state = co_await state_->ensureLoaded();
    const QSet<QString> hidden = state.index.hiddenFolderIds();
    QList<Folder> out;
    for (const StoredFolder& folder : state.index.folders)
        if (!hidden.contains(folder.id))
            out.append(folder.toFolder());
    co_return out;
}

QCoro::Task<QList<FileItem>> TelegramFileRepository::getFiles() {
    auto self = shared_from_this();
    const LocalDriveState state = co_await state_->ensureLoaded();
    const QSet<QString> hidden = state.index.hiddenFolderIds();
    QList<FileItem> out;
    out.reserve(state.index.files.size());
    // A file in a hidden folder is left out even when its own trashed flag is false. A file with
    // no folder is judged by its flag alone.
    for (const StoredFile& file : state.index.files)
        if (!file.trashed && !(file.folderId && hidden.contains(*file.folderId)))
            out.append(file.toFileItem());
    co_return out;
}

QCoro::Task<QList<TrashedItem>> TelegramFileRepository::getTrash() {
    auto self = shared_from_this();
    const LocalDriveState state = co_await state_->ensureLoaded();
    co_return edits::trashOf(state.index);
}

// ---- Edits ----

QCoro::Task<Folder> TelegramFileRepository::createFolder(QString name, std::optional<QString> parentId) {
    auto self = shared_from_this();
    // The record that goes into the index is also the one returned, so the caller gets the new id
    // without reading the state again.
    const StoredFolder folder{newId(), name, parentId, env_.clock->now(), std::nullopt, false};
    edits::Build build = edits::createFolder(folder);
    co_await apply(std::move(build));
    co_return folder.toFolder();
}

QCoro::Task<> TelegramFileRepository::renameFolder(QString id, QString name) {
    // The time is taken at the call, not when the queued job gets its turn, so waiting behind
    // other jobs does not shift it.
    return apply(edits::renameFolder(id, name, env_.clock->now()));
}

QCoro::Task<> TelegramFileRepository::renameFile(QString id, QString name) {
    auto self = shared_from_this();
    // The cache is looked up by id and name together, so the old name must be read before the edit
    // replaces it.
    const LocalDriveState before = co_await state_->ensureLoaded();
    const std::optional<StoredFile> old = before.index.file(id);
    edits::Build build = edits::renameFile(id, name, env_.clock->now());
    co_await apply(std::move(build));
    // With an unknown id there is no old name to look up, and once disposed the cache is left
    // alone. The edit itself has already been through the queue.
    if (!old || disposed_)
        co_return;
    // The cached copy follows the new name, so that the file stays available offline.
    if (const auto copy = cache_->existing(id, old->name)) {
        const QString target = cache_->fileFor(id, name);
        // Two names can lead to the same path, for instance when the name has not changed; the
        // removal below would then delete the copy itself.
        if (target != *copy) {
            // QFile::rename does not overwrite, so a file left at the target would make it fail.
            QFile::remove(target);
            // A failure is only logged, since the new name is already recorded and just the cached
            // copy is affected.
            if (!QFile::rename(*copy, target))
                qWarning().noquote() << "Could not rename the cached copy of" << id;
        }
    }
}

QCoro::Task<> TelegramFileRepository::moveFile(QString id, std::optional<QString> folderId) {
    return apply(edits::moveFile(id, folderId, env_.clock->now()));
}

QCoro::Task<> TelegramFileRepository::moveFolder(QString id, std::optional<QString> parentId) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await state_->ensureLoaded();
    // Moving A into its own descendant B would cut both off from the top in a loop: the subtree of
    // A contains B, so this throws before anything is recorded. No parent means the top level,
    // which needs no check.
    if (parentId && state.index.subtree(id).contains(*parentId))
        throw ArgumentError(QString::fromUtf8("A folder can't be moved into itself."));
    edits::Build build = edits::moveFolder(id, parentId, env_.clock->now());
    co_await apply(std::move(build));
}

QCoro::Task<> TelegramFileRepository::setFavorite(QString id, bool favorite) {
    return apply(edits::setFavorite(id, favorite));
}

// Only moves the file to the trash. The cached copy stays, unlike in deleteForever() and
// emptyTrash(), which remove it.
QCoro::Task<> TelegramFileRepository::deleteFile(QString id) { return apply(edits::trashFile(id, env_.clock->now())); }

QCoro::Task<> TelegramFileRepository::deleteFolder(QString id) {
    return apply(edits::trashFolder(id, env_.clock->now()));
}

QCoro::Task<> TelegramFileRepository::restoreFromTrash(QString id) { return apply(edits::restore(id)); }

QCoro::Task<> TelegramFileRepository::deleteForever(QString id) {
    auto self = shared_from_this();
    // Kept from before the edit, because the index afterwards no longer tells which files the
    // deletion covered.
    const LocalDriveState before = co_await state_->ensureLoaded();
    const QList<QString> ids{id};
    edits::Build build = edits::deleteForever(ids);
    co_await apply(std::move(build));
    if (disposed_)
        co_return;
    // Cached copies go only after the deletion is recorded, so an edit that throws leaves them in
    // place.
    const QList<QString> files = IndexOp::deletionOf(before.index, ids).files;
    for (const QString& file : files)
        co_await cache_->remove(file);
}

QCoro::Task<> TelegramFileRepository::emptyTrash() {
    auto self = shared_from_this();
    const LocalDriveState before = co_await state_->ensureLoaded();
    // This list serves only to find the cached copies afterwards; what is deleted is decided by
    // the build, on the index its job sees.
    QList<QString> trashed;
    for (const TrashedItem& item : edits::trashOf(before.index))
        trashed.append(item.id);
    edits::Build build = edits::emptyTrash();
    co_await apply(std::move(build));
    if (disposed_)
        co_return;
    const QList<QString> files = IndexOp::deletionOf(before.index, trashed).files;
    for (const QString& file : files)
        co_await cache_->remove(file);
}

// ---- Transfers and the cache ----

QCoro::Task<FileItem> TelegramFileRepository::uploadFile(UploadSource source, std::optional<QString> folderId,
                                                         ProgressCallback onProgress, std::optional<QString> resumeId,
                                                         WaitCallback onWait) {
    return transfers_->uploadFile(std::move(source), std::move(folderId), std::move(onProgress), std::move(resumeId),
                                  std::move(onWait));
}

QCoro::Task<QString> TelegramFileRepository::downloadFile(QString id, ProgressCallback onProgress,
                                                          WaitCallback onWait) {
    return transfers_->downloadFile(std::move(id), std::move(onProgress), std::move(onWait));
}

ByteStream TelegramFileRepository::readRange(QString id, std::int64_t start, std::int64_t end) {
    return transfers_->readRange(std::move(id), start, end);
}

QCoro::Task<std::optional<QString>> TelegramFileRepository::thumbnail(QString id) {
    return transfers_->thumbnail(std::move(id));
}

QCoro::Task<std::optional<QString>> TelegramFileRepository::cachedFile(QString id) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await state_->ensureLoaded();
    const auto file = state.index.file(id);
    // The caller gets the same empty answer for an unknown id as for a file with no cached copy.
    if (!file)
        co_return std::nullopt;
    co_return cache_->existing(id, file->name);
}

QCoro::Task<std::int64_t> TelegramFileRepository::cachedBytesOf(QSet<QString> ids) { return cache_->sizeOf(ids); }

QCoro::Task<std::int64_t> TelegramFileRepository::cacheSizeBytes() { return cache_->sizeBytes(); }

QCoro::Task<std::int64_t> TelegramFileRepository::clearableCacheBytes() { return cache_->clearableBytes(); }

QCoro::Task<> TelegramFileRepository::clearCache(QSet<QString> keep) { return cache_->clear(keep); }

QCoro::Task<> TelegramFileRepository::trimCache(std::int64_t limitBytes, QSet<QString> keep) {
    return cache_->trim(limitBytes, keep);
}

QCoro::Task<QList<PausedUpload>> TelegramFileRepository::getPausedUploads() { return transfers_->pausedUploads(); }

QCoro::Task<std::optional<UploadSource>> TelegramFileRepository::resumableSource(QString uploadId) {
    return transfers_->resumableSource(std::move(uploadId));
}

QCoro::Task<> TelegramFileRepository::discardPausedUpload(QString uploadId) {
    return transfers_->discardPausedUpload(std::move(uploadId));
}

// ---- Sort rules and imports ----

QCoro::Task<SortRules> TelegramFileRepository::getSortRules() {
    auto self = shared_from_this();
    const LocalDriveState state = co_await state_->ensureLoaded();
    SortRules rules;
    for (int k = 0; k < FileKind::count; ++k) {
        const FileKind kind(static_cast<FileKind::Value>(k));
        // A stored rule has three outcomes. With none, the kind is left out of the result; an
        // empty folder id gives an entry without a folder, meaning home; anything else gives an
        // entry with that folder.
        if (const auto rule = state.index.sortRules.value(kind.name()))
            rules[kind] = rule->isEmpty() ? std::nullopt : rule;
    }
    co_return rules;
}

QCoro::Task<> TelegramFileRepository::setSortRule(FileKind kind, std::optional<QString> folderId, bool toHome) {
    // Home is written as an empty id to set it apart from no folder at all, which passes through
    // as nullopt. getSortRules() turns the empty id back into an entry without a folder.
    const std::optional<QString> folder = toHome ? std::optional<QString>(QString()) : folderId;
    return apply(one(IndexOp::setSortRule(kind.name(), folder)));
}

QCoro::Task<int> TelegramFileRepository::sortForwardedNow() {
    auto self = shared_from_this();
    // The build runs inside the job, so the count comes back through a shared integer. With five
    // files in the folder, one trashed and two whose destination is the same folder, two
    // operations are made and 2 is returned.
    auto moved = std::make_shared<int>(0);
    edits::Build build = [moved](const DriveIndex& index) {
        const QSet<QString> hidden = index.hiddenFolderIds();
        QList<IndexOp> ops;
        for (const StoredFile& file : index.files) {
            // The folder id is optional, and an empty one compares unequal, so files at the top
            // level are skipped too.
            if (file.folderId != kelpbox::kFromTelegramId || file.trashed)
                continue;
            const FileKind kind = FileKind::of(FileType::fromFileName(file.name));
            const std::optional<QString> destination =
                importDestination(index, hidden, kind, kelpbox::kFromTelegramId);
            // Already where the rules put it. Without this the file would get a patch that changes
            // nothing and be counted as moved.
            if (destination == kelpbox::kFromTelegramId)
                continue;
            Json fields = Json::object();
            // A destination of no folder must be written as an explicit null, so that the patch
            // clears the folder instead of leaving the field out.
            fields["folderId"] = jsonOrNull(destination);
            ops.append(IndexOp::patchFile(file.id, fields));
        }
        *moved = int(ops.size());
        return ops;
    };
    co_await apply(std::move(build));
    co_return *moved;
}

QCoro::Task<> TelegramFileRepository::dismissSkippedImports() {
    auto self = shared_from_this();
    // Uses the queue directly instead of apply(): the list of skipped imports belongs to the local
    // state, not the index, so nothing is marked pending and no sync is started.
    std::function<QCoro::Task<>()> job = [self] { return self->dismissSkippedJob(); };
    co_await state_->serialized<void>(std::move(job));
}

QCoro::Task<> TelegramFileRepository::dismissSkippedJob() {
    auto self = shared_from_this();
    const LocalDriveState state = co_await state_->forJob();
    if (state.skippedImports.isEmpty())
        co_return;
    LocalDriveState next = state.copyWith({.skippedImports = QList<SkippedImport>{}});
    co_await state_->save(std::move(next));
}

// ---- Chats ----

bool TelegramFileRepository::canSendToChats() const { return backend_->canSendToChats(); }

QCoro::Task<std::optional<QString>> TelegramFileRepository::sendToChatBlocker(QString fileId) {
    auto self = shared_from_this();
    // Checked first, as it needs no loaded state. An empty result from this method means the file
    // can be sent.
    if (!backend_->canSendToChats())
        co_return QString::fromUtf8("Sending to chats needs \"Sign in with Telegram\" (not a bot).");
    const LocalDriveState state = co_await state_->ensureLoaded();
    const auto file = state.index.file(fileId);
    if (!file)
        co_return QString::fromUtf8("This file is no longer in your drive.");
    // Comes before the count of parts, so a file that is both encrypted and split is reported as
    // encrypted.
    if (file->enc)
        co_return QString::fromUtf8("Encrypted files can't be sent as they are. Use Share instead.");
    if (file->parts.size() == 1)
        co_return std::nullopt;
    co_return QString::fromUtf8("Large files are stored in pieces and can't be sent as one. Use Share instead.");
}

QCoro::Task<> TelegramFileRepository::sendToChat(QString fileId, QString chatId) {
    auto self = shared_from_this();
    if (const auto blocker = co_await sendToChatBlocker(fileId))
        throw TelegramApiException::localCheck(*blocker);
    // The blocker looked at a copy of its own, and the file can change between the waits; it is
    // looked up again, and the count of parts checked again, before first() is called, which needs
    // a list that is not empty.
    const LocalDriveState state = co_await state_->ensureLoaded();
    const auto file = state.index.file(fileId);
    if (!file || file->parts.size() != 1)
        throw TelegramApiException::localCheck(QString::fromUtf8("This file is no longer in your drive."));
    const QList<std::int64_t> messageIds{file->parts.first().messageId};
    co_await backend_->forwardToChat(messageIds, chatId);
}

QCoro::Task<QList<ChatTarget>> TelegramFileRepository::recentChats() { return backend_->recentChats(); }

// ---- Encryption ----

EncryptionState TelegramFileRepository::encryptionState() const {
    const auto& state = state_->current();
    // Before the drive is loaded the keyring is asked without an index and answers from what it
    // holds itself.
    return keyring_->state(state ? std::optional(state->index) : std::nullopt);
}

QCoro::Task<> TelegramFileRepository::enableEncryption(QString passphrase) {
    auto self = shared_from_this();
    // The load must be over before the current state is dereferenced below. Its result is not
    // kept, since reading the pinned index can replace it.
    co_await state_->ensureLoaded();
    // The pinned index first: a device whose view is out of date must not
    // turn on a second encryption over one already on.
    co_await engine_->readPinned();
    const LocalDriveState state = *state_->current();
    // Encryption can be on in two ways: the index names its settings, or the keyring holds
    // settings it has not unlocked, in which case the index here may not show them.
    if (state.index.crypto || keyring_->lockedSettings())
        throw StateError(QString::fromUtf8("Encryption is already on."));
    // The key is made before the settings are recorded: if this throws, the index never names a
    // key that was not created.
    const CryptoConfig settings = co_await keyring_->create(passphrase);
    edits::Build build = one(IndexOp::setCrypto(settings));
    co_await apply(std::move(build));
}

QCoro::Task<> TelegramFileRepository::unlock(QString passphrase) {
    auto self = shared_from_this();
    const LocalDriveState state = co_await state_->ensureLoaded();
    QList<CryptoConfig> settings;
    // The keyring's locked settings go first and are not repeated: with A locked and the index
    // naming A and B, the passphrase is tried on A, then B.
    if (const auto locked = keyring_->lockedSettings())
        settings.append(*locked);
    for (const CryptoConfig& s : state.index.allKeySettings())
        if (!settings.contains(s))
            settings.append(s);
    if (settings.isEmpty())
        throw StateError(QString::fromUtf8("This drive is not encrypted."));
    co_await keyring_->unlock(passphrase, settings);
    // Waited for, unlike the sync after an edit, because the next step reads the index this sync
    // may have brought in.
    co_await sync();
    // The opened index may name keys of its own that this device has yet to derive.
    const QList<CryptoConfig> more = keyring_->missing(state_->current()->index);
    if (!more.isEmpty())
        co_await keyring_->unlock(passphrase, more);
}

// ---- Sync and disposal ----

QCoro::Task<> TelegramFileRepository::sync() { return engine_->sync(); }

QCoro::Task<> TelegramFileRepository::dispose() {
    auto self = shared_from_this();
    // A second call skips the shutdown but still waits for the state below, so each caller returns
    // only after the state's own disposal. The flag is set before the first wait, so work resuming
    // meanwhile sees it and leaves the cache alone.
    if (!disposed_) {
        disposed_ = true;
        engine_->dispose();
        // Detached: disposal does not wait for the back end to finish closing, only for the state.
        detach(backend_->close(), "closing the storage back end");
    }
    co_await state_->dispose();
}

} // namespace kelpbox
