/*
 * Plays a Telegram storage chat in memory, with an optional JSON file behind it, and a back end
 * that works on that chat. Each back end operation first awaits enter(), which counts it, may hold
 * it and throws the failure a test has set up. An operation that alters the chat then calls
 * afterChange() to save it, and leave() can still lose the answer once the work is done. Items
 * sent to the bot wait in a queue of their own until scanForwarded() copies them into the chat,
 * and stay queued until acknowledgeScan().
 */
#include "support/storage/fake_storage_backend.h"

#include "base/errors.h"
#include "korallo/tg/tg_error.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <numeric>

namespace kelpbox::testing {

// ---- The chat ----

std::shared_ptr<FakeStorageChat> FakeStorageChat::persistent(const QString& path) {
    auto chat = std::make_shared<FakeStorageChat>();
    chat->path_ = path;
    QFile file(path);
    // No file yet means an empty chat that already knows its path; the first changed() creates the
    // file.
    if (!file.open(QIODevice::ReadOnly))
        return chat;
    const Json doc = jsonParseObject(file.readAll());
    chat->nextId_ = jsonInt(doc, "nextId");
    chat->pinned = jsonOptInt(doc, "pinned");
    // A file without the set still loads; pin() and remove() then start from `pinned` alone.
    if (doc.contains("pinnedSet"))
        for (const Json& id : jsonArray(doc, "pinnedSet"))
            chat->pinnedIds_.insert(id.get<std::int64_t>());
    for (const Json& m : jsonArray(doc, "messages")) {
        FakeMessage message;
        message.id = jsonInt(m, "id");
        message.kind = FakeMessage::Kind(jsonInt(m, "kind"));
        message.bytes = QByteArray::fromBase64(jsonString(m, "bytes").toLatin1());
        message.caption = jsonString(m, "caption");
        message.name = jsonString(m, "name");
        message.source = jsonOptString(m, "source");
        message.date = fromEpochMicros(jsonInt(m, "date"));
        message.discardedSize = jsonOptInt(m, "discardedSize");
        chat->messages_.insert(message.id, message);
    }
    return chat;
}

// Writes the whole chat anew each time: messages, pins and the next id, but not the bot's queue,
// which is gone after a reload. post(), pin() and remove() do not call this themselves, so code
// that uses them directly must do so if the file is to follow.
void FakeStorageChat::changed() const {
    if (path_.isEmpty())
        return;
    Json messages = Json::array();
    for (const FakeMessage& m : messages_) {
        Json j = Json::object();
        j["id"] = m.id;
        j["kind"] = int(m.kind);
        j["bytes"] = m.bytes.toBase64().toStdString();
        j["caption"] = toStd(m.caption);
        j["name"] = toStd(m.name);
        jsonPutOpt(j, "source", m.source);
        j["date"] = toEpochMicros(m.date);
        jsonPutOpt(j, "discardedSize", m.discardedSize);
        messages.push_back(std::move(j));
    }
    Json doc = Json::object();
    doc["nextId"] = nextId_;
    doc["pinned"] = jsonOrNull(pinned);
    Json pinnedSet = Json::array();
    for (std::int64_t id : pinnedIds_)
        pinnedSet.push_back(id);
    doc["pinnedSet"] = std::move(pinnedSet);
    doc["messages"] = std::move(messages);
    // QSaveFile replaces the old file only on commit, so a reader, or a process that dies midway,
    // finds the old chat or the new one and never half of one.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(jsonDump(doc)) < 0 || !file.commit())
        throw FileSystemError(QStringLiteral("Cannot write the chat"), path_);
}

std::int64_t FakeStorageChat::post(FakeMessage message) {
    // Whatever id the message came with is overwritten, which lets callers post a copy of a stored
    // message. nextId_ only grows here and is saved with the chat, so the id of a removed message
    // is not handed out again.
    message.id = nextId_++;
    const std::int64_t id = message.id;
    messages_.insert(id, std::move(message));
    return id;
}

std::int64_t FakeStorageChat::postMedia(const QString& name, const QByteArray& bytes, std::optional<QString> source,
                                        DateTime date) {
    FakeMessage m;
    m.kind = FakeMessage::media;
    m.bytes = bytes;
    m.name = name;
    m.source = std::move(source);
    m.date = date;
    return post(std::move(m));
}

std::int64_t FakeStorageChat::postNote(const QString& text) {
    FakeMessage m;
    m.kind = FakeMessage::note;
    m.caption = text;
    m.bytes = text.toUtf8();
    return post(std::move(m));
}

std::int64_t FakeStorageChat::postTooBig(const QString& name, std::int64_t size) {
    FakeMessage m;
    m.kind = FakeMessage::tooBig;
    m.name = name;
    // scanForwarded() parses the number back as the size of the skipped item.
    m.bytes = QByteArray::number(size); // stands for the size without holding the bytes
    return post(std::move(m));
}

std::int64_t FakeStorageChat::sendToBot(const QString& name, const QByteArray& bytes, std::optional<QString> source) {
    BotItem item;
    item.update = nextUpdate_++;
    // Update 5 gives private id 1005. That id belongs to the bot's own chat and is not a key in
    // messages_; the copy made by a scan gets an id of its own.
    item.privateId = 1000 + item.update;
    // The scan collects media and tooBig messages only, so a copy it has posted is not reported
    // again by a later scan as if it were new.
    item.media.kind = FakeMessage::copy;
    item.media.bytes = bytes;
    item.media.name = name;
    item.media.source = std::move(source);
    item.media.date = DateTime{std::chrono::seconds{1'700'000'000}};
    botQueue_.append(item);
    return item.privateId;
}

void FakeStorageChat::acknowledgeBot(std::int64_t token) {
    // The token is the first update to keep: 6 drops updates up to 5.
    botQueue_.removeIf([&](const BotItem& item) { return item.update < token; });
}

const FakeMessage* FakeStorageChat::message(std::int64_t id) const {
    auto it = messages_.constFind(id);
    return it == messages_.constEnd() ? nullptr : &*it;
}

FakeMessage* FakeStorageChat::editable(std::int64_t id) {
    auto it = messages_.find(id);
    return it == messages_.end() ? nullptr : &*it;
}

void FakeStorageChat::remove(std::int64_t id) {
    messages_.remove(id);
    pinnedIds_.remove(id);
    if (pinned != id)
        return;
    // The highest id still pinned takes over. With 3, 7 and 9 pinned, removing 9 shows 7, while
    // removing 3 returns above and leaves 9 showing.
    pinned.reset();
    for (std::int64_t other : pinnedIds_)
        if (messages_.contains(other) && (!pinned || other > *pinned))
            pinned = other;
}

void FakeStorageChat::pin(std::int64_t id) {
    // `pinned` may have been set without pin(), so it joins the set here; otherwise remove() could
    // not fall back to it later.
    if (pinned)
        pinnedIds_.insert(*pinned);
    pinnedIds_.insert(id);
    // The message shown is the one with the highest id, not the one pinned last: pinning 5 while 9
    // is shown only adds 5 to the set. A shown message that has left the chat gives way to any id.
    if (!pinned || !messages_.contains(*pinned) || id > *pinned)
        pinned = id;
}

QList<std::int64_t> FakeStorageChat::ids(FakeMessage::Kind kind) const {
    QList<std::int64_t> out;
    for (const FakeMessage& m : messages_)
        if (m.kind == kind)
            out.append(m.id);
    return out;
}

QByteArray FakeStorageChat::pinnedBytes() const {
    const FakeMessage* m = pinned ? message(*pinned) : nullptr;
    return m ? m->bytes : QByteArray();
}

// ---- The back end ----

FakeStorageBackend::FakeStorageBackend(std::shared_ptr<FakeStorageChat> chat, std::int64_t partSize)
    : chat_(std::move(chat)), partSize_(partSize) {}

void FakeStorageBackend::refuse(Call call, QString description, int code, std::optional<QString> rpcError) {
    // enter() leaves the refusal in its slot, so repeated calls of this kind meet it too.
    // rateLimit() uses the same slot, and whichever was set last counts.
    refusals_[index(call)] = Refusal{std::move(description), code, std::move(rpcError)};
}

void FakeStorageBackend::rateLimit(Call call, std::chrono::seconds wait) {
    refusals_[index(call)] =
        Refusal{QStringLiteral("Telegram asked to slow down. Try again in %1 seconds.").arg(wait.count()), 429,
                std::nullopt, wait};
}

void FakeStorageBackend::hold(Call call) { holds_[index(call)].emplace(); }

void FakeStorageBackend::hang(Call call) {
    hold(call);
    // The mark makes close() pass this gate by, so the call goes on waiting after the client is
    // closed, until release().
    hangs_[index(call)] = true;
}

void FakeStorageBackend::release(Call call) {
    hangs_[index(call)] = false;
    if (auto& gate = holds_[index(call)]) {
        // Lets the waiting calls go on into the remaining checks of enter(); with the slot then
        // emptied, later calls do not wait at all.
        gate->complete();
        gate.reset();
    }
}

int FakeStorageBackend::totalCalls() const { return std::accumulate(counts_.begin(), counts_.end(), 0); }

QCoro::Task<> FakeStorageBackend::enter(Call call) {
    // Counted before anything can fail, so refused, held and offline calls are in the totals as
    // well.
    ++counts_[index(call)];
    if (checkpoint_)
        checkpoint_();
    if (holds_[index(call)]) {
        // Kept in a local, since release() and close() empty the slot while this call may still be
        // suspended.
        const SharedFuture<> gate = holds_[index(call)]->future();
        co_await gate;
    }
    // The failures are checked after the gate, so a state set while the call was held applies to
    // it. Closed comes before offline, and offline before a refusal.
    if (closed_)
        throw StateError(QStringLiteral("Client closed"));
    if (offline_)
        TelegramOfflineException::raise();
    if (const auto& r = refusals_[index(call)]) {
        if (r->retryAfter)
            throw TelegramApiException(r->description, r->code, std::nullopt, r->retryAfter,
                                       FailureKind::rateLimited);
        // The kind the account back end gives the name, or a plain refusal.
        throw TelegramApiException(r->description, r->code, r->rpcError, std::nullopt,
                                   r->rpcError ? korallo::rpcFailureKind(r->code, *r->rpcError)
                                               : FailureKind::refused);
    }
}

// Throws after the work is done: the chat has changed and been saved, yet the caller sees an
// offline failure, as when an answer is lost on its way back. Each loss is used up by one call, so
// a count of 2 spoils two of them. Operations that do not call leave() cannot lose their answers
// this way.
void FakeStorageBackend::leave(Call call) {
    if (lostAnswers_[index(call)] > 0) {
        --lostAnswers_[index(call)];
        TelegramOfflineException::raise();
    }
}

void FakeStorageBackend::afterChange() {
    // Saved before the checkpoint runs, so a checkpoint that ends the process here leaves the
    // change in the file of a persistent chat.
    chat_->changed();
    if (checkpoint_)
        checkpoint_();
}

// Gives the message or throws, so callers need no null check. The reference leads into the chat
// and must not be used once the message is removed.
const FakeMessage& FakeStorageBackend::stored(std::int64_t messageId) const {
    const FakeMessage* m = chat_->message(messageId);
    if (!m)
        throw TelegramApiException(QStringLiteral("Bad Request: message not found"), 400, std::nullopt, std::nullopt,
                                   FailureKind::notFound);
    return *m;
}

QCoro::Task<PinnedMessage> FakeStorageBackend::fetchPinnedIndex() {
    co_await enter(Call::fetchPinnedIndex);
    const FakeMessage* m = chat_->pinned ? chat_->message(*chat_->pinned) : nullptr;
    if (!m)
        co_return PinnedMessage{};
    // A pinned message of another kind is reported by its id instead of as nothing pinned, so the
    // caller can tell the two apart.
    if (m->kind != FakeMessage::index)
        co_return PinnedMessage::foreign(m->id);
    co_return PinnedMessage::index(RemoteIndexFile{m->bytes, m->id});
}

QCoro::Task<std::optional<std::int64_t>> FakeStorageBackend::copyIndexMessage(std::int64_t messageId) {
    co_await enter(Call::copyIndex);
    const FakeMessage* m = chat_->message(messageId);
    if (!m || m->kind != FakeMessage::index)
        co_return std::nullopt;
    // A copy by value, since post() gives it a new id and the source message must keep its own.
    FakeMessage copy = *m;
    const std::int64_t id = chat_->post(std::move(copy));
    afterChange();
    leave(Call::copyIndex);
    co_return id;
}

QCoro::Task<std::optional<DriveListing>> FakeStorageBackend::listDriveMessages(std::int64_t afterMessageId) {
    co_await enter(Call::listMessages);
    // Noted even when listing is switched off, so the attempt still shows.
    listStarts_.append(afterMessageId);
    // No value means that the back end cannot list at all; an empty listing means that nothing was
    // found after the given id.
    if (!listsMessages_)
        co_return std::nullopt;
    DriveListing found;
    for (std::int64_t id : chat_->ids()) {
        const FakeMessage& m = *chat_->message(id);
        if (id <= afterMessageId)
            continue;
        if (m.kind == FakeMessage::part || m.kind == FakeMessage::index)
            found.messages.append(DriveMessage{id, m.caption});
    }
    leave(Call::listMessages);
    co_return found;
}

QCoro::Task<std::optional<QByteArray>> FakeStorageBackend::readIndexMessage(std::int64_t messageId) {
    co_await enter(Call::readIndexMessage);
    std::optional<QByteArray> bytes;
    // A back end that cannot list the chat cannot read a message by its id either.
    if (const FakeMessage* m = chat_->message(messageId); listsMessages_ && m && m->kind == FakeMessage::index)
        bytes = m->bytes;
    leave(Call::readIndexMessage);
    co_return bytes;
}

QCoro::Task<IndexLook> FakeStorageBackend::lookForIndex() {
    co_await enter(Call::lookForIndex);
    IndexLook look;
    QList<std::int64_t> ids = chat_->ids();
    std::reverse(ids.begin(), ids.end());
    int examined = 0;
    for (std::int64_t id : ids) {
        // Messages of every kind use up the window. With a window of 3, three messages are
        // examined and the fourth ends the search, even if it is an index.
        if (examined++ == lookWindow_)
            break;
        const FakeMessage& m = *chat_->message(id);
        if (m.kind == FakeMessage::index) {
            look.found = id;
            look.bytes = m.bytes;
            break;
        }
    }
    leave(Call::lookForIndex);
    co_return look;
}

QCoro::Task<std::int64_t> FakeStorageBackend::sendIndex(QByteArray bytes, QString caption) {
    co_await enter(Call::sendIndex);
    FakeMessage m;
    m.kind = FakeMessage::index;
    m.bytes = std::move(bytes);
    m.caption = std::move(caption);
    m.name = QString::fromUtf8("kelpbox-index.json");
    const std::int64_t id = chat_->post(std::move(m));
    // The new index is not pinned here; until pin() is called, fetchPinnedIndex() goes on giving
    // the earlier one.
    afterChange();
    leave(Call::sendIndex);
    co_return id;
}

QCoro::Task<> FakeStorageBackend::editIndex(std::int64_t messageId, QByteArray bytes, QString caption) {
    co_await enter(Call::editIndex);
    // Called only for its throw: editable() would give a null pointer for a missing message.
    stored(messageId);
    FakeMessage* m = chat_->editable(messageId);
    m->bytes = std::move(bytes);
    m->caption = std::move(caption);
    afterChange();
    leave(Call::editIndex);
}

QCoro::Task<> FakeStorageBackend::pin(std::int64_t messageId) {
    co_await enter(Call::pin);
    if (!chat_->contains(messageId))
        throw TelegramApiException(QStringLiteral("Bad Request: message to pin not found"), 400, std::nullopt,
                                   std::nullopt, FailureKind::notFound);
    chat_->pin(messageId);
    afterChange();
    leave(Call::pin);
}

QCoro::Task<StoredPart> FakeStorageBackend::uploadPart(QString filePath, QString caption, QString documentName,
                                                       ProgressCallback onProgress) {
    co_await enter(Call::uploadPart);
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot open file"), filePath);
    FakeMessage m;
    m.kind = FakeMessage::part;
    // Keeps the length alone, so large uploads take no memory; downloadPart() then writes that
    // many zeros.
    if (discardParts_)
        m.discardedSize = file.size();
    else
        m.bytes = file.readAll();
    m.caption = std::move(caption);
    m.name = std::move(documentName);
    // Worked out before m is moved into the chat on the next line.
    const std::int64_t size = m.discardedSize.value_or(m.bytes.size());
    const std::int64_t id = chat_->post(std::move(m));
    afterChange();
    // Full progress is reported before leave(), so an upload whose answer is lost has still
    // reached 1.0.
    if (onProgress)
        onProgress(1.0);
    StoredPart part;
    part.messageId = id;
    part.size = size;
    if (botFileIds_)
        part.fileId = QStringLiteral("file-%1").arg(id);
    leave(Call::uploadPart);
    co_return part;
}

QCoro::Task<> FakeStorageBackend::downloadPart(StoredPart part, QString destination, ProgressCallback onProgress) {
    co_await enter(Call::downloadPart);
    // The reference holds to the end, as nothing after this line suspends and lets another call
    // change the chat.
    const FakeMessage& m = stored(part.messageId);
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError(QStringLiteral("Cannot write file"), destination);
    if (m.discardedSize) {
        // Written in blocks of 1 MiB, so the size does not have to fit in memory: 2.5 MiB goes out
        // as two full blocks and a half.
        const QByteArray zeros(1 << 20, '\0');
        for (std::int64_t left = *m.discardedSize; left > 0;) {
            const qint64 n = std::min<std::int64_t>(left, zeros.size());
            if (out.write(zeros.constData(), n) != n)
                throw FileSystemError(QStringLiteral("Cannot write file"), destination);
            left -= n;
        }
    } else if (out.write(m.bytes) != m.bytes.size()) {
        throw FileSystemError(QStringLiteral("Cannot write file"), destination);
    }
    if (onProgress)
        onProgress(1.0);
}

QCoro::Task<QByteArray> FakeStorageBackend::readRange(StoredPart part, std::int64_t start, std::int64_t end) {
    co_await enter(Call::readRange);
    if (!rangeReads_)
        throw UnsupportedError(QStringLiteral("The Bot API has no range downloads."));
    // `end` is exclusive: 10 to 15 gives the five bytes at 10 to 14. A range past the end of the
    // part comes back shorter.
    co_return stored(part.messageId).bytes.mid(start, end - start);
}

QCoro::Task<> FakeStorageBackend::deleteMessages(QList<std::int64_t> messageIds) {
    co_await enter(Call::deleteMessages);
    deleteBatches_.append(messageIds);
    for (std::int64_t id : messageIds)
        chat_->remove(id); // a message already gone counts as handled
    // One save for the whole batch, even when none of the messages was there.
    afterChange();
    leave(Call::deleteMessages);
}

QCoro::Task<ForwardedScan> FakeStorageBackend::scanForwarded(std::int64_t afterMessageId, QSet<QString> knownStamps,
                                                             ScanMemory memory) {
    co_await enter(Call::scanForwarded);
    scanStarts_.append(afterMessageId);
    ForwardedScan scan;
    // Covers messages of every kind, so a next scan from here does not go through the notes and
    // parts again. It never falls below the id the caller started from.
    scan.lastMessageId = std::max(afterMessageId, chat_->highestId());
    for (std::int64_t id : chat_->ids()) {
        const FakeMessage& m = *chat_->message(id);
        if (id <= afterMessageId)
            continue;
        if (m.kind == FakeMessage::media) {
            StoredPart part;
            part.messageId = id;
            part.size = m.bytes.size();
            scan.media.append(ForwardedMedia{id, m.name, m.date, part, m.source, std::nullopt});
        } else if (m.kind == FakeMessage::tooBig) {
            scan.skipped.append(SkippedImport{QStringLiteral("chat:%1").arg(id), m.name, m.bytes.toLongLong(), m.date});
        }
    }
    // Items sent to the bot: copied in, addressed to their copy.
    const QList<FakeStorageChat::BotItem> queued = chat_->botQueue();
    auto originOf = [](const FakeStorageChat::BotItem& item) {
        return QStringLiteral("%1:%2").arg(FakeStorageChat::kBotOwnerId).arg(item.privateId);
    };
    for (const FakeStorageChat::BotItem& item : queued) {
        // Moves on for skipped items too, so that acknowledging the scan clears them from the
        // queue. Updates 4 and 5 give 6. The queue itself is left alone here, and an
        // unacknowledged scan meets the same items again.
        scan.acknowledge = item.update + 1;
        if (memory.origins.contains(originOf(item)))
            continue; // imported from this very message: its acknowledgement was lost
        if (item.media.source && knownStamps.contains(*item.media.source))
            continue;
        // knownStamps is this call's own copy; adding to it keeps a second item with the same
        // source, later in the queue, from being copied in as well.
        if (item.media.source)
            knownStamps.insert(*item.media.source);
        const std::int64_t copy = chat_->post(item.media);
        StoredPart part;
        part.messageId = copy;
        part.size = item.media.bytes.size();
        ForwardedMedia media{copy, item.media.name, item.media.date, part, item.media.source, std::nullopt};
        media.origin = originOf(item);
        scan.media.append(media);
        scan.lastMessageId = std::max(scan.lastMessageId, copy);
    }
    // Below the loop, so that all the copies are saved at once and before leave() can lose the
    // answer.
    if (!queued.isEmpty())
        afterChange();
    leave(Call::scanForwarded);
    co_return scan;
}

QCoro::Task<> FakeStorageBackend::acknowledgeScan(std::int64_t token) {
    co_await enter(Call::acknowledgeScan);
    chat_->acknowledgeBot(token);
    leave(Call::acknowledgeScan);
}

QCoro::Task<> FakeStorageBackend::forwardToChat(QList<std::int64_t> messageIds, QString chatId) {
    co_await enter(Call::forwardToChat);
    // Only records the request: the ids are not looked up and the chat stays as it is.
    forwards_.append({messageIds, chatId});
}

QCoro::Task<QList<ChatTarget>> FakeStorageBackend::recentChats() {
    co_await enter(Call::recentChats);
    co_return QList<ChatTarget>(recent_); // a copy: co_return moves from what it is given
}

QCoro::Task<> FakeStorageBackend::close() {
    // Set before any gate opens, so that a call resumed below finds the client closed and throws
    // StateError instead of carrying on with its work.
    closed_ = true;
    // Held calls end as a closed client's do, instead of waiting for a release that never comes.
    for (std::size_t i = 0; i < holds_.size(); ++i) {
        if (holds_[i] && !hangs_[i])
            std::exchange(holds_[i], std::nullopt)->complete();
    }
    co_return;
}

} // namespace kelpbox::testing
