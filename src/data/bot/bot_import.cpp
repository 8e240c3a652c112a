// Import of media posted in the storage chat or sent to the bot privately.
#include "data/bot/bot_storage_backend_p.h"

#include "models/telegram_exceptions.h"

#include <QDebug>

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
const QString kGivenUpText = QStringLiteral("This couldn't be added to Kelpbox: ");
const QString kGoneReason = QStringLiteral("It was deleted before it could be copied.");
const QString kUnreadName = QStringLiteral("A message sent to the bot");

constexpr int kBatchSize = 100;
// Scans that may fail on one item before it is given up.
constexpr int kScansPerFailingUpdate = 3;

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

// An item sent to the bot privately, as read before it is copied.
struct Seen {
    SkippedImport item;
    std::int64_t chat = 0;
    std::int64_t message = 0;
    std::optional<QString> source;
};

// `seen` is the item once it has been read: what a failure after that gives up.
QCoro::Task<std::optional<ForwardedMedia>> handle(ImplPtr impl, Json update, QSet<QString>* stamps,
                                                  const ScanMemory* memory, ForwardedScan* result,
                                                  std::optional<Seen>* seen) {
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
    // Imported from this very message before, and its acknowledgement lost:
    // nothing to tell the owner.
    if (memory->origins.contains(itemKey(user, id)))
        co_return std::nullopt;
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
    *seen = Seen{skippedItem(user, *media), user, id, media->source};
    // The copy is the one the answer names; one whose answer is lost stays
    // in the chat, as nothing shows it to be Kelpbox's.
    bool gone = false;
    try {
        media->messageId = co_await impl->api->copyMessage(impl->chatId, user, id);
    } catch (const TelegramApiException& e) {
        if (e.kind() != FailureKind::notFound)
            throw;
        gone = true;
    }
    if (gone) {
        // The owner deleted the item before it was copied: there is nothing
        // left to import, and the same file sent again is new.
        if (media->source)
            stamps->remove(*media->source);
        SkippedImport given = (*seen)->item;
        given.reason = kGoneReason;
        result->skipped.append(given);
        co_return std::nullopt;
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

// Whether a failure may be the item's own. Out of reach, asked to wait, a
// passing fault of the service, or a refusal of the chat or the bot (rights
// taken, the bot removed, its token revoked) says nothing of the item: every
// item waits, and the failure shows, as long as that lasts.
bool itemsOwn(const std::exception_ptr& failure) {
    switch (failureKind(failure)) {
    case FailureKind::offline:
    case FailureKind::replyLost:
    case FailureKind::rateLimited:
    case FailureKind::serverTrouble:
    case FailureKind::noAccess:
    case FailureKind::sessionEnded:
        return false;
    default:
        return true;
    }
}

} // namespace

QCoro::Task<ForwardedScan> scan(ImplPtr impl, std::int64_t highest, QSet<QString> stamps, ScanMemory memory) {
    // One batch from the first update not yet acknowledged; the caller
    // acknowledges it once what it found is saved, so a process that dies
    // in between reads the same updates again.
    ForwardedScan result;
    result.failing = memory.failing;
    const std::int64_t after = highest;
    std::optional<std::int64_t> offset;
    std::exception_ptr failure;
    qsizetype read = 0;
    try {
        const QList<Json> updates = co_await impl->api->getUpdates(std::nullopt, kBatchSize, 0);
        read = updates.size();
        for (const Json& update : updates) {
            const std::int64_t updateId = jsonInt(update, "update_id");
            std::optional<ForwardedMedia> media;
            std::optional<Seen> seen;
            std::exception_ptr failed;
            try {
                media = co_await handle(impl, update, &stamps, &memory, &result, &seen);
            } catch (const RetryLater&) {
                throw;
            } catch (...) {
                failed = std::current_exception();
            }
            std::optional<Seen> toldGivenUp;
            if (failed) {
                if (!itemsOwn(failed))
                    std::rethrow_exception(failed);
                // Counted with the drive's state, so that a restart does not start the count again.
                if (!result.failing || result.failing->update != updateId)
                    result.failing = FailingImport{updateId, 0};
                if (++result.failing->scans < kScansPerFailingUpdate)
                    std::rethrow_exception(failed);
                qInfo().noquote() << "an item that failed" << kScansPerFailingUpdate
                                  << "scans is given up:" << errorText(failed);
                SkippedImport given =
                    seen ? seen->item : SkippedImport{QStringLiteral("update:%1").arg(updateId), kUnreadName, 0, {}};
                given.reason = failureText(failed);
                result.skipped.append(given);
                if (seen && seen->source)
                    stamps.remove(*seen->source); // the same file sent again is new
                if (seen) {
                    toldGivenUp = seen;
                    toldGivenUp->item = given;
                }
            }
            // Passed or given up: the count starts again with the next item that fails.
            if (result.failing && result.failing->update == updateId)
                result.failing.reset();
            offset = updateId + 1;
            if (toldGivenUp)
                co_await tell(impl, toldGivenUp->chat, toldGivenUp->message,
                              kGivenUpText + toldGivenUp->item.reason.value_or(QString()));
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
    // have been copied already, and so is the count of an item's failures;
    // a refusal or a wait goes with them, to be shown and kept. Out of reach,
    // what was found is simply kept.
    if (failure && !offset && result.failing == memory.failing)
        std::rethrow_exception(failure);
    result.cutShort = failure != nullptr;
    const FailureKind kind = failure ? failureKind(failure) : FailureKind::other;
    if (kind != FailureKind::offline && kind != FailureKind::replyLost)
        result.failure = failure;
    result.acknowledge = offset;
    result.lastMessageId = result.media.isEmpty() ? after : highest;
    co_return result;
}

QCoro::Task<> acknowledge(ImplPtr impl, std::int64_t offset) {
    // The update this returns is not handled: it waits for the next scan.
    co_await impl->api->getUpdates(offset, 1, 0);
}

} // namespace kelpbox::botbackend
