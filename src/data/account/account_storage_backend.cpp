/*
 * Stores a drive in one Telegram channel: parts and the index are document messages, and the
 * current index is the pinned one. Operations get their client from ready(), which connects on
 * first use, and send requests through guarded(). Uploads meet in sendDocument(), which remembers
 * sends whose answer was lost. Downloads start from a file location and read the message again
 * when its reference is refused. The state lives in Shared, which a connect still under way or an
 * update handler can reach after the back end is gone.
 */
#include "data/account/account_storage_backend.h"

#include "data/account/account_media.h"
#include "data/account/mtp_helpers.h"

#include "korallo/tg/tl_inputs.h"
#include "korallo/tg/tl_requests.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace kelpbox {

using namespace korallo::tg;

namespace {

const QString kIndexName = QString::fromLatin1(kIndexDocumentName);

// The part's message is gone or holds nothing the drive can read: the one
// refusal that means "absent" rather than "refused".
class MissingPartException final : public TelegramApiException {
public:
    MissingPartException()
        : TelegramApiException(QStringLiteral("A stored part is missing from the storage channel."), 404,
                               std::nullopt, std::nullopt, FailureKind::notFound) {}
};

// The index travels through a file because uploads read files. The folder
// is made exclusively and removed with everything in it when this goes.
struct TempIndexFile {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/kelpbox-XXXXXX")};
    QString path;

    explicit TempIndexFile(const QByteArray& bytes) {
        if (!dir.isValid())
            throw FileSystemError(QStringLiteral("Cannot create a temporary folder: ") + dir.errorString(),
                                  dir.path());
        path = dir.path() + QLatin1Char('/') + kIndexName;
        QFile file(path);
        // Writes are buffered, so a full disk may show only at the flush. Without it a cut-off
        // index could be uploaded.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            throw FileSystemError(QStringLiteral("Cannot write the index file: ") + file.errorString(), path);
    }
};

// An answer can be a full list, a combined list, a short form with one update, or a bare update.
// Anything else gives an empty list, which callers treat as nothing reported.
QList<std::shared_ptr<const Update>> updatesIn(const TlObjectPtr& answer) {
    if (auto u = std::dynamic_pointer_cast<const UpdatesObj>(answer))
        return u->updates.toList();
    if (auto u = std::dynamic_pointer_cast<const UpdatesCombined>(answer))
        return u->updates.toList();
    if (auto u = std::dynamic_pointer_cast<const UpdateShort>(answer))
        return {u->update};
    if (auto u = std::dynamic_pointer_cast<const Update>(answer))
        return {u};
    return {};
}

// Null and service messages fail the first cast and give null, so callers can pass on whatever an
// update holds.
const MessageObj* inChannel(const Message* m, std::int64_t channelId) {
    auto message = dynamic_cast<const MessageObj*>(m);
    auto peer = message ? dynamic_cast<const PeerChannel*>(message->peerId.get()) : nullptr;
    return peer && peer->channelId == channelId ? message : nullptr;
}

// The message of a new-message update in the given channel, or null.
const MessageObj* channelMessage(const Update* update, std::int64_t channelId) {
    auto u = dynamic_cast<const UpdateNewChannelMessage*>(update);
    return u ? inChannel(u->message.get(), channelId) : nullptr;
}

// A message of the channel was edited or its pins changed: another device published.
bool channelChanged(const Update* update, std::int64_t channelId) {
    if (auto u = dynamic_cast<const UpdateEditChannelMessage*>(update))
        return inChannel(u->message.get(), channelId) != nullptr;
    if (auto u = dynamic_cast<const UpdatePinnedChannelMessages*>(update))
        return u->channelId == channelId;
    // New messages count as a change too, not just edits and pins.
    return channelMessage(update, channelId) != nullptr;
}

QString fileNameOf(const DocumentObj& document) {
    for (const auto& attribute : document.attributes)
        if (auto name = dynamic_cast<const DocumentAttributeFilename*>(attribute.get()))
            return name->fileName.toString();
    return {};
}

// An empty callback, which uploadFile() tests for before it reports.
ProgressCallback noProgress() {
    return {};
}

// The file name a document was stored under.
QString documentName(const DocumentObj& document) {
    for (const auto& attribute : document.attributes)
        if (auto name = dynamic_cast<const DocumentAttributeFilename*>(attribute.get()))
            return name->fileName.toString();
    return {};
}

// Our newest message in the page that holds this caption and a document of
// this name and size: what a send whose answer was lost left in the channel.
std::optional<std::int64_t> sentEarlier(const TlObjectPtr& page, const QString& caption, const QString& name,
                                        std::int64_t size) {
    std::optional<std::int64_t> found;
    for (const auto& message : mtp::messagesOf(page).messages) {
        auto m = dynamic_cast<const MessageObj*>(message.get());
        auto media = m ? dynamic_cast<const MessageMediaDocument*>(m->media.get()) : nullptr;
        auto document = media ? dynamic_cast<const DocumentObj*>(media->document.get()) : nullptr;
        // All of these have to match, and `out` limits it to messages this account sent. The
        // highest id wins, so the order of the page does not matter.
        if (document && m->out && m->message.toString() == caption && document->size == size &&
            documentName(*document) == name && (!found || m->id > *found))
            found = m->id;
    }
    return found;
}

} // namespace

// A part's send that went out and never heard back: the service may have
// made the message. The part goes again with the same file and random id,
// so that a message already made is answered as a duplicate, not made twice.
struct LostSend {
    QString key; // caption, document name and size
    InputFilePtr file;
    std::int64_t randomId = 0;
};

// Held by shared_ptr because connectClient() keeps it across its awaits, even if the back end is
// destroyed meanwhile. `closed` tells such late work to stop, and nothing here sets it back to
// false.
struct AccountStorageBackend::Shared {
    // Null until a connect has finished, and again after close().
    std::shared_ptr<MtpApi> client;
    SharedFuture<std::shared_ptr<MtpApi>> connecting;
    // Documents by message id, so that range reads need not fetch the message each time. Their
    // file references can expire, and refreshedLocation() then replaces the entry.
    QHash<std::int64_t, std::shared_ptr<const DocumentObj>> documents;
    EventSource<> changes;
    std::int64_t chatId = 0;
    bool closed = false;
    // The document id and bytes of the index last read: a document's bytes
    // never change, so a read that finds it again (the check just before a
    // publish) needs not download it.
    std::optional<std::pair<std::int64_t, QByteArray>> lastIndex;
    // Oldest first, a few at most.
    QList<LostSend> lostSends;
    static constexpr qsizetype kLostSendsKept = 32;

    // Takes the entry out of the list. sendDocument() puts it back if the new attempt fails as
    // well.
    std::optional<LostSend> takeLostSend(const QString& key) {
        for (qsizetype i = 0; i < lostSends.size(); ++i)
            if (lostSends[i].key == key)
                return lostSends.takeAt(i);
        return std::nullopt;
    }
    // When a 33rd entry is added the oldest is dropped, and a later send of that part starts with
    // a new upload and a new id.
    void keepLostSend(LostSend send) {
        lostSends.append(std::move(send));
        if (lostSends.size() > kLostSendsKept)
            lostSends.removeFirst();
    }

    // `closed` is tested for each update, since a listener called by notify() may close the back
    // end halfway through the list.
    void onUpdate(const TlObjectPtr& update) {
        for (const auto& u : updatesIn(update))
            if (!closed && channelChanged(u.get(), chatId))
                changes.notify();
    }
};

// The update that pairs our random id with a message id is the sure match, so the whole list is
// searched for it first. Only then does a new message of the channel count, and an answer with
// neither is an error.
std::int64_t sentMessageId(const TlObjectPtr& updates, std::int64_t randomId, std::int64_t channelId) {
    const auto list = updatesIn(updates);
    for (const auto& u : list)
        if (auto m = dynamic_cast<const UpdateMessageID*>(u.get()); m && m->randomId == randomId)
            return m->id;
    // Only a message of the storage channel may stand for the one just sent.
    for (const auto& u : list)
        if (auto message = channelMessage(u.get(), channelId))
            return message->id;
    throw TelegramApiException(QStringLiteral("Telegram did not confirm the send."));
}

// The high draw fills bits 31 to 62 and the low one bits 0 to 30, so they never overlap and the
// sign bit stays clear. Draws of 1 and 5 give 2147483648 + 5 = 2147483653.
std::int64_t drawRandomId(Random& random) {
    const auto high = random.nextBelow(std::uint64_t(1) << 32);
    const auto low = random.nextBelow(std::uint64_t(1) << 31);
    return std::int64_t((high << 31) ^ low);
}

// The location carries the file reference as it was when the document was read, so it can go stale
// while the document itself is unchanged.
FileLocationPtr documentLocation(const DocumentObj& document) {
    return std::make_shared<const InputDocumentFileLocation>(document.id, document.accessHash,
                                                             document.fileReference.toByteArray(), QString());
}

AccountStorageBackend::AccountStorageBackend(Options options)
    : o_(std::move(options)), shared_(std::make_shared<Shared>()) {
    shared_->chatId = o_.chatId;
}

// A destructor can't await, so it only marks the state. A connect still under way sees the mark
// and closes its own client.
AccountStorageBackend::~AccountStorageBackend() {
    shared_->closed = true;
}

EventSource<>& AccountStorageBackend::chatChanges() {
    return shared_->changes;
}

ChannelPeerPtr AccountStorageBackend::peer() const {
    return mtp::channelPeer(o_.chatId, o_.channelAccessHash);
}

// Takes a function and not a task, since a task runs only once. The callers' lambdas capture
// locals by reference, which holds because they await the result at once and their frames stay
// alive until then.
template <typename T>
QCoro::Task<T> AccountStorageBackend::guarded(std::function<QCoro::Task<T>()> operation) {
    return guardMtproto<T>(std::move(operation), *o_.sleeper);
}

QCoro::Task<std::shared_ptr<MtpApi>> AccountStorageBackend::ready() {
    // A copy: co_return moves from what it is given.
    if (shared_->client)
        co_return std::shared_ptr<MtpApi>(shared_->client);
    // Callers that arrive during a connect wait for the same attempt. A finished future with no
    // client means that the attempt failed or the client was closed since, so a new one is
    // started.
    if (!shared_->connecting.isValid() || shared_->connecting.isDone())
        shared_->connecting = SharedFuture<std::shared_ptr<MtpApi>>::fromTask(connectClient(shared_, o_));
    // A copy, because the member may be replaced by a later attempt while this one is awaited.
    const auto connecting = shared_->connecting;
    co_return co_await connecting;
}

// Takes the state and options by value and touches no member, so the coroutine can finish after
// the back end is gone.
QCoro::Task<std::shared_ptr<MtpApi>> AccountStorageBackend::connectClient(std::shared_ptr<Shared> shared,
                                                                          Options options) {
    MtpClientOptions clientOptions;
    clientOptions.apiId = options.credentials.apiId;
    clientOptions.apiHash = options.credentials.apiHash;
    clientOptions.sessionPath = options.sessionPath;
    clientOptions.deviceModel = QStringLiteral("Kelpbox");
    clientOptions.appVersion = QStringLiteral("1.0");
    clientOptions.timeout = options.requestTimeout;
    clientOptions.signedIn = true; // a drive opens only on a signed-in session
    auto client = options.clients(clientOptions);
    co_await guardMtproto<void>([&] { return client->connect(); }, *options.sleeper);
    // close() or the destructor may have run during the connect. They found no client to close, so
    // it is closed here and the waiting callers get an error.
    if (shared->closed) {
        co_await client->close();
        throw StateError(QStringLiteral("The storage back end is closed"));
    }
    client->setAutoReconnect(true);
    // Shared owns the client and the client owns this handler: a strong pointer here would be a
    // cycle that keeps both alive.
    std::weak_ptr<Shared> weak = shared;
    client->addUpdateHandler([weak](const TlObjectPtr& update) {
        if (auto s = weak.lock())
            s->onUpdate(update);
    });
    // Asks for the update state, which starts the client's update polling;
    // the answer itself is not needed.
    auto polling = [](std::shared_ptr<MtpApi> c) -> QCoro::Task<> { co_await c->isAuthorized(); };
    // Not awaited. The client goes in as a parameter and is not captured, because parameters live
    // in the coroutine's frame while captures would go with the lambda.
    polling(client);
    // Set last, so that ready() hands out the client only when its handler and reconnecting are in
    // place.
    shared->client = client;
    co_return client;
}

// Asks the service each time, without looking in the cache, because refreshing a location needs a
// new file reference. A message that is gone or holds no document ends in MissingPartException.
QCoro::Task<std::shared_ptr<const DocumentObj>> AccountStorageBackend::document0(std::int64_t messageId) {
    auto client = co_await ready();
    const auto message = co_await guarded<std::shared_ptr<const Message>>(
        [&] { return mtp::getMessage(*client, messageId, peer()); });
    auto m = dynamic_cast<const MessageObj*>(message.get());
    auto media = m ? dynamic_cast<const MessageMediaDocument*>(m->media.get()) : nullptr;
    auto document = media ? std::dynamic_pointer_cast<const DocumentObj>(media->document) : nullptr;
    if (!document)
        throw MissingPartException();
    co_return document;
}

// The count sits behind a shared pointer, so copies of the refresher draw on one limit for the
// whole transfer. The refused location is ignored: a new one comes from reading the message again.
LocationRefresher AccountStorageBackend::boundedRefresher(std::function<QCoro::Task<FileLocationPtr>()> refresh) {
    auto count = std::make_shared<int>(0);
    return [count, refresh = std::move(refresh)](FileLocationPtr) -> QCoro::Task<FileLocationPtr> {
        if (++*count > kMaxReferenceRefreshes)
            throw TelegramApiException(QStringLiteral("Telegram keeps refusing the file's reference."));
        return refresh();
    };
}

QCoro::Task<std::optional<std::int64_t>> AccountStorageBackend::pinnedMessageId() {
    auto client = co_await ready();
    const auto full = co_await guarded<TlObjectPtr>([&] {
        return client->invoke(std::make_shared<const ChannelsGetFullChannelRequest>(mtp::inputChannel(*peer())));
    });
    // An unexpected kind of answer is treated like a channel without a pin.
    auto chatFull = std::dynamic_pointer_cast<const MessagesChatFullObj>(full);
    auto channelFull = chatFull ? dynamic_cast<const ChannelFull*>(chatFull->fullChat.get()) : nullptr;
    if (!channelFull || !channelFull->pinnedMsgId)
        co_return std::nullopt;
    co_return std::int64_t(*channelFull->pinnedMsgId);
}

QCoro::Task<std::shared_ptr<const Message>> AccountStorageBackend::message(std::int64_t messageId) {
    auto client = co_await ready();
    std::shared_ptr<const Message> found = co_await guarded<std::shared_ptr<const Message>>(
        [&] { return mtp::getMessage(*client, messageId, peer()); });
    // A deleted message can come back as an empty one. Both cases become null, so callers have one
    // test for "gone".
    if (!found || dynamic_cast<const MessageEmpty*>(found.get()))
        found.reset();
    co_return found;
}

// The result shares ownership of the document, so it may be kept after the message is dropped.
std::shared_ptr<const DocumentObj> AccountStorageBackend::indexDocument(const Message& found) {
    auto message = dynamic_cast<const MessageObj*>(&found);
    // A forward of an index, whoever made it, is no index.
    if (message && message->fwdFrom)
        return nullptr;
    auto media = message ? dynamic_cast<const MessageMediaDocument*>(message->media.get()) : nullptr;
    auto document = media ? std::dynamic_pointer_cast<const DocumentObj>(media->document) : nullptr;
    // Taken only by its name and below a size: anything else pinned is downloaded never.
    if (!document || fileNameOf(*document) != kIndexName || document->size > kMaxIndexBytes)
        return nullptr;
    return document;
}

// The document is taken by value to keep it alive across the awaits. The message id is needed as
// well, since a refused reference is renewed through the message.
QCoro::Task<QByteArray> AccountStorageBackend::downloadIndex(std::int64_t messageId,
                                                             std::shared_ptr<const DocumentObj> document) {
    auto client = co_await ready();
    auto refresher = boundedRefresher([this, messageId]() -> QCoro::Task<FileLocationPtr> {
        return refreshedLocation(messageId);
    });
    co_return co_await guarded<QByteArray>([&] {
        return client->downloadFile(documentLocation(*document), document->dcId, refresher, document->size);
    });
}

// Gives one of three results: an empty PinnedMessage when there is no pin, a foreign one when
// something other than an index is pinned, or the index with its bytes.
QCoro::Task<PinnedMessage> AccountStorageBackend::fetchPinnedIndex() {
    std::optional<std::int64_t> pinnedId = co_await pinnedMessageId();
    std::shared_ptr<const Message> pinned;
    // Say the pin is 10 and message 10 is gone. If the pin now reads 12, the loop goes on with 12;
    // if it still reads 10, there is no index. A pin removed in between leaves pinnedId empty and
    // also ends the loop.
    for (int reads = 1; pinnedId && !pinned; ++reads) {
        pinned = co_await message(*pinnedId);
        if (pinned)
            break;
        // Gone. Another device may have pinned a new index and deleted this
        // one since the pin was read: only a pin that stays on it means there
        // is no index.
        const std::optional<std::int64_t> again = co_await pinnedMessageId();
        if (again == pinnedId)
            co_return PinnedMessage{};
        // An error and not an empty result, which would tell the caller that the channel has no
        // index.
        if (reads == kMaxPinReads)
            throw TelegramApiException(QStringLiteral("The pinned index keeps moving."));
        pinnedId = again;
    }
    if (!pinned)
        co_return PinnedMessage{};
    const auto document = indexDocument(*pinned);
    if (!document)
        co_return PinnedMessage::foreign(*pinnedId);
    QByteArray bytes;
    if (shared_->lastIndex && shared_->lastIndex->first == document->id) {
        bytes = shared_->lastIndex->second;
    } else {
        bytes = co_await downloadIndex(*pinnedId, document);
        // Stored only after the download is complete, so a failed one leaves the earlier entry in
        // place.
        shared_->lastIndex = std::pair{document->id, bytes};
    }
    const PinnedMessage index = PinnedMessage::index(RemoteIndexFile{std::move(bytes), *pinnedId});
    co_return index;
}

// Reads the index and sends it as a new message. Forwarding would not do, since indexDocument()
// refuses forwards.
QCoro::Task<std::optional<std::int64_t>> AccountStorageBackend::copyIndexMessage(std::int64_t messageId) {
    const std::optional<QByteArray> bytes = co_await readIndexMessage(messageId);
    if (!bytes)
        co_return std::nullopt;
    co_return co_await sendIndex(*bytes, QString::fromUtf8(kIndexCaption));
}

QCoro::Task<std::optional<QByteArray>> AccountStorageBackend::readIndexMessage(std::int64_t messageId) {
    const auto known = co_await message(messageId);
    const auto document = known ? indexDocument(*known) : nullptr;
    // Gone and "not an index" both give no value, while a failed download throws.
    if (!document)
        co_return std::nullopt;
    co_return co_await downloadIndex(messageId, document);
}

// Also puts the new document in the cache, so later range reads start with the fresh reference.
QCoro::Task<FileLocationPtr> AccountStorageBackend::refreshedLocation(std::int64_t messageId) {
    const auto document = co_await document0(messageId);
    shared_->documents.insert(messageId, document);
    co_return documentLocation(*document);
}

QCoro::Task<std::int64_t> AccountStorageBackend::sendIndex(QByteArray bytes, QString caption) {
    // The file lives in this coroutine's frame. The send has to be awaited here: returning its
    // task directly would remove the folder before the upload reads it.
    TempIndexFile temp(bytes);
    co_return co_await sendDocument(temp.path, kIndexName, caption, noProgress());
}

QCoro::Task<> AccountStorageBackend::editIndex(std::int64_t messageId, QByteArray bytes, QString) {
    auto client = co_await ready();
    TempIndexFile temp(bytes);
    try {
        const auto file = co_await uploadFile(client, temp.path, kIndexName, noProgress());
        // The request carries the index caption itself.
        co_await guarded<TlObjectPtr>([&] {
            return client->invoke(std::make_shared<const MessagesEditMessageRequest>(
                peer(), static_cast<std::int32_t>(messageId), storedPartMedia(file, kIndexName)));
        });
    } catch (const TelegramApiException& e) {
        // The service answers so when the message already holds this content, which is what the
        // caller wanted.
        if (e.kind() != FailureKind::notModified)
            throw;
    }
}

QCoro::Task<std::int64_t> AccountStorageBackend::sendDocument(QString path, QString name, QString caption,
                                                              ProgressCallback progress) {
    // A document of no parts is no file: refused before anything is sent.
    const std::int64_t size = QFileInfo(path).size();
    if (size == 0)
        throw TelegramApiException::localCheck(QStringLiteral("Empty files can't be stored."));
    auto client = co_await ready();
    // Only a part's caption names one content (its upload and number); the
    // index's is the same for every revision.
    const QString key = caption + QLatin1Char('\n') + name + QLatin1Char('\n') + QString::number(size);
    const bool part = caption.startsWith(QLatin1String(kPartCaptionTag));
    std::optional<LostSend> lost;
    // Taken out of the list while this attempt runs, and put back below if it fails.
    if (part)
        lost = shared_->takeLostSend(key);
    InputFilePtr file;
    std::int64_t randomId = 0;
    // The lost send had finished its upload, so its file handle is used again and nothing is
    // uploaded now.
    if (lost) {
        file = lost->file;
        randomId = lost->randomId;
    } else {
        file = co_await uploadFile(client, path, name, progress);
        randomId = drawRandomId(*o_.random);
    }
    TlObjectPtr answer;
    bool duplicate = false;
    try {
        // Each round is one send. It ends with an answer, with a duplicate or by throwing, and
        // otherwise uploads again for the next round.
        for (int reuploads = 0;; ++reuploads) {
            try {
                answer = co_await guarded<TlObjectPtr>([&] {
                    return client->invoke(std::make_shared<const MessagesSendMediaRequest>(
                        peer(), storedPartMedia(file, name), caption, randomId));
                });
            } catch (const TelegramApiException& e) {
                // The random id was already used, so an earlier copy of this send did arrive.
                duplicate = e.kind() == FailureKind::alreadyDone;
                // Uploaded again, and sent with the same random id (the refused
                // send made nothing): a file kept since a lost send that the
                // service no longer has, or parts that are not where the send
                // went, as when the account's data centre moved under the upload.
                const bool keptFileGone = lost && reuploads == 0 && e.kind() == FailureKind::refused;
                const bool partsElsewhere = e.kind() == FailureKind::partsMissing && reuploads < kMaxReuploads;
                if (!duplicate && !keptFileGone && !partsElsewhere)
                    throw;
            }
            if (duplicate || answer)
                break;
            // Stands after the handler because C++ allows no co_await inside a catch block, which
            // is why the handler only decides and falls through.
            file = co_await uploadFile(client, path, name, progress);
        }
    } catch (...) {
        // The message may be there: the part's next send goes with the same id.
        if (part && (lost || failureKind(std::current_exception()) == FailureKind::replyLost))
            shared_->keepLostSend(LostSend{key, file, randomId});
        // A lost reply first puts a part on the list. Once a part is there, a later failure of any
        // kind keeps it, since the fate of its first send is still unknown.
        throw;
    }
    if (!duplicate)
        co_return sentMessageId(answer, randomId, o_.chatId);
    // Sent again after its answer was lost, the first copy had landed.
    const auto page = co_await guarded<TlObjectPtr>(
        [&] { return client->invoke(std::make_shared<const MessagesGetHistoryRequest>(peer(), 0, 0)); });
    // A duplicate's answer does not tell the message id, so it is looked up in the latest page of
    // the history.
    if (const auto id = sentEarlier(page, caption, name, size))
        co_return *id;
    throw TelegramApiException(QStringLiteral("Telegram did not confirm the send."));
}

QCoro::Task<InputFilePtr> AccountStorageBackend::uploadFile(std::shared_ptr<MtpApi> client, QString path,
                                                            QString name, ProgressCallback progress) {
    // Turns byte counts into a fraction: 512 of 2048 is reported as 0.25. A total of 0 is skipped,
    // as it would divide by zero.
    TransferProgress report = [progress](std::int64_t sent, std::int64_t total) {
        if (total > 0 && progress)
            progress(double(sent) / double(total));
    };
    co_return co_await guarded<InputFilePtr>([&] { return client->uploadFile(path, name, report); });
}

QCoro::Task<> AccountStorageBackend::pin(std::int64_t messageId) {
    auto client = co_await ready();
    co_await guarded<void>([&] { return mtp::pinMessage(*client, messageId, peer()); });
}

QCoro::Task<StoredPart> AccountStorageBackend::uploadPart(QString filePath, QString caption, QString documentName,
                                                          ProgressCallback onProgress) {
    const std::int64_t id = co_await sendDocument(filePath, documentName, caption, std::move(onProgress));
    // The size is read from the file after the send, so the file has to stay unchanged until this
    // returns.
    co_return StoredPart{id, QFileInfo(filePath).size(), std::nullopt, false, std::nullopt};
}

// Finds where a part's bytes are now. A part with a size type is a thumbnail and keeps that type
// and its stored size, while one without stands for the whole photo or document.
QCoro::Task<AccountStorageBackend::Resolved> AccountStorageBackend::resolve(StoredPart part) {
    auto client = co_await ready();
    const auto message = co_await guarded<std::shared_ptr<const Message>>(
        [&] { return mtp::getMessage(*client, part.messageId, peer()); });
    auto m = dynamic_cast<const MessageObj*>(message.get());
    const MessageMedia* media = m ? m->media.get() : nullptr;
    if (auto p = dynamic_cast<const MessageMediaPhoto*>(media)) {
        if (auto photo = dynamic_cast<const PhotoObj*>(p->photo.get())) {
            const auto largest = largestSize(photo->sizes.toList());
            // Without a size type, sizes "m" of width 320 and "y" of width 1280 give "y" and its
            // byte count. "x" is asked for only when the photo lists no usable size.
            const QString thumb = part.sizeType ? *part.sizeType : largest ? largest->type : QStringLiteral("x");
            const std::int64_t size = part.sizeType ? part.size : largest ? largest->bytes : part.size;
            co_return Resolved{photo->dcId,
                               std::make_shared<const InputPhotoFileLocation>(
                                   photo->id, photo->accessHash, photo->fileReference.toByteArray(), thumb),
                               size};
        }
    }
    if (auto d = dynamic_cast<const MessageMediaDocument*>(media)) {
        if (auto document = std::dynamic_pointer_cast<const DocumentObj>(d->document)) {
            // Range reads of the part go on with the reference just fetched.
            if (!part.sizeType)
                shared_->documents.insert(part.messageId, document);
            co_return Resolved{document->dcId,
                               std::make_shared<const InputDocumentFileLocation>(
                                   document->id, document->accessHash, document->fileReference.toByteArray(),
                                   part.sizeType.value_or(QString())),
                               part.sizeType ? part.size : document->size};
        }
    }
    // Reached when the message is gone or holds neither a photo nor a document that can be read.
    throw MissingPartException();
}

QCoro::Task<FileLocationPtr> AccountStorageBackend::resolvedLocation(StoredPart part) {
    co_return (co_await resolve(part)).location;
}

QCoro::Task<> AccountStorageBackend::downloadPart(StoredPart part, QString destination, ProgressCallback onProgress) {
    auto client = co_await ready();
    const Resolved resolved = co_await resolve(part);
    TransferProgress report = [onProgress](std::int64_t received, std::int64_t total) {
        if (total > 0 && onProgress)
            onProgress(double(received) / double(total));
    };
    // Goes through resolve() and not refreshedLocation(), because the part may be a photo or a
    // thumbnail. That one knows only whole documents.
    auto refresher = boundedRefresher([this, part] { return resolvedLocation(part); });
    co_await guarded<QString>([&] {
        return client->downloadToFile(resolved.location, destination, resolved.dcId, report, refresher,
                                      resolved.size);
    });
}

QCoro::Task<QByteArray> AccountStorageBackend::readRange(StoredPart part, std::int64_t start, std::int64_t end) {
    auto client = co_await ready();
    // A miss gives null. Photos are not in this cache, and document0() refuses them, so range
    // reads work for documents alone.
    auto document = shared_->documents.value(part.messageId);
    if (!document) {
        document = co_await document0(part.messageId);
        shared_->documents.insert(part.messageId, document);
    }
    // The cast holds because documentLocation() creates exactly this type.
    const auto location = std::static_pointer_cast<const InputDocumentFileLocation>(documentLocation(*document));
    const std::int64_t messageId = part.messageId;
    auto refresher = boundedRefresher([this, messageId] { return refreshedLocation(messageId); });
    // In a document of 1000 bytes, a read from 900 to 1200 asks for 900 to 1000.
    const std::int64_t clamped = std::min(end, document->size);
    co_return co_await guarded<QByteArray>(
        [&] { return client->downloadRange(location, document->dcId, start, clamped, refresher); });
}

QCoro::Task<> AccountStorageBackend::deleteMessages(QList<std::int64_t> messageIds) {
    // Returns before ready(), so an empty list does not open a connection.
    if (messageIds.isEmpty())
        co_return;
    auto client = co_await ready();
    // If kDeleteBatch were 100, 250 ids would go as 100, 100 and 50. When a batch fails, those
    // before it are already deleted.
    for (qsizetype offset = 0; offset < messageIds.size(); offset += kDeleteBatch) {
        QList<std::int32_t> batch;
        for (const auto id : messageIds.mid(offset, kDeleteBatch))
            batch.append(static_cast<std::int32_t>(id));
        // A refusal reaches the caller, who keeps the ids to try again: ids
        // already gone are no error in a channel.
        co_await guarded<void>([&] { return mtp::deleteMessages(*client, batch, peer()); });
    }
}

// Calls visit for messages newer than the given id, page by page. No value means the end was
// reached; an id means the page limit stopped it and the next walk can go on from there.
QCoro::Task<std::optional<std::int64_t>> AccountStorageBackend::walkHistory(
    std::int64_t afterMessageId, std::function<void(const MessageObj&)> visit) {
    auto client = co_await ready();
    std::int64_t watermark = afterMessageId;
    for (int page = 0; page < kMaxHistoryPages; ++page) {
        const auto pageAfter = static_cast<std::int32_t>(watermark);
        const auto answer = co_await guarded<TlObjectPtr>(
            [&] { return client->historyAbove(peer(), pageAfter, kHistoryPage); });
        const auto messages = mtp::messagesOf(answer).messages;
        bool any = false;
        for (const auto& message : messages) {
            auto m = dynamic_cast<const MessageObj*>(message.get());
            // Compared with the page's fixed start and not the moving watermark. After 10, a page
            // listing 12 before 11 would otherwise lose 11.
            if (!m || m->id <= pageAfter)
                continue;
            any = true;
            watermark = std::max<std::int64_t>(watermark, m->id);
            visit(*m);
        }
        // A page of service messages alone gives nothing to move past.
        if (!any || messages.size() < kHistoryPage)
            co_return std::nullopt;
    }
    co_return watermark;
}

QCoro::Task<ForwardedScan> AccountStorageBackend::scanForwarded(std::int64_t afterMessageId, QSet<QString>,
                                                                ScanMemory) {
    // Oldest first, so that everything up to the watermark has been examined:
    // a scan cut short by the page limit goes on from there next time.
    QList<ForwardedMedia> media;
    std::int64_t highest = 0;
    std::function<void(const MessageObj&)> visit = [&](const MessageObj& m) {
        if (auto item = forwardedMediaFrom(m))
            media.append(*item);
        // Counts messages without usable media as well, so the next scan does not look at them
        // again. It stays 0 when nothing newer was found.
        highest = std::max<std::int64_t>(highest, m.id);
    };
    co_await walkHistory(afterMessageId, std::move(visit));
    // Sorted before the naming, so that the oldest of several equal names keeps it unchanged.
    std::sort(media.begin(), media.end(),
              [](const ForwardedMedia& a, const ForwardedMedia& b) { return a.messageId < b.messageId; });
    makeNamesUnique(media);
    ForwardedScan scan;
    scan.media = media;
    scan.lastMessageId = highest;
    co_return scan;
}

QCoro::Task<IndexLook> AccountStorageBackend::lookForIndex() {
    auto client = co_await ready();
    IndexLook look;
    // 0 starts at the newest message. From then on it is the lowest id read so far.
    std::int32_t before = 0;
    // Service messages below `before` already read: they carry no id to go on from.
    std::int32_t skip = 0;
    for (int page = 0; page < kIndexLookPages; ++page) {
        const auto answer =
            co_await guarded<TlObjectPtr>([&] { return client->historyBelow(peer(), before, skip, kHistoryPage); });
        const auto messages = mtp::messagesOf(answer).messages;
        for (const auto& message : messages) {
            auto m = dynamic_cast<const MessageObj*>(message.get());
            if (!m) {
                // If a page ends with message 50 and two service messages, the next request asks
                // below 50 and skips 2. The next ordinary message sets the count back to 0.
                ++skip;
                continue;
            }
            // Guards against a message that comes twice, which would move `before` back up.
            if (before && m->id >= before)
                continue;
            before = m->id;
            skip = 0;
            const auto document = indexDocument(*m);
            if (!document)
                continue;
            look.found = m->id;
            look.bytes = co_await downloadIndex(m->id, document);
            co_return look;
        }
        if (messages.size() < kHistoryPage)
            break; // down to the channel's first message
    }
    co_return look;
}

// The listing holds the tagged captions oldest first, and an id to go on from only if the page
// limit cut the walk short.
QCoro::Task<std::optional<DriveListing>> AccountStorageBackend::listDriveMessages(std::int64_t afterMessageId) {
    QList<DriveMessage> found;
    std::function<void(const MessageObj&)> visit = [&](const MessageObj& m) {
        // A forward carries the caption of the message it copies: it is the sender's, never the drive's.
        if (m.fwdFrom)
            return;
        const QString text = m.message.toString();
        if (text.startsWith(QLatin1String(kPartCaptionTag)) || text.startsWith(QLatin1String(kIndexCaptionTag)))
            found.append(DriveMessage{m.id, text});
    };
    const std::optional<std::int64_t> reached = co_await walkHistory(afterMessageId, std::move(visit));
    std::sort(found.begin(), found.end(), [](const DriveMessage& a, const DriveMessage& b) { return a.messageId < b.messageId; });
    co_return DriveListing{found, reached};
}

QCoro::Task<> AccountStorageBackend::forwardToChat(QList<std::int64_t> messageIds, QString chatId) {
    auto client = co_await ready();
    // An invalid chat id throws here, before anything is sent.
    const auto target = inputPeerFor(chatId);
    QList<std::int32_t> ids;
    QList<std::int64_t> randomIds;
    for (const auto id : messageIds) {
        ids.append(static_cast<std::int32_t>(id));
        // Each message needs a random id of its own. They are drawn outside the guarded request,
        // so running that again would carry the same ids.
        randomIds.append(drawRandomId(*o_.random));
    }
    co_await guarded<TlObjectPtr>([&] {
        return client->invoke(std::make_shared<const MessagesForwardMessagesRequest>(peer(), ids, randomIds, target));
    });
}

QCoro::Task<QList<ChatTarget>> AccountStorageBackend::recentChats() {
    auto client = co_await ready();
    const auto answer = co_await guarded<TlObjectPtr>([&] { return mtp::getDialogs(*client, kRecentDialogs); });
    // The drive's own channel is passed along so that it is not offered as a target.
    co_return recentChatTargets(answer, o_.chatId);
}

QCoro::Task<> AccountStorageBackend::close() {
    // Marked first, so that updates and a connect still under way stop while the client is
    // closing.
    shared_->closed = true;
    shared_->changes.clear();
    // Taken out before the await, so a second close() finds no client and does not close it twice.
    auto client = std::exchange(shared_->client, nullptr);
    if (client)
        co_await client->close();
}

} // namespace kelpbox
