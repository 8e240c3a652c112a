// The Bot API cannot read a chat's history, but message ids grow by one per
// message: the messages after an id are found by forwarding each one that the
// device does not know into the chat itself, which gives the whole message
// back. Each copy goes again at once.

#include "data/bot/bot_storage_backend_p.h"
#include "models/telegram_exceptions.h"

#include <QDebug>

#include <algorithm>
#include <functional>

namespace kelpbox::botbackend {

namespace {

QString textOf(const Json& message) {
    const std::optional<QString> caption = jsonOptString(message, "caption");
    return caption ? *caption : jsonOptString(message, "text").value_or(QString());
}

const QLatin1String kLookText("Kelpbox is looking for its index.");

// The text a look sends to learn the newest id: one a look that stopped
// early left behind goes with whichever read comes to it next.
bool isLookText(const QString& text) {
    return text == kLookText;
}

bool isDriveText(const QString& text) {
    return text.startsWith(QLatin1String(kPartCaptionTag)) || text.startsWith(QLatin1String(kIndexCaptionTag));
}

// A new message of the chat, higher than every message before it: a forward
// of a message the device knows. None when none of the newest few is left.
QCoro::Task<std::optional<std::int64_t>> newestId(ImplPtr impl, QSet<std::int64_t> known) {
    QList<std::int64_t> candidates(known.begin(), known.end());
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    candidates.resize(std::min<qsizetype>(candidates.size(), 4));
    for (std::int64_t id : candidates) {
        std::optional<Json> copy;
        try {
            copy = co_await impl->api->forwardWithin(impl->chatId, id);
        } catch (const TelegramApiException& e) {
            if (e.errorCode() != 400)
                throw;
            // gone since: the next one
        }
        if (copy)
            co_return jsonInt(*copy, "message_id");
    }
    co_return std::nullopt;
}

} // namespace

// Whether `copy`, the forward of message `id` of channel `chatId`, shows
// that message to be a forward itself of another message of the channel:
// a copy that an earlier look made and could not delete. A forward keeps
// the first origin. A group's origin names no message, so there it cannot
// be told from the original.
std::optional<std::int64_t> forwardedWithin(const Json& copy, std::int64_t chatId, std::int64_t id) {
    const Json* origin = jsonOptObject(copy, "forward_origin");
    if (!origin || jsonOptString(*origin, "type") != QLatin1String("channel"))
        return std::nullopt;
    const Json* chat = jsonOptObject(*origin, "chat");
    if (!chat || jsonOptInt(*chat, "id") != chatId)
        return std::nullopt;
    const std::optional<std::int64_t> from = jsonOptInt(*origin, "message_id");
    if (!from || *from == id)
        return std::nullopt;
    return from;
}

bool copiesAnotherMessage(const Json& copy, std::int64_t chatId, std::int64_t id) {
    return forwardedWithin(copy, chatId, id).has_value();
}

std::optional<QString> mediaSource(const Json& message, std::int64_t id) {
    try {
        if (const auto media = botForwardedMedia(message, id))
            return media->source;
    } catch (const Exception&) {
        // left to the handling of the message itself
    }
    return std::nullopt;
}

bool leftByALook(const Json& copy, std::int64_t chatId, std::int64_t id) {
    const QString text = textOf(copy);
    return isLookText(text) || (isDriveText(text) && copiesAnotherMessage(copy, chatId, id));
}

QCoro::Task<Forwarded> forwardToRead(ImplPtr impl, std::int64_t id) {
    Forwarded out;
    try {
        out.copy = co_await impl->api->forwardWithin(impl->chatId, id);
    } catch (const TelegramApiException& e) {
        out.stop = e.errorCode() != 400;
        if (out.stop)
            out.refused = e.description();
    } catch (const TelegramOfflineException&) {
        out.stop = true;
    }
    co_return out;
}

namespace {

// Whether `copy`, a forward of a message of the chat, shows the drive's
// index as the chat itself or, in a group, the bot `sender` wrote it.
bool isIndexCopy(const Json& copy, std::optional<std::int64_t> sender) {
    const Json* document = jsonOptObject(copy, "document");
    if (!document || jsonOptString(*document, "file_name") != QLatin1String(kIndexDocumentName) ||
        !textOf(copy).startsWith(QLatin1String(kIndexCaptionTag)))
        return false;
    if (!sender)
        return true;
    const Json* origin = jsonOptObject(copy, "forward_origin");
    const Json* user = origin ? jsonOptObject(*origin, "sender_user") : nullptr;
    return user && jsonOptInt(*user, "id") == *sender;
}

} // namespace

QCoro::Task<IndexLook> lookBack(ImplPtr impl, std::optional<std::int64_t> below, QSet<std::int64_t> known,
                                std::optional<std::int64_t> sender) {
    IndexLook look;
    if (!below) {
        // The newest message of the chat: a forward of a known one, or a text.
        below = co_await newestId(impl, known);
        if (!below)
            below =
                co_await impl->api->sendQuietText(impl->chatId, QString(kLookText));
        look.leftovers.append(*below);
    }
    // Every forward the look makes lands above where it began.
    const std::int64_t began = *below;
    int probes = 0;
    std::int64_t id = *below - 1;
    for (; id >= 1; --id) {
        if (known.contains(id))
            continue;
        if (probes == BotStorageBackend::kMaxProbes)
            break;
        ++probes;
        const auto [copy, stop, refused] = co_await forwardToRead(impl, id);
        if (stop) {
            if (probes == 1 && look.leftovers.isEmpty())
                TelegramOfflineException::raise(); // nothing done: the run fails as it is
            look.strayForwardsAbove = began;
            break;
        }
        if (!copy)
            continue;
        look.leftovers.append(jsonInt(*copy, "message_id"));
        if (copiesAnotherMessage(*copy, impl->chatId, id) || isLookText(textOf(*copy))) {
            look.leftovers.append(id);
            continue;
        }
        if (!isIndexCopy(*copy, sender))
            continue;
        const Json& document = *jsonOptObject(*copy, "document");
        look.found = id;
        look.bytes = co_await impl->api->downloadFile(jsonString(document, "file_id"));
        co_return look;
    }
    if (id >= 1)
        look.below = id + 1;
    qInfo().noquote() << "looked back at" << probes << "messages for the index";
    co_return look;
}

QCoro::Task<std::optional<DriveListing>> probe(ImplPtr impl, std::int64_t after, QSet<std::int64_t> known) {
    const std::optional<std::int64_t> bound = co_await newestId(impl, known);
    DriveListing found;
    if (!bound) {
        // No message the device knows is left to forward (it knows none yet,
        // or they are gone): the look cannot start, and goes no further than it was.
        found.upTo = after;
        co_return found;
    }
    found.leftovers.append(*bound);
    int probes = 0;
    for (std::int64_t id = after + 1; id < *bound; ++id) {
        if (known.contains(id))
            continue;
        if (probes == BotStorageBackend::kMaxProbes) {
            found.upTo = id - 1;
            break;
        }
        ++probes;
        const auto [copy, stop, refused] = co_await forwardToRead(impl, id);
        if (refused)
            found.refused = refused;
        if (stop) {
            // What was read so far stands; the rest waits for a later run.
            found.upTo = id - 1;
            break;
        }
        if (!copy)
            continue;
        found.leftovers.append(jsonInt(*copy, "message_id"));
        const QString text = textOf(*copy);
        if (leftByALook(*copy, impl->chatId, id))
            found.leftovers.append(id);
        else if (isDriveText(text))
            found.messages.append(DriveMessage{id, text});
        else if (const auto from = forwardedWithin(*copy, impl->chatId, id))
            found.forwards.append({id, *from});
        else if (const auto source = mediaSource(*copy, id))
            found.media.append({id, *source});
    }
    qInfo().noquote() << "looked at" << probes << "messages after" << after;
    co_return found;
}

} // namespace kelpbox::botbackend
