// One device of the fault run: a Telegram repository over the bot back end or
// the account one, with its own state folder and cache, taking one command a
// line on stdin and answering "ok SEQ ..." or "err SEQ ..." on stdout. Killed
// at any moment and started again from the same folder.
// Usage: faultrun_device bot ENDPOINT TOKEN CHAT_ID FOLDER PART_SIZE PASSPHRASE [CHECK_MS]
//        faultrun_device account PORT PHONE CODE FOLDER PART_SIZE PASSPHRASE
// PASSPHRASE "-": a device that never unlocks a sealed drive. CHECK_MS: the
// bot road's change-check period. "signOut" goes through the app's own
// sign-out at once, whatever the device is busy with, as a user's click does.
// "clock SECONDS" sets the device's wall clock that far from the machine's;
// "offline" and "online" cut the device from the chat and give it back;
// "publishLate MS" holds its next index publish that long once it is built.
// Each device keeps "index.log" in its folder (faultrun_index_log.h).
// "faultrun_device parts bot|account ..." is a device that follows the
// drive's written rules alone (faultrun_parts_device.h).
#include "data/account/account_storage_backend.h"
#include "data/account/telegram_account_auth.h"
#include "data/bot/bot_storage_backend.h"
#include "data/platform/fake_secure_store.h"
#include "data/repository/telegram_file_repository.h"
#include "providers/provider_container.h"
#include "state/session/telegram_providers.h"

#include "base/errors.h"
#include "base/json.h"
#include "models/telegram_exceptions.h"
#include "support/byte_streams.h"
#include "support/fake_dc/fake_dc.h"
#include "support/fake_dc/loopback_account.h"
#include "support/storage/folder_secure_store.h"
#include "support/line_channel.h"
#include "faultrun_index_log.h"
#include "faultrun_parts_device.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>

using namespace kelpbox;

namespace {

using testing::sayLine;

// The machine's wall clock, shifted as a user's or a sleeping laptop's may be.
class ShiftedClock final : public Clock {
public:
    DateTime now() const override { return SystemClock::instance().now() + shift; }
    std::chrono::microseconds monotonic() const override { return SystemClock::instance().monotonic(); }
    std::chrono::seconds shift{0};
};

// The device's own record of the calls that make a message, in "calls.log"
// of its folder: "begin KIND MS PID" before the call goes, then "end KIND MS
// PID IDS..." with the messages its answer named, or "lost KIND MS PID" when
// it failed or a copy it made may have lost its answer. A kill leaves a call
// begun and never ended, or ended in a process that died before it wrote
// the messages down in the drive's state.
class CallRecord {
public:
    explicit CallRecord(QString path) : path_(std::move(path)) {}
    void write(const char* what, const char* kind, const QList<std::int64_t>& ids = {}) const {
        QFile file(path_);
        if (!file.open(QIODevice::Append))
            return;
        QByteArray line = QByteArray(what) + ' ' + kind + ' ' + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) +
                          ' ' + QByteArray::number(QCoreApplication::applicationPid());
        for (std::int64_t id : ids)
            line += ' ' + QByteArray::number(id);
        file.write(line + '\n');
        file.flush();
    }
    // Runs `call`, a call of `kind` that makes messages, with its record.
    template <typename T>
    QCoro::Task<T> around(const char* kind, QCoro::Task<T> call) const {
        write("begin", kind);
        std::optional<T> value;
        try {
            value = co_await std::move(call);
        } catch (...) {
            write("lost", kind);
            throw;
        }
        co_return std::move(*value);
    }

private:
    QString path_;
};

// A back end with a small part size, so that multi-part files stay small.
class SmallPartBackend final : public StorageBackend {
public:
    SmallPartBackend(std::shared_ptr<StorageBackend> inner, std::int64_t partSize, QString folder, QString passphrase)
        : inner_(std::move(inner)), partSize_(partSize), record_(folder + QStringLiteral("/calls.log")),
          indexLog_(folder + QStringLiteral("/index.log"), std::move(passphrase)) {}
    std::int64_t partSize() const override { return partSize_; }
    EventSource<>& chatChanges() override { return inner_->chatChanges(); }
    bool canSendToChats() const override { return inner_->canSendToChats(); }
    bool supportsRangeReads() const override { return inner_->supportsRangeReads(); }
    std::chrono::milliseconds callDeadline() const override { return inner_->callDeadline(); }
    // The index calls leave trace lines with their times for a verbose run's
    // report: "log fetched", "log publish START LAST_FETCH" and "log published START END".
    QCoro::Task<PinnedMessage> fetchPinnedIndex() override {
        reach();
        const qint64 start = now();
        PinnedMessage pinned = co_await inner_->fetchPinnedIndex();
        lastFetch_ = start;
        if (pinned.kind == PinnedMessage::Kind::index) {
            lastFetchSealed_ = revisionOf(pinned.bytes) == "sealed";
            indexLog_.read(pinned.bytes, pinned.messageId);
        }
        if (pinned.kind == PinnedMessage::Kind::index)
            sayLine("log fetched message " + QByteArray::number(pinned.messageId) + " revision " +
                    revisionOf(pinned.bytes));
        else if (pinned.kind == PinnedMessage::Kind::foreign)
            sayLine("log fetched a foreign pin " + QByteArray::number(pinned.messageId));
        else
            sayLine("log fetched no index");
        if (pinned.kind == PinnedMessage::Kind::none)
            indexLog_.readNothing(start);
        co_return pinned;
    }
    QCoro::Task<std::optional<std::int64_t>> copyIndexMessage(std::int64_t messageId) override {
        reach();
        const std::optional<std::int64_t> copy = co_await record_.around("copy", inner_->copyIndexMessage(messageId));
        record_.write("end", "copy", copy ? QList<std::int64_t>{*copy} : QList<std::int64_t>{});
        co_return copy;
    }
    // The import scan's updates are acknowledged: the chat will not give them again.
    QCoro::Task<> acknowledgeScan(std::int64_t token) override {
        reach();
        if (acknowledgeLateMs > 0)
            co_await SystemClock::instance().sleepFor(std::chrono::milliseconds(acknowledgeLateMs));
        co_await inner_->acknowledgeScan(token);
        sayLine("log acknowledged");
        if (dieAfterAcknowledge)
            std::_Exit(9); // as a kill would, with nothing more written
    }
    QCoro::Task<std::optional<DriveListing>> listDriveMessages(std::int64_t afterMessageId) override {
        reach();
        return inner_->listDriveMessages(afterMessageId);
    }
    QCoro::Task<IndexLook> lookForIndex() override {
        reach();
        sayLine("log look for the index");
        return inner_->lookForIndex();
    }
    QCoro::Task<std::optional<QByteArray>> readIndexMessage(std::int64_t messageId) override {
        reach();
        return inner_->readIndexMessage(messageId);
    }
    QCoro::Task<std::int64_t> sendIndex(QByteArray bytes, QString caption) override {
        reach();
        const qint64 start = began();
        const QByteArray revision = revisionOf(bytes);
        const QByteArray tag = caption.section(QLatin1Char('\n'), 0, 0).toUtf8();
        co_await goesLate();
        co_await indexLog_.publish(bytes, std::nullopt);
        sayLine("log send " + tag);
        const std::int64_t id = co_await record_.around("index", inner_->sendIndex(std::move(bytes), std::move(caption)));
        record_.write("end", "index", {id});
        sayLine("log sent " + tag + ' ' + QByteArray::number(id));
        ended(start, id, revision);
        lastSend_ = start;
        co_return id;
    }
    QCoro::Task<> editIndex(std::int64_t messageId, QByteArray bytes, QString caption) override {
        reach();
        const qint64 start = began();
        const QByteArray revision = revisionOf(bytes);
        co_await goesLate();
        co_await indexLog_.publish(bytes, messageId);
        co_await inner_->editIndex(messageId, std::move(bytes), std::move(caption));
        ended(start, messageId, revision);
    }
    // A new index takes the drive's place only once pinned: its publish ends here.
    QCoro::Task<> pin(std::int64_t messageId) override {
        reach();
        co_await inner_->pin(messageId);
        if (const auto start = std::exchange(lastSend_, std::nullopt))
            ended(*start, messageId, "pinned");
    }
    // "log send TAG" before a part goes and "log sent TAG ID" once its answer
    // came: a send with no answer may have left a message nothing knows of.
    QCoro::Task<StoredPart> uploadPart(QString filePath, QString caption, QString documentName,
                                       ProgressCallback onProgress) override {
        reach();
        const QByteArray tag = caption.section(QLatin1Char('\n'), 0, 0).toUtf8();
        if (dieAfterParts && (*dieAfterParts)-- == 0)
            std::_Exit(9); // as a kill would, with the parts before recorded
        sayLine("log send " + tag);
        const StoredPart part = co_await record_.around(
            "part", inner_->uploadPart(std::move(filePath), std::move(caption), std::move(documentName),
                                       std::move(onProgress)));
        record_.write("end", "part", {part.messageId});
        sayLine("log sent " + tag + ' ' + QByteArray::number(part.messageId));
        co_return part;
    }
    QCoro::Task<> downloadPart(StoredPart part, QString destination, ProgressCallback onProgress) override {
        reach();
        return inner_->downloadPart(std::move(part), std::move(destination), std::move(onProgress));
    }
    QCoro::Task<QByteArray> readRange(StoredPart part, std::int64_t start, std::int64_t end) override {
        reach();
        return inner_->readRange(std::move(part), start, end);
    }
    QCoro::Task<> deleteMessages(QList<std::int64_t> messageIds) override {
        reach();
        sayLine("log delete " + idList(messageIds));
        return inner_->deleteMessages(std::move(messageIds));
    }
    QCoro::Task<ForwardedScan> scanForwarded(std::int64_t afterMessageId, QSet<QString> knownStamps,
                                             ScanMemory memory = {}) override {
        reach();
        ForwardedScan scan = co_await record_.around(
            "scan", inner_->scanForwarded(afterMessageId, std::move(knownStamps), std::move(memory)));
        if (!scan.media.isEmpty()) {
            QList<std::int64_t> found;
            for (const ForwardedMedia& m : scan.media)
                found.append(m.messageId);
            sayLine("log scanned " + idList(found));
        }
        if (dieAfterScan && !scan.media.isEmpty())
            std::_Exit(9); // as a kill would, the copies made and nothing of them written
        QList<std::int64_t> copies;
        for (const ForwardedMedia& m : scan.media)
            if (m.origin)
                copies.append(m.messageId);
        record_.write(scan.cutShort ? "lost" : "end", "scan", copies);
        co_return scan;
    }
    QCoro::Task<> forwardToChat(QList<std::int64_t> messageIds, QString chatId) override {
        return inner_->forwardToChat(std::move(messageIds), std::move(chatId));
    }
    QCoro::Task<QList<ChatTarget>> recentChats() override { return inner_->recentChats(); }
    QCoro::Task<> close() override { return inner_->close(); }

    bool dieAfterAcknowledge = false;
    bool dieAfterScan = false;
    // The scan's acknowledgement waits this long: another device scans the same updates meanwhile.
    int acknowledgeLateMs = 0;
    // After this many more parts went out, the device dies as the next one would go.
    std::optional<int> dieAfterParts;
    // The next index publish waits this long once it is built, as a call the chat serves late.
    int publishLateMs = 0;
    bool offline = false; // every call to the chat fails as out of reach
    // Whether the index last read from the chat was sealed; none before the first one.
    std::optional<bool> lastFetchSealed() const { return lastFetchSealed_; }

private:
    void reach() const {
        if (offline)
            TelegramOfflineException::raise();
    }
    static QByteArray idList(const QList<std::int64_t>& ids) {
        QByteArrayList text;
        for (std::int64_t id : ids)
            text.append(QByteArray::number(id));
        return '[' + text.join(',') + ']';
    }
    static qint64 now() { return QDateTime::currentMSecsSinceEpoch(); }
    QCoro::Task<> goesLate() {
        if (const int ms = std::exchange(publishLateMs, 0); ms > 0)
            co_await SystemClock::instance().sleepFor(std::chrono::milliseconds(ms));
    }
    qint64 began() {
        const qint64 start = now();
        sayLine("log publish " + QByteArray::number(start) + ' ' + QByteArray::number(lastFetch_));
        return start;
    }
    static void ended(qint64 start, std::int64_t messageId, const QByteArray& revision) {
        sayLine("log published " + QByteArray::number(start) + ' ' + QByteArray::number(now()) + " message " +
            QByteArray::number(messageId) + " revision " + revision);
    }
    // An index's revision for the trace; a sealed one does not show it.
    static QByteArray revisionOf(const QByteArray& bytes) {
        const qsizetype at = bytes.indexOf("\"revision\":");
        return at < 0 ? QByteArray("sealed") : bytes.mid(at + 11, bytes.indexOf(',', at) - at - 11);
    }

    std::shared_ptr<StorageBackend> inner_;
    std::int64_t partSize_;
    CallRecord record_;
    testing::IndexLog indexLog_;
    qint64 lastFetch_ = 0;
    std::optional<qint64> lastSend_;
    std::optional<bool> lastFetchSealed_;
};


std::optional<QString> folderArg(const QString& text) {
    return text == QLatin1String("-") ? std::nullopt : std::optional<QString>(text);
}

QByteArray sha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot open the downloaded file"), path);
    return file.readAll();
}

Json partIds(const QList<StoredPart>& parts, const std::optional<StoredPart>& thumb) {
    Json ids = Json::array();
    for (const StoredPart& p : parts)
        ids.push_back(p.messageId);
    if (thumb)
        ids.push_back(thumb->messageId);
    return ids;
}

// The device's view of the drive, one line of JSON: what the harness compares and checks.
Json stateJson(TelegramFileRepository& repo, const SmallPartBackend& backend, const QList<Folder>& folders, const QList<FileItem>& files,
               const QList<TrashedItem>& trash, const QList<PausedUpload>& paused) {
    Json out = Json::object();
    Json f = Json::array();
    for (const Folder& d : folders)
        f.push_back({{"id", toStd(d.id)}, {"name", toStd(d.name)}, {"parent", toStd(d.parentId.value_or(QString()))},
                     {"fav", d.isFavorite}});
    out["folders"] = f;
    Json items = Json::array();
    for (const FileItem& i : files)
        items.push_back({{"id", toStd(i.id)}, {"name", toStd(i.name)}, {"folder", toStd(i.folderId.value_or(QString()))},
                         {"size", i.size}, {"fav", i.isFavorite}, {"enc", i.isEncrypted}});
    out["files"] = items;
    Json t = Json::array();
    for (const TrashedItem& i : trash)
        t.push_back({{"id", toStd(i.id)}, {"name", toStd(i.name)}, {"folder", i.isFolder}, {"size", i.size}});
    out["trash"] = t;
    Json p = Json::array();
    for (const PausedUpload& u : paused)
        p.push_back({{"id", toStd(u.id)}, {"size", u.size}, {"uploaded", u.uploadedBytes}});
    out["paused"] = p;
    Json refs = Json::array();
    Json held = Json::array();
    if (const auto& state = repo.currentState()) {
        for (const StoredFile& file : state->index.files)
            for (const Json& id : partIds(file.parts, file.thumb))
                refs.push_back(id);
        for (const PendingUpload& u : state->pendingUploads)
            for (const Json& id : partIds(u.parts, u.thumb))
                held.push_back(id);
        Json deletes = Json::array();
        for (std::int64_t id : state->pendingDeletes)
            deletes.push_back(id);
        out["deletes"] = deletes;
        // The whole index, trashed items included, in id order so that devices compare.
        std::map<QString, Json> folderEntries, fileEntries;
        for (const StoredFolder& d : state->index.folders)
            folderEntries[d.id] = {{"id", toStd(d.id)}, {"name", toStd(d.name)},
                                   {"parent", toStd(d.parentId.value_or(QString()))}, {"fav", d.fav},
                                   {"trashed", d.trashed.has_value()}};
        for (const StoredFile& i : state->index.files)
            fileEntries[i.id] = {{"id", toStd(i.id)}, {"name", toStd(i.name)},
                                 {"folder", toStd(i.folderId.value_or(QString()))}, {"size", i.size}, {"fav", i.fav},
                                 {"enc", i.enc}, {"trashed", i.trashed.has_value()}, {"msgs", partIds(i.parts, i.thumb)}};
        Json index = {{"folders", Json::array()}, {"files", Json::array()}};
        for (const auto& [id, entry] : folderEntries)
            index["folders"].push_back(entry);
        for (const auto& [id, entry] : fileEntries)
            index["files"].push_back(entry);
        out["index"] = index;
        out["revision"] = state->index.revision;
        out["updatedAt"] = toStd(toIso8601(state->index.updatedAt));
        out["indexMessage"] = state->indexMessageId.value_or(0);
        out["pendingOps"] = state->pendingOps.size();
        // Items the import gave up, each with why, as the user is shown them.
        Json givenUp = Json::array();
        for (const SkippedImport& item : state->skippedImports)
            if (item.reason)
                givenUp.push_back({{"id", toStd(item.id)}, {"name", toStd(item.name)}, {"reason", toStd(*item.reason)}});
        out["givenUp"] = givenUp;
    }
    out["refs"] = refs;
    out["held"] = held;
    // A state file that does not read back would be taken for no file at all.
    QFile file(repo.indexStore().path());
    bool readable = !file.exists();
    if (file.open(QIODevice::ReadOnly)) {
        try {
            LocalDriveState::fromJson(jsonParseObject(file.readAll()));
            readable = true;
        } catch (const std::exception& e) {
            sayLine("log unreadable state file: " + errorText(e).toUtf8());
        }
    }
    out["stateFileOk"] = readable;
    if (const auto sealed = backend.lastFetchSealed())
        out["fetchedSealed"] = *sealed;
    out["locked"] = repo.encryptionState() == EncryptionState::locked;
    return out;
}

// What the app's sign-out reads: the device's session, folders and key storage.
struct SignOutContext {
    TelegramSession session;
    OptionalCredentials credentials;
    AppDirectories directories;
    std::shared_ptr<SecureStore> secureStore;
    std::shared_ptr<AccountAuth> auth;
};

class Device {
public:
    Device(std::shared_ptr<TelegramFileRepository> repo, std::shared_ptr<SmallPartBackend> backend, QString passphrase,
           SignOutContext signOut, std::shared_ptr<ShiftedClock> clock)
        : repo_(std::move(repo)), backend_(std::move(backend)), passphrase_(std::move(passphrase)),
          signOut_(std::move(signOut)), clock_(std::move(clock)) {}

    void take(const QByteArray& line) {
        if (line.split(' ').value(1) == "signOut") {
            signOut(line.split(' ').value(0));
            return;
        }
        queue_.push_back(line);
        if (!busy_)
            drain();
    }

private:
    // Signs out, waits for the work in hand to end, and answers whether the
    // drive's state file is gone for good: a save still on its way must not bring it back.
    QCoro::Task<> signOut(QByteArray seq) {
        try {
            ProviderContainer container(
                {initialTelegramSessionProvider.overrideWithValue(OptionalSession(signOut_.session)),
                 initialAppCredentialsProvider.overrideWithValue(signOut_.credentials),
                 secureStoreProvider.overrideWithValue(signOut_.secureStore),
                 appDirectoriesProvider.overrideWithValue(signOut_.directories),
                 accountAuthProvider.overrideWithValue(signOut_.auth)});
            co_await container.notifier(telegramSessionProvider).disconnect();
            while (busy_)
                co_await SystemClock::instance().sleepFor(std::chrono::milliseconds(20));
            co_await SystemClock::instance().sleepFor(std::chrono::milliseconds(300));
            if (QFile::exists(repo_->indexStore().path()))
                throw StateError(QStringLiteral("the drive's state file outlived the sign-out"));
            sayLine("ok " + seq);
        } catch (const std::exception& e) {
            sayLine("err " + seq + " " + errorText(e).toUtf8().replace('\n', ' '));
        }
    }

    QCoro::Task<> drain() {
        busy_ = true;
        while (!queue_.empty()) {
            const QByteArray line = queue_.front();
            queue_.pop_front();
            const QList<QByteArray> words = line.split(' ');
            const QByteArray seq = words.value(0);
            try {
                const QByteArray result = co_await run(words);
                sayLine("ok " + seq + (result.isEmpty() ? QByteArray() : " " + result));
            } catch (const std::exception& e) {
                sayLine("err " + seq + " " + errorText(e).toUtf8().replace('\n', ' '));
            }
        }
        busy_ = false;
    }

    QCoro::Task<> unlockIfLocked() {
        if (repo_->encryptionState() == EncryptionState::locked && passphrase_ != QLatin1String("-"))
            co_await repo_->unlock(passphrase_);
    }

    QCoro::Task<QByteArray> run(const QList<QByteArray>& w) {
        const QByteArray verb = w.value(1);
        auto arg = [&w](int i) { return QString::fromUtf8(w.value(i + 2)); };
        if (verb == "quit") {
            co_await repo_->dispose();
            QCoreApplication::exit(0);
            co_return {};
        }
        if (verb == "dieAfterScan") {
            backend_->dieAfterScan = true;
            co_return QByteArray();
        }
        if (verb == "dieAfterAcknowledge") {
            backend_->dieAfterAcknowledge = true;
            co_return {};
        }
        if (verb == "acknowledgeLate") {
            backend_->acknowledgeLateMs = arg(0).toInt();
            co_return {};
        }
        if (verb == "publishLate") {
            backend_->publishLateMs = arg(0).toInt();
            co_return {};
        }
        if (verb == "dieAfterParts") {
            backend_->dieAfterParts = arg(0).toInt();
            co_return {};
        }
        if (verb == "clock") {
            clock_->shift = std::chrono::seconds(arg(0).toLongLong());
            co_return {};
        }
        if (verb == "offline" || verb == "online") {
            backend_->offline = verb == "offline";
            co_return {};
        }
        co_await repo_->getFolders(); // loads the drive, so that a locked drive shows as locked
        co_await unlockIfLocked();
        if (verb == "burst") {
            // COUNT publishes in a row, each its own: the favourite of ID toggled and synced.
            const int count = arg(0).toInt();
            for (int i = 0; i < count; ++i) {
                co_await repo_->setFavorite(arg(1), i % 2 == 0);
                co_await syncOrThrow();
            }
            co_return {};
        }
        if (verb == "create")
            co_return (co_await repo_->createFolder(arg(0), folderArg(arg(1)))).id.toUtf8();
        if (verb == "renameFile")
            co_await repo_->renameFile(arg(0), arg(1));
        else if (verb == "renameFolder")
            co_await repo_->renameFolder(arg(0), arg(1));
        else if (verb == "moveFile")
            co_await repo_->moveFile(arg(0), folderArg(arg(1)));
        else if (verb == "moveFolder")
            co_await repo_->moveFolder(arg(0), folderArg(arg(1)));
        else if (verb == "fav")
            co_await repo_->setFavorite(arg(0), arg(1) == QLatin1String("1"));
        else if (verb == "trashFile")
            co_await repo_->deleteFile(arg(0));
        else if (verb == "trashFolder")
            co_await repo_->deleteFolder(arg(0));
        else if (verb == "restore")
            co_await repo_->restoreFromTrash(arg(0));
        else if (verb == "forget") {
            co_await repo_->deleteForever(arg(0));
            co_return deletedBy([&](const IndexOp& op) { return op.deletedIds().contains(arg(0)); }, arg(0).toUtf8());
        } else if (verb == "emptyTrash") {
            // Its own operation is the one not there before.
            QSet<QByteArray> before;
            for (const IndexOp* op : unlanded())
                before.insert(jsonDump(op->toJson()));
            co_await repo_->emptyTrash();
            co_return deletedBy(
                [&](const IndexOp& op) {
                    return op.kind() == QLatin1String("deleteForever") && !before.contains(jsonDump(op.toJson()));
                },
                {});
        }
        else if (verb == "encrypt")
            co_await repo_->enableEncryption(passphrase_);
        else if (verb == "sync")
            co_await syncOrThrow();
        else if (verb == "upload") {
            const FileItem item = co_await repo_->uploadFile(UploadSource::fromFile(arg(0)), folderArg(arg(1)), {});
            co_return item.id.toUtf8() + ' ' + QByteArray::number(item.size);
        } else if (verb == "resume") {
            std::optional<UploadSource> source = co_await repo_->resumableSource(arg(0));
            if (!source)
                throw StateError(QStringLiteral("the paused upload's source is gone"));
            QList<PausedUpload> paused = co_await repo_->getPausedUploads();
            std::optional<QString> folder;
            for (const PausedUpload& p : paused)
                if (p.id == arg(0))
                    folder = p.folderId;
            const FileItem item = co_await repo_->uploadFile(*source, folder, {}, arg(0));
            co_return item.id.toUtf8() + ' ' + QByteArray::number(item.size) + ' ' +
                source->path.value_or(QString()).toUtf8();
        } else if (verb == "download") {
            co_return sha(readAll(co_await repo_->downloadFile(arg(0), {})));
        } else if (verb == "range") {
            co_return sha(co_await testing::collect(repo_->readRange(arg(0), arg(1).toLongLong(), arg(2).toLongLong())));
        } else if (verb == "state") {
            const QList<Folder> folders = co_await repo_->getFolders();
            const QList<FileItem> files = co_await repo_->getFiles();
            const QList<TrashedItem> trash = co_await repo_->getTrash();
            const QList<PausedUpload> paused = co_await repo_->getPausedUploads();
            co_return jsonDump(stateJson(*repo_, *backend_, folders, files, trash, paused));
        } else {
            throw StateError(QStringLiteral("unknown command"));
        }
        co_return {};
    }

    // What the delete for good just recorded (the last operation `recorded`
    // picks) takes: what it named and what its device saw in them, as the
    // operation names them; `none` when there is no such operation.
    // This device's operations not yet landed, newest first: a sync running
    // beside an edit may have taken it from the log into a publish already.
    QList<const IndexOp*> unlanded() const {
        QList<const IndexOp*> ops;
        const auto& state = repo_->currentState();
        if (!state)
            return ops;
        for (auto op = state->pendingOps.crbegin(); op != state->pendingOps.crend(); ++op)
            ops.append(&*op);
        for (auto p = state->ownPublishes.crbegin(); p != state->ownPublishes.crend(); ++p)
            for (auto op = p->ops.crbegin(); op != p->ops.crend(); ++op)
                ops.append(&*op);
        return ops;
    }

    QByteArray deletedBy(const std::function<bool(const IndexOp&)>& recorded, const QByteArray& none) const {
        for (const IndexOp* op : unlanded())
            if (recorded(*op)) {
                QByteArrayList out;
                for (const QString& id : op->deletedIds())
                    out.append(id.toUtf8());
                for (const QString& seen : op->seenIds().value_or(QSet<QString>{}))
                    out.append(seen.toUtf8());
                return out.join(' ');
            }
        return none;
    }

    QCoro::Task<> syncOrThrow() {
        co_await repo_->sync();
        co_await unlockIfLocked();
        const SyncState s = repo_->syncState().value();
        // Offline is a status of its own, with no message: its sentence says it.
        if (s.status == SyncStatus::offline)
            TelegramOfflineException::raise();
        if (s.status == SyncStatus::error)
            throw StateError(QStringLiteral("sync ended in error: ") + s.message.value_or(kUnexpectedFailureText));
        if (s.pending)
            throw StateError(QStringLiteral("sync ended with changes still to publish"));
    }

    std::shared_ptr<TelegramFileRepository> repo_;
    std::shared_ptr<SmallPartBackend> backend_;
    QString passphrase_;
    SignOutContext signOut_;
    std::shared_ptr<ShiftedClock> clock_;
    std::deque<QByteArray> queue_;
    bool busy_ = false;
};

// All or nothing: a kill leaves the old file or the new one.
void writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileSystemError(QStringLiteral("Cannot write ") + path, path);
}

// Keys that outlive a kill, in one file of the device's folder: the account
// session's key (FolderSecureStore). The drive's key is not among them (see main).

struct Opened {
    std::shared_ptr<StorageBackend> backend;
    std::int64_t chatId = 0;
    // The account's clients, for its sign-out; none on the bot road.
    MtpApiFactory clients;
};

// The account on the loopback data centre at `port`: signed in by code the
// first time, and from then on from the session kept in the folder.
QCoro::Task<Opened> openAccount(quint16 port, QString phone, QString code, QString folder) {
    korallo::ServiceConfig config;
    for (int id = 1; id <= 5; ++id)
        config.dcTable.append(korallo::DcOption{id, QStringLiteral("127.0.0.1"), QStringLiteral("::1"), port});
    config.rsaKeys = {korallo::testing::FakeDataCentre::testPublicKey()};
    const MtpApiFactory clients =
        testing::loopbackClients(config, std::make_shared<testing::FolderSecureStore>(folder + QStringLiteral("/keys.json")));
    const QString support = folder + QStringLiteral("/support");
    const QString saved = folder + QStringLiteral("/account.json");
    TelegramSession session;
    QFile file(saved);
    if (file.open(QIODevice::ReadOnly)) {
        session = TelegramSession::fromJson(jsonParse(file.readAll()));
    } else {
        // A sign-in cut short leaves a session file that is not signed in.
        QFile::remove(accountSessionPath(support));
        auto auth = TelegramAccountAuth::create(testing::testCredentials().apiId, testing::testCredentials().apiHash,
                                                {clients, [support] { return support; }});
        co_await auth->sendCode(phone);
        if (co_await auth->submitCode(code) != AccountSignInStep::done)
            throw StateError(QStringLiteral("the account asks for more than its code"));
        session = co_await auth->finish();
        co_await auth->dispose();
        writeWhole(saved, jsonDump(session.toJson()));
    }
    AccountStorageBackend::Options options;
    options.sessionPath = accountSessionPath(support);
    options.chatId = session.chatId;
    options.channelAccessHash = session.channelAccessHash.value_or(0);
    options.credentials = testing::testCredentials();
    options.clients = clients;
    co_return Opened{std::make_shared<AccountStorageBackend>(options), session.chatId, clients};
}

QCoro::Task<> start(QStringList args, std::unique_ptr<Device>& device,
                    std::unique_ptr<testing::PartsDevice>* parts = nullptr) {
    const QString folder = args[5];
    Opened opened;
    if (args[1] == QLatin1String("account")) {
        opened = co_await openAccount(quint16(args[2].toUInt()), args[3], args[4], folder);
    } else {
        opened.chatId = args[4].toLongLong();
        const auto period = args.size() > 8 ? std::chrono::milliseconds(args[8].toLongLong())
                                            : std::chrono::milliseconds(BotStorageBackend::kCheckPeriod);
        opened.backend = std::make_shared<BotStorageBackend>(std::make_shared<TelegramBotApi>(args[3], args[2]),
                                                             opened.chatId, SystemClock::instance(), period);
    }
    if (parts) {
        *parts = std::make_unique<testing::PartsDevice>(opened.backend, folder, args[7]);
        sayLine("ready");
        co_return;
    }
    auto backend = std::make_shared<SmallPartBackend>(opened.backend, args[6].toLongLong(), folder, args[7]);
    TelegramRepositoryEnvironment env;
    auto clock = std::make_shared<ShiftedClock>();
    env.clock = clock.get();
    env.supportDirectory = [folder] { return folder + QStringLiteral("/support"); };
    env.cacheDirectory = [folder] { return folder + QStringLiteral("/cache"); };
    // A restarted device has lost its key and unlocks again with the passphrase.
    env.secureStore = std::make_shared<FakeSecureStore>();
    SignOutContext signOut;
    signOut.session.kind = opened.clients ? TelegramSessionKind::account : TelegramSessionKind::bot;
    signOut.session.chatId = opened.chatId;
    if (opened.clients)
        signOut.credentials = testing::testCredentials();
    signOut.directories = AppDirectories{env.supportDirectory, env.cacheDirectory};
    signOut.secureStore = env.secureStore;
    signOut.auth = std::make_shared<LocalAccountAuth>(env.supportDirectory, opened.clients);
    device = std::make_unique<Device>(TelegramFileRepository::create(backend, opened.chatId, env), backend, args[7],
                                      std::move(signOut), std::move(clock));
    sayLine("ready");
}

QCoro::Task<> startOrQuit(QStringList args, std::unique_ptr<Device>& device,
                          std::unique_ptr<testing::PartsDevice>* parts) {
    try {
        co_await start(std::move(args), device, parts);
    } catch (const std::exception& e) {
        sayLine("log cannot start: " + errorText(e).toUtf8());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool partsMode = args.value(1) == QLatin1String("parts");
    if (partsMode)
        args.removeAt(1);
    if (args.size() < 8 || args.size() > 9 || (args[1] != QLatin1String("bot") && args[1] != QLatin1String("account"))) {
        std::fprintf(stderr, "usage: faultrun_device bot ENDPOINT TOKEN CHAT_ID FOLDER PART_SIZE PASSPHRASE [CHECK_MS]\n"
                             "       faultrun_device account PORT PHONE CODE FOLDER PART_SIZE PASSPHRASE\n");
        return 2;
    }
    std::unique_ptr<Device> device;
    std::unique_ptr<testing::PartsDevice> parts;
    // The harness sends nothing before "ready".
    const auto input = testing::readStdinLines([&device, &parts](const QByteArray& line) {
        if (device)
            device->take(line);
        else if (parts)
            parts->take(line);
    });
    startOrQuit(args, device, partsMode ? &parts : nullptr);
    return app.exec();
}
