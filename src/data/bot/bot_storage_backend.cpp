/*
 * Storage backend over the Telegram Bot API that keeps index and file parts as messages of one
 * chat and raises an event when that chat has something new. The public methods hand their work to
 * free functions that take the shared state by value, so a running task does not depend on the
 * backend object. Fetching, sending, editing and pinning the index all update the last seen pin
 * and the cached index bytes, which the periodic check and later fetches compare against. A scan
 * leaves its updates queued until the caller acknowledges them.
 */
#include "data/bot/bot_storage_backend.h"

#include "data/bot/bot_storage_backend_p.h"
#include "models/telegram_exceptions.h"

#include <QFileInfo>

namespace kelpbox {

using botbackend::ImplPtr;

namespace {

// Looks for queued updates without taking them: they stay for the next scan.
QCoro::Task<bool> hasUpdates(ImplPtr impl) {
    // Without an offset the Bot API confirms nothing, so a limit of 1 is enough to learn whether
    // the queue is empty.
    const QList<Json> updates = co_await impl->api->getUpdates(std::nullopt, 1, 0);
    co_return !updates.isEmpty();
}

// Whether the pinned message moved or was edited since it was last seen:
// another device published. One getChat, no download.
QCoro::Task<bool> pinChanged(ImplPtr impl) {
    const BotChatInfo info = co_await impl->api->getChat(impl->chatId);
    // The outer optional is empty when nothing is pinned, the inner one when the pinned message
    // carries no edit date.
    std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> now;
    if (info.pinnedMessageId)
        now = std::pair{*info.pinnedMessageId, info.pinnedEditDate};
    // With {40, none} seen before, an edit gives {40, date} and a new pin gives {41, none}; both
    // differ. Nothing seen yet also differs from any pin, so a first check without an earlier
    // fetch reports a change.
    const bool changed = impl->seenPin != now;
    impl->seenPin = now;
    co_return changed;
}

// Holds the state weakly and locks it afresh on each tick, so the sleep between ticks does not
// keep it alive. The sleeper is a raw pointer and has to outlive the loop.
QCoro::Task<> checkLoop(std::weak_ptr<BotStorageBackend::Impl> weak, Sleeper* sleeper,
                        std::chrono::milliseconds period) {
    // The token is taken once up front, so the sleep can be interrupted without holding the state.
    StopToken stop;
    if (auto impl = weak.lock())
        stop = impl->stop.token();
    while (true) {
        if (!co_await sleeper->sleepOrStop(period, stop))
            co_return;
        ImplPtr impl = weak.lock();
        if (!impl || impl->closed)
            co_return;
        // Telegram asked this bot to wait: the check asks nothing until that has passed.
        if (impl->api->waitLeft().count() > 0)
            continue;
        bool any = false;
        try {
            // While a scan reads the updates it syncs what it finds.
            if (!impl->busy) {
                // The lambda is no coroutine itself: it passes its pointer by value into
                // hasUpdates, whose frame then owns it.
                std::function<QCoro::Task<bool>()> check = [impl] { return hasUpdates(impl); };
                any = co_await botbackend::exclusive<bool>(impl, std::move(check));
            }
            // The pin check stands left of the || so that it runs even when updates were found;
            // otherwise seenPin would stay old and the same change would raise a second event on a
            // later tick.
            any = (co_await pinChanged(impl)) || any;
        } catch (const std::exception&) {
            // A failed check gives no event and ends nothing: the next tick asks again.
            continue;
        }
        // The state may have been closed while the calls above were waiting, hence the second look
        // at closed.
        if (any && !impl->closed)
            impl->changes.notify();
    }
}

// Asks getMe once and keeps the id; if the call throws, botId stays empty and the next caller asks
// again.
QCoro::Task<std::int64_t> ownBotId(ImplPtr impl) {
    if (!impl->botId)
        impl->botId = (co_await impl->api->getMe()).id;
    co_return *impl->botId;
}

// Sorts the pin into three results: nothing pinned, a foreign message, or the index with its
// bytes. The checks that need no further call come first, so a foreign document is not downloaded.
QCoro::Task<PinnedMessage> doFetchPinnedIndex(ImplPtr impl) {
    const BotChatInfo info = co_await impl->api->getChat(impl->chatId);
    // What the device has read is no news to the next check.
    impl->seenPin.reset();
    if (info.pinnedMessageId)
        impl->seenPin = std::pair{*info.pinnedMessageId, info.pinnedEditDate};
    if (!info.pinnedMessageId)
        co_return PinnedMessage{};
    // Only the most recent pin shows: anything else there may hide the index
    // below it. A forward of an index, whoever made it, is no index.
    if (!info.pinnedFileId || info.pinnedDocumentName != QLatin1String(kIndexDocumentName) || info.pinnedIsForward)
        co_return PinnedMessage::foreign(*info.pinnedMessageId);
    if (info.isGroup()) {
        // Any member allowed to pin could plant an index in a group: only the bot's own counts.
        const std::int64_t botId = co_await ownBotId(impl);
        if (info.pinnedSenderId != botId)
            co_return PinnedMessage::foreign(*info.pinnedMessageId);
    }
    RemoteIndexFile index;
    // The cache holds one index, keyed by file id. After this device sends or edits the index, a
    // fetch that reports the same file id is answered from memory.
    if (impl->lastIndex && impl->lastIndex->first == *info.pinnedFileId) {
        index.bytes = impl->lastIndex->second;
    } else {
        index.bytes = co_await impl->api->downloadFile(*info.pinnedFileId);
        impl->lastIndex = std::pair{*info.pinnedFileId, index.bytes};
    }
    index.messageId = *info.pinnedMessageId;
    co_return PinnedMessage::index(std::move(index));
}

// Returns the id of the copy, or nothing when the message to copy is gone; every other failure
// reaches the caller.
QCoro::Task<std::optional<std::int64_t>> doCopyIndex(ImplPtr impl, std::int64_t messageId) {
    try {
        co_return co_await impl->api->copyMessage(impl->chatId, impl->chatId, messageId);
    } catch (const TelegramApiException& e) {
        if (e.kind() != FailureKind::notFound)
            throw;
    }
    co_return std::nullopt;
}

QCoro::Task<std::int64_t> doSendIndex(ImplPtr impl, QByteArray bytes) {
    const SentDocument sent = co_await impl->api->sendDocument(
        DocumentBody::fromBytes(bytes), QString::fromUtf8(kIndexCaption), impl->chatId,
        QLatin1String(kIndexDocumentName));
    // The bytes are moved into the cache here, after the upload has finished with them. Without a
    // file id there is no key to store them under, so the earlier entry stays.
    if (!sent.fileId.isEmpty())
        impl->lastIndex = std::pair{sent.fileId, std::move(bytes)};
    co_return sent.messageId;
}

// An answer of "not modified" counts as success, since the message already holds this content;
// cache and seenPin then stay as they were.
QCoro::Task<> doEditIndex(ImplPtr impl, std::int64_t messageId, QByteArray bytes) {
    try {
        const SentDocument edited = co_await impl->api->editMessageDocument(bytes, impl->chatId, messageId);
        if (!edited.fileId.isEmpty())
            impl->lastIndex = std::pair{edited.fileId, std::move(bytes)};
        // This device's own edit is no news to it.
        if (impl->seenPin && impl->seenPin->first == messageId)
            impl->seenPin->second = edited.editDate;
    } catch (const TelegramApiException& e) {
        if (e.kind() != FailureKind::notModified)
            throw;
    }
}

QCoro::Task<> doPin(ImplPtr impl, std::int64_t messageId) {
    co_await impl->api->pinChatMessage(impl->chatId, messageId);
    // The seen pin moves only to a higher message id. Pinning 60 after 50 gives {60, none}, while
    // pinning 50 again keeps the edit date already known for it.
    if (!impl->seenPin || impl->seenPin->first < messageId)
        impl->seenPin = std::pair{messageId, std::optional<std::int64_t>()};
}

QCoro::Task<StoredPart> doUploadPart(ImplPtr impl, QString filePath, QString caption, QString documentName,
                                     ProgressCallback onProgress) {
    QFileInfo info(filePath);
    // Also false for a missing path or a directory, so the upload stops before anything is sent.
    if (!info.isFile())
        throw FileSystemError(QStringLiteral("Cannot open file"), filePath);
    // Read before the upload starts: the part records the size the file had then.
    const std::int64_t size = info.size();
    const SentDocument sent = co_await impl->api->sendDocument(DocumentBody::fromFile(filePath), caption,
                                                               impl->chatId, documentName, std::move(onProgress));
    StoredPart part;
    part.messageId = sent.messageId;
    part.size = size;
    part.fileId = sent.fileId;
    co_return part;
}

QCoro::Task<> doDownloadPart(ImplPtr impl, StoredPart part, QString destination, ProgressCallback onProgress) {
    // Bot downloads go by file id, so a part without one is refused before any request is made.
    if (!part.fileId)
        throw TelegramApiException::localCheck(
            QStringLiteral("This file was stored by a Telegram account, not a bot."));
    co_await impl->api->downloadFileTo(*part.fileId, destination, std::move(onProgress));
}

QCoro::Task<> doDeleteMessages(ImplPtr impl, QList<std::int64_t> ids) {
    // An empty list is already done and costs no request.
    if (ids.isEmpty())
        co_return;
    try {
        co_await impl->api->deleteMessages(impl->chatId, std::move(ids));
    } catch (const TelegramApiException& e) {
        // Only messages that are gone count as deleted; any other answer leaves them to try again.
        if (e.kind() != FailureKind::notFound)
            throw;
    }
}

QCoro::Task<ForwardedScan> doScanForwarded(ImplPtr impl, std::int64_t after, QSet<QString> stamps, ScanMemory memory) {
    // The lambda captures copies, and scan takes its arguments by value, so nothing here refers to
    // this function's locals after it returns.
    std::function<QCoro::Task<ForwardedScan>()> scan = [impl, after, stamps, memory] {
        return botbackend::scan(impl, after, stamps, memory);
    };
    return botbackend::exclusive<ForwardedScan>(impl, std::move(scan));
}

// Confirms every update below the offset: if 700 was the last one handled, the scan gives 701.
// Call it once the scan's results are saved, because confirmed updates are not delivered again.
QCoro::Task<> doAcknowledge(ImplPtr impl, std::int64_t offset) {
    // This lambda is a coroutine, so its captures live in the closure and not in the coroutine's
    // frame; the std::function must last until the task ends. The bool carries no meaning and is
    // dropped.
    std::function<QCoro::Task<bool>()> ack = [impl, offset]() -> QCoro::Task<bool> {
        co_await botbackend::acknowledge(impl, offset);
        co_return true;
    };
    co_await botbackend::exclusive<bool>(impl, std::move(ack));
}

// The co_return after the throw is not reached, but it makes this a coroutine: the error is kept
// in the task and surfaces when the caller awaits it, not at the call itself.
template <typename T>
QCoro::Task<T> unsupported(QString text) {
    throw UnsupportedError(text);
    co_return T{};
}

QCoro::Task<> unsupportedVoid(QString text) {
    throw UnsupportedError(text);
    co_return;
}

QCoro::Task<QList<ChatTarget>> noChats() { co_return QList<ChatTarget>{}; }

// QCoro tasks start at once, so the state is closed by the time the caller receives the task,
// awaited or not.
QCoro::Task<> closeNow(ImplPtr impl) {
    impl->close();
    co_return;
}

} // namespace

// Starts no check; that waits for the first chatChanges call. The sleeper is kept by address, so
// it must outlive the backend and its check loop.
BotStorageBackend::BotStorageBackend(std::shared_ptr<TelegramBotApi> api, std::int64_t chatId, Sleeper& sleeper,
                                     std::chrono::milliseconds checkPeriod)
    : impl_(std::make_shared<Impl>()) {
    impl_->api = std::move(api);
    impl_->chatId = chatId;
    impl_->sleeper = &sleeper;
    impl_->checkPeriod = checkPeriod;
}

// Tasks still running hold their own pointer to the state, so it can outlive this object; closing
// it tells the check loop to end.
BotStorageBackend::~BotStorageBackend() { impl_->close(); }

TelegramBotApi& BotStorageBackend::api() const { return *impl_->api; }
std::chrono::milliseconds BotStorageBackend::callDeadline() const { return impl_->api->deadlines().total; }
std::int64_t BotStorageBackend::chatId() const { return impl_->chatId; }

// The checking flag is set before the loop is detached and is not cleared here, so repeated calls
// share one loop. After closing, the source is still returned but no loop starts.
EventSource<>& BotStorageBackend::chatChanges() {
    if (!impl_->checking && !impl_->closed) {
        impl_->checking = true;
        detach(checkLoop(impl_, impl_->sleeper, impl_->checkPeriod), "bot chat check");
    }
    return impl_->changes;
}

QCoro::Task<PinnedMessage> BotStorageBackend::fetchPinnedIndex() { return doFetchPinnedIndex(impl_); }
QCoro::Task<std::optional<std::int64_t>> BotStorageBackend::copyIndexMessage(std::int64_t messageId) {
    return doCopyIndex(impl_, messageId);
}
QCoro::Task<std::int64_t> BotStorageBackend::sendIndex(QByteArray bytes, QString) {
    // The index always goes out with its own caption and name.
    return doSendIndex(impl_, std::move(bytes));
}
QCoro::Task<> BotStorageBackend::editIndex(std::int64_t messageId, QByteArray bytes, QString) {
    return doEditIndex(impl_, messageId, std::move(bytes));
}
QCoro::Task<> BotStorageBackend::pin(std::int64_t messageId) { return doPin(impl_, messageId); }
QCoro::Task<StoredPart> BotStorageBackend::uploadPart(QString filePath, QString caption, QString documentName,
                                                      ProgressCallback onProgress) {
    return doUploadPart(impl_, std::move(filePath), std::move(caption), std::move(documentName),
                        std::move(onProgress));
}
QCoro::Task<> BotStorageBackend::downloadPart(StoredPart part, QString destination, ProgressCallback onProgress) {
    return doDownloadPart(impl_, std::move(part), std::move(destination), std::move(onProgress));
}
QCoro::Task<QByteArray> BotStorageBackend::readRange(StoredPart, std::int64_t, std::int64_t) {
    return unsupported<QByteArray>(QStringLiteral("The Bot API has no range downloads."));
}
QCoro::Task<> BotStorageBackend::deleteMessages(QList<std::int64_t> messageIds) {
    return doDeleteMessages(impl_, std::move(messageIds));
}
QCoro::Task<ForwardedScan> BotStorageBackend::scanForwarded(std::int64_t afterMessageId, QSet<QString> knownStamps,
                                                            ScanMemory memory) {
    // The caller's set is not changed: the scan works on its own copy.
    return doScanForwarded(impl_, afterMessageId, std::move(knownStamps), std::move(memory));
}
QCoro::Task<> BotStorageBackend::acknowledgeScan(std::int64_t token) { return doAcknowledge(impl_, token); }
QCoro::Task<> BotStorageBackend::forwardToChat(QList<std::int64_t>, QString) {
    return unsupportedVoid(QStringLiteral("Bots cannot send to your chats"));
}
QCoro::Task<QList<ChatTarget>> BotStorageBackend::recentChats() { return noChats(); }
QCoro::Task<> BotStorageBackend::close() { return closeNow(impl_); }

} // namespace kelpbox
