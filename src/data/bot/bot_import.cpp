// Import of media posted in the storage chat or sent to the bot privately.
#include "data/bot/bot_storage_backend_p.h"

#include "models/telegram_exceptions.h"

namespace kelpbox::botbackend {

namespace {

const QString kTooBigText = QStringLiteral(
    "This file is over 20 MB, the most a bot can store. Upload it from the Kelpbox app instead, or sign in "
    "with your Telegram account (no size limit).");
const QString kHelpText = QStringLiteral(
    "Send or forward photos, videos, music or files here and they appear in Kelpbox, in the \"From Telegram\" "
    "folder.");
const QString kKnownText = QStringLiteral("Already in Kelpbox.");
const QString kStrangerText =
    QStringLiteral("This bot keeps someone's private Kelpbox files. It doesn't accept files from you.");

constexpr int kBatchSize = 100;

// The owners could not be read now: stop the scan quietly and read the update again next time.
class RetryLater : public Exception {
public:
    RetryLater() : Exception(QStringLiteral("The chat's administrators could not be read")) {}
};

// Returns copies: g++ 12 moves from a co_return operand even when it is a member.
QCoro::Task<QSet<std::int64_t>> ownerIds(ImplPtr impl) {
    if (!impl->owners && impl->chatId > 0)
        impl->owners = QSet<std::int64_t>{impl->chatId};
    if (impl->owners) {
        QSet<std::int64_t> owners = *impl->owners;
        co_return owners;
    }
    std::optional<QSet<std::int64_t>> admins;
    try {
        admins = co_await impl->api->getChatAdministratorIds(impl->chatId);
    } catch (const TelegramApiException&) {
        throw RetryLater();
    }
    impl->owners = *admins;
    co_return *admins;
}

QCoro::Task<> tell(ImplPtr impl, std::int64_t chat, std::optional<std::int64_t> replyTo, QString text) {
    try {
        co_await impl->api->sendMessage(chat, text, replyTo);
    } catch (const TelegramApiException&) {
        // A reply that cannot be sent changes nothing about the import.
    }
}

// "chat:message": an item as it was sent, in skipped imports and as the origin of its copy.
QString itemKey(std::int64_t chat, std::int64_t messageId) {
    return QString::number(chat) + QLatin1Char(':') + QString::number(messageId);
}

SkippedImport skippedItem(std::int64_t chat, const ForwardedMedia& media) {
    return SkippedImport{itemKey(chat, media.messageId), media.name, media.part.size, media.date};
}

bool isGroupType(const QString& type) {
    return type == QLatin1String("group") || type == QLatin1String("supergroup");
}

// In a group storage chat only its owners and administrators add files.
QCoro::Task<bool> postedByOwner(ImplPtr impl, Json message) {
    if (const Json* senderChat = jsonOptObject(message, "sender_chat"))
        if (jsonInt(*senderChat, "id") == impl->chatId)
            co_return true; // an administrator posting anonymously as the group
    const std::optional<std::int64_t> sender = botapi::senderId(message);
    if (!sender)
        co_return false;
    const QSet<std::int64_t> owners = co_await ownerIds(impl);
    co_return owners.contains(*sender);
}

// How many messages a look for an earlier copy of an item reads: past
// them it keeps its own copy.
constexpr int kEarlierCopyProbes = 32;

// Finds an earlier copy of an item that may be in the chat unrecorded, now
// that the item is copied as `copyId`: the lowest message below it, above
// `after`, that carries the same content. Such a copy comes of an answer
// lost, or of a process that died before saving its copy; that process may
// be another device, whose update this one read again and acknowledged, so
// the dead one never copies the item again. Messages the scan made or saw
// posted in the chat, and those the device accounts for, are no copy and
// are not read; the forwards made to read go.
// Devices that copy one item side by side each let their own copy go for
// the one found, so all of them must find the same one: the lowest, which
// no device lets go. A look that cannot read down to `after` keeps its own
// copy (`unanswered`: a forward to read may have landed without its answer).
// `spares` gets the other copies of the item met on the way.
QCoro::Task<std::optional<std::int64_t>> findEarlierCopy(ImplPtr impl, std::int64_t after, QString source,
                                                         std::int64_t copyId,
                                                         const QSet<std::int64_t>* notCopies,
                                                         const QSet<std::int64_t>* known,
                                                         QList<std::int64_t>* leftovers, bool* unanswered,
                                                         QList<std::int64_t>* spares) {
    std::optional<std::int64_t> lowest;
    int probes = 0;
    for (std::int64_t id = copyId - 1; id > after; --id) {
        if (notCopies->contains(id) || known->contains(id) || leftovers->contains(id))
            continue;
        if (probes++ == kEarlierCopyProbes)
            co_return std::nullopt;
        const auto [copy, stop, refused] = co_await forwardToRead(impl, id);
        if (stop) {
            *unanswered = true;
            co_return std::nullopt;
        }
        if (!copy)
            continue;
        leftovers->append(jsonInt(*copy, "message_id"));
        if (leftByALook(*copy, impl->chatId, id))
            leftovers->append(id);
        if (copiesAnotherMessage(*copy, impl->chatId, id))
            continue; // a forward, not a copy of the item
        const std::optional<ForwardedMedia> media = botForwardedMedia(*copy, id);
        if (media && media->source == source) {
            if (lowest)
                spares->append(*lowest);
            lowest = id;
        }
    }
    co_return lowest;
}

// The scan's record of what it copies, written before its first copy
// (`write` is empty once it is).
struct Journal {
    ImportJournalWriter write;
    ImportJournal entry;
};

QCoro::Task<std::optional<ForwardedMedia>> handle(ImplPtr impl, Json update, std::int64_t knownUpTo,
                                                  QSet<QString>* stamps, QSet<std::int64_t>* notCopies,
                                                  const QSet<std::int64_t>* known, Journal* journal,
                                                  ForwardedScan* result) {
    const botapi::UpdateMessage read = botapi::readUpdate(update);
    if (!read.message)
        co_return std::nullopt;
    const Json& message = *read.message;
    const Json& chat = jsonObject(message, "chat");
    const std::int64_t chatId = jsonInt(chat, "id");
    const QString chatType = jsonOptString(chat, "type").value_or(QString());
    const std::int64_t id = jsonInt(message, "message_id");

    if (chatId == impl->chatId) {
        if (isGroupType(chatType) && !(co_await postedByOwner(impl, message)))
            co_return std::nullopt;
        std::optional<ForwardedMedia> media = botForwardedMedia(message, id);
        if (!media || media->part.size <= kBotImportLimit)
            co_return media; // stays where it is
        result->skipped.append(skippedItem(impl->chatId, *media));
        co_await tell(impl, impl->chatId, id, kTooBigText);
        co_return std::nullopt;
    }

    if (read.isChannelPost || chatType != QLatin1String("private"))
        co_return std::nullopt;
    const std::int64_t user = chatId;
    const QSet<std::int64_t> owners = co_await ownerIds(impl);
    if (!owners.contains(user)) {
        co_await tell(impl, user, id, kStrangerText);
        co_return std::nullopt;
    }
    std::optional<ForwardedMedia> media = botForwardedMedia(message, id);
    if (!media) {
        const bool command = botapi::messageText(message).startsWith(QLatin1Char('/'));
        co_await tell(impl, user, command ? std::nullopt : std::optional<std::int64_t>(id), kHelpText);
        co_return std::nullopt;
    }
    if (media->part.size > kBotImportLimit) {
        result->skipped.append(skippedItem(user, *media));
        co_await tell(impl, user, id, kTooBigText);
        co_return std::nullopt;
    }
    if (media->source) {
        if (stamps->contains(*media->source)) {
            co_await tell(impl, user, id, kKnownText);
            co_return std::nullopt;
        }
        stamps->insert(*media->source);
    }
    if (const ImportJournalWriter write = std::exchange(journal->write, {}))
        co_await write(journal->entry);
    const std::int64_t copyId = co_await impl->api->copyMessage(impl->chatId, user, id);
    notCopies->insert(copyId);
    media->messageId = copyId;
    if (media->source) {
        bool unanswered = false;
        QList<std::int64_t> spares;
        const std::optional<std::int64_t> earlier = co_await findEarlierCopy(
            impl, knownUpTo, *media->source, copyId, notCopies, known, &result->leftovers, &unanswered, &spares);
        if (earlier) {
            result->leftovers.append(copyId);
            media->messageId = *earlier;
            for (std::int64_t spare : spares)
                result->spareCopies.append({itemKey(user, id), spare});
        }
        if (unanswered && !result->strayForwardsAbove)
            result->strayForwardsAbove = copyId;
    }
    try {
        co_await impl->api->react(user, id);
    } catch (const TelegramApiException&) {
        // The thumbs-up is a courtesy; the copy is what counts.
    }
    media->origin = itemKey(user, id);
    media->part.messageId = media->messageId;
    if (media->thumb)
        media->thumb->messageId = media->messageId;
    co_return media;
}

} // namespace

QCoro::Task<ForwardedScan> scan(ImplPtr impl, std::int64_t highest, QSet<QString> stamps, QSet<std::int64_t> known,
                                ImportJournalWriter write) {
    // One batch from the first update not yet acknowledged; the caller
    // acknowledges it once what it found is saved, so a process that dies
    // in between reads the same updates again.
    ForwardedScan result;
    const std::int64_t after = highest;
    std::optional<std::int64_t> offset;
    std::exception_ptr failure;
    qsizetype read = 0;
    try {
        const QList<Json> updates = co_await impl->api->getUpdates(std::nullopt, kBatchSize, 0);
        read = updates.size();
        // No copy of an item: the copies this scan made, and what the batch
        // shows posted in the chat itself (the owner may post a photo that
        // they also send to the bot).
        QSet<std::int64_t> notCopies;
        // Every item of the batch sent privately may be copied.
        Journal journal{std::move(write), ImportJournal{highest, {}}};
        for (const Json& update : updates) {
            const botapi::UpdateMessage posted = botapi::readUpdate(update);
            if (!posted.message)
                continue;
            const std::int64_t chat = jsonInt(jsonObject(*posted.message, "chat"), "id");
            const std::int64_t id = jsonInt(*posted.message, "message_id");
            if (chat == impl->chatId)
                notCopies.insert(id);
            else if (const auto source = mediaSource(*posted.message, id))
                journal.entry.items.append({itemKey(chat, id), *source});
        }
        for (const Json& update : updates) {
            const std::int64_t updateId = jsonInt(update, "update_id");
            std::optional<ForwardedMedia> media =
                co_await handle(impl, update, highest, &stamps, &notCopies, &known, &journal, &result);
            offset = updateId + 1;
            if (media) {
                highest = std::max(highest, media->messageId);
                result.media.append(std::move(*media));
            }
        }
        result.more = read == kBatchSize;
    } catch (const RetryLater&) {
        // Stop reading; what was handled so far is kept and the rest waits.
    } catch (...) {
        failure = std::current_exception();
    }
    // The update whose handling failed is not acknowledged: the next scan
    // reads it again. Those handled before it are kept, as their media may
    // have been copied already.
    if (failure && !offset)
        std::rethrow_exception(failure);
    result.cutShort = failure != nullptr;
    result.acknowledge = offset;
    result.lastMessageId = result.media.isEmpty() ? after : highest;
    co_return result;
}

QCoro::Task<> acknowledge(ImplPtr impl, std::int64_t offset) {
    // The update this returns is not handled: it waits for the next scan.
    co_await impl->api->getUpdates(offset, 1, 0);
}

} // namespace kelpbox::botbackend
