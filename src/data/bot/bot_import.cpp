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

QCoro::Task<std::optional<ForwardedMedia>> handle(ImplPtr impl, Json update, QSet<QString>* stamps,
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

// Whether an update whose handling failed so is given up, so that the ones
// behind it come in. Out of reach, asked to wait, or a passing fault of the
// service says nothing of the update: it is kept as long as that lasts. Any
// other refusal may pass too (rights given back), but only for a few scans.
bool giveUp(BotStorageBackend::Impl& impl, std::int64_t updateId, const std::exception_ptr& failure) {
    switch (failureKind(failure)) {
    case FailureKind::offline:
    case FailureKind::replyLost:
    case FailureKind::rateLimited:
    case FailureKind::serverTrouble:
        return false;
    default:
        break;
    }
    if (!impl.failingUpdate || impl.failingUpdate->first != updateId)
        impl.failingUpdate = std::pair{updateId, 0};
    return ++impl.failingUpdate->second >= kScansPerFailingUpdate;
}

} // namespace

QCoro::Task<ForwardedScan> scan(ImplPtr impl, std::int64_t highest, QSet<QString> stamps) {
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
        for (const Json& update : updates) {
            const std::int64_t updateId = jsonInt(update, "update_id");
            std::optional<ForwardedMedia> media;
            std::exception_ptr failed;
            try {
                media = co_await handle(impl, update, &stamps, &result);
            } catch (const RetryLater&) {
                throw;
            } catch (...) {
                failed = std::current_exception();
            }
            if (failed) {
                if (!giveUp(*impl, updateId, failed))
                    std::rethrow_exception(failed);
                qInfo().noquote() << "an item that failed" << kScansPerFailingUpdate
                                  << "scans is given up:" << errorText(failed);
            }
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
