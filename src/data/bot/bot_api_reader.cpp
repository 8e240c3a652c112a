/*
 * Turns Bot API replies and messages into the program's own records. unwrap comes first: it takes
 * the result out of a reply body or throws, with failureKind sorting the refusal by its code and
 * wording. The FromJson functions then read that result, and for updates readUpdate picks out the
 * single message. botForwardedMedia makes an importable item of such a message's photo or file. No
 * state is kept between calls.
 */
#include "data/bot/bot_api_reader.h"

#include "models/telegram_exceptions.h"

namespace kelpbox {

RateLimited::RateLimited(std::chrono::seconds retryAfter)
    : Exception(QStringLiteral("Rate limited for %1 s").arg(retryAfter.count()), FailureKind::rateLimited),
      retryAfter_(retryAfter) {}

namespace botapi {

namespace {

const QString kUnexpected = QStringLiteral("Unexpected response");

// The latest date a message may carry: the end of year 9999, so every stamp
// stays a four-digit year and no time arithmetic can overflow.
constexpr std::int64_t kLastDate = 253'402'300'799;

// A message without a date counts as second 0, the start of 1970. Negative values and those past
// kLastDate throw before a DateTime is made of them.
DateTime messageDate(const Json& message) {
    const std::int64_t seconds = jsonOptInt(message, "date").value_or(0);
    if (seconds < 0 || seconds > kLastDate)
        throw RangeError(QStringLiteral("Message date out of range: %1").arg(seconds));
    return DateTime{std::chrono::seconds{seconds}};
}

std::int64_t width(const Json& photoSize) { return jsonOptInt(photoSize, "width").value_or(0); }

// A stored part from a Bot API file object.
StoredPart part(const Json& file, std::int64_t messageId, bool isPhoto = false) {
    StoredPart p;
    p.messageId = messageId;
    // A file object without a size gives 0, so 0 can mean unknown as well as empty.
    p.size = jsonOptInt(file, "file_size").value_or(0);
    p.fileId = jsonString(file, "file_id");
    p.isPhoto = isPhoto;
    return p;
}

// Uses file_unique_id because, unlike file_id, it stays the same over time and between bots. An id
// of "AQAD" gives "u:AQAD"; without one there is no stamp.
std::optional<QString> stampOf(const Json& file) {
    if (auto unique = jsonOptString(file, "file_unique_id"))
        return QStringLiteral("u:") + *unique;
    return std::nullopt;
}

// key is the message field that holds the file object, and label begins the name of a file that
// came without one.
struct MediaKind {
    const char* key;
    const char* label;
};

// The order matters, as the first field found wins. Telegram also fills "document" for an
// animation, so "document" has to come after "animation" or a GIF would be taken for a plain file.
constexpr MediaKind kMediaKinds[] = {
    {"animation", "GIF"}, {"video", "Video"}, {"video_note", "Video message"},
    {"voice", "Voice"},   {"audio", "Audio"}, {"document", "File"},
};

} // namespace

// Decides by the code alone where it can. The wording is read just for 400, which Telegram uses
// for very different refusals. An absent code compares unequal to each number and is not >= 500,
// so it ends as refused.
FailureKind failureKind(std::optional<int> errorCode, const QString& description) {
    if (errorCode == 429)
        return FailureKind::rateLimited;
    if (errorCode >= 500)
        return FailureKind::serverTrouble;
    // The token is no bot's, or no longer: what it signed in to has ended.
    if (errorCode == 401 || errorCode == 404)
        return FailureKind::sessionEnded;
    // "Forbidden: bot was kicked from the channel chat", "bot is not a
    // member of the supergroup chat" and the like: the bot is out of the chat.
    if (errorCode == 403)
        return FailureKind::noAccess;
    if (errorCode != 400)
        return FailureKind::refused;
    QStringView what(description);
    // The prefix is 13 characters long. "Bad Request: message to delete not found" is cut to
    // "message to delete not found", which the patterns below sort as notFound; a description
    // without the prefix is matched as it is.
    if (what.startsWith(u"Bad Request: "))
        what = what.mid(13);
    // The bot's rights in the chat were taken, or the chat is out of its reach.
    if (what.startsWith(u"need administrator rights") || what.startsWith(u"not enough rights") ||
        what.startsWith(u"have no rights") || what == u"chat not found" || what.startsWith(u"bot is not a member") ||
        what.startsWith(u"bot was kicked") || what == u"CHAT_ADMIN_REQUIRED" || what == u"CHAT_WRITE_FORBIDDEN" ||
        what == u"CHAT_RESTRICTED" || what == u"CHANNEL_PRIVATE")
        return FailureKind::noAccess;
    // The Bad Request answers for a message the chat no longer has:
    // "message to delete not found", "message to copy not found" and the like.
    if ((what.startsWith(u"message to ") && what.endsWith(u" not found")) || what == u"message not found" ||
        what == u"MESSAGE_ID_INVALID")
        return FailureKind::notFound;
    if (what.startsWith(u"message is not modified"))
        return FailureKind::notModified;
    return FailureKind::refused;
}

Json unwrap(const QByteArray& body, std::optional<int> httpStatus) {
    // Holds the HTTP status when it is outside 200 to 299. An HTML page sent with 502 thus throws
    // with code 502, and the same page sent with 200 throws without a code.
    const std::optional<int> failedStatus =
        httpStatus && (*httpStatus < 200 || *httpStatus > 299) ? httpStatus : std::nullopt;
    Json reply;
    try {
        reply = jsonParse(body);
    } catch (const FormatError&) {
        // An HTML error page of a proxy, or a cut body: not a reply of the Bot API.
        throw TelegramApiException(kUnexpected, failedStatus);
    }
    if (!reply.is_object())
        throw TelegramApiException(kUnexpected, failedStatus);
    auto ok = reply.find("ok");
    // Just a boolean true counts as success; a missing "ok" or the string "true" is handled as a
    // refusal. A success without "result" gives a null Json, which callers must expect.
    if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
        auto result = reply.find("result");
        return result == reply.end() ? Json() : std::move(*result);
    }
    const std::optional<std::int64_t> code = jsonOptInt(reply, "error_code");
    std::optional<std::int64_t> retryAfter;
    std::optional<std::int64_t> migratedTo;
    if (const Json* parameters = jsonOptObject(reply, "parameters")) {
        retryAfter = jsonOptInt(*parameters, "retry_after");
        migratedTo = jsonOptInt(*parameters, "migrate_to_chat_id");
    }
    // A negative wait is raised to 0. A 429 that names no wait goes on to the general exception,
    // where failureKind still calls it rateLimited.
    if (code == 429 && retryAfter)
        throw RateLimited(std::chrono::seconds{std::max<std::int64_t>(0, *retryAfter)});
    const std::optional<QString> description = jsonOptString(reply, "description");
    std::optional<int> errorCode;
    // Clamped first, so that a code beyond the range of int can't wrap round into one that
    // failureKind knows.
    if (code)
        errorCode = int(std::clamp<std::int64_t>(*code, INT32_MIN, INT32_MAX));
    const QString text = description.value_or(QStringLiteral("Unknown error"));
    if (migratedTo)
        throw ChatMigratedException(text, errorCode, *migratedTo);
    throw TelegramApiException(text, errorCode, std::nullopt, std::nullopt, failureKind(errorCode, text));
}

// Private chats have no title, so one is joined from the names: "Ann" and "Lee" give "Ann Lee",
// and "Ann" alone gives "Ann". An empty outcome, also from an empty "title", becomes "Telegram
// chat", which keeps the title non-empty.
TelegramChat chatFromJson(const Json& chat) {
    TelegramChat result;
    std::optional<QString> title = jsonOptString(chat, "title");
    if (!title) {
        QStringList names;
        for (const char* key : {"first_name", "last_name"})
            if (auto name = jsonOptString(chat, key))
                names << *name;
        title = names.join(QLatin1Char(' ')).trimmed();
    }
    result.id = jsonInt(chat, "id");
    result.title = title->isEmpty() ? QStringLiteral("Telegram chat") : *title;
    return result;
}

BotChatInfo chatInfoFromJson(const Json& result) {
    BotChatInfo info;
    info.chat = chatFromJson(jsonAsObject(result, "result"));
    info.type = jsonOptString(result, "type").value_or(QString());
    const Json* pinned = jsonOptObject(result, "pinned_message");
    // Without a pinned message the optional fields stay unset, which tells this case from a pinned
    // message that has no document.
    if (!pinned)
        return info;
    info.pinnedMessageId = jsonInt(*pinned, "message_id");
    info.pinnedEditDate = jsonOptInt(*pinned, "edit_date");
    info.pinnedSenderId = senderId(*pinned);
    info.pinnedIsForward = pinned->contains("forward_origin");
    if (const Json* document = jsonOptObject(*pinned, "document")) {
        info.pinnedFileId = jsonString(*document, "file_id");
        info.pinnedDocumentName = jsonOptString(*document, "file_name");
    }
    return info;
}

SentDocument sentDocumentFromJson(const Json& message) {
    const Json& document = jsonObject(message, "document");
    SentDocument sent;
    sent.messageId = jsonInt(message, "message_id");
    sent.fileId = jsonString(document, "file_id");
    jsonOptInt(document, "file_size"); // checked for its type, not kept
    sent.editDate = jsonOptInt(message, "edit_date");
    return sent;
}

// A user without "is_bot" is counted as a person. An id listed twice appears once in the set.
QSet<std::int64_t> administratorIdsFromJson(const Json& result) {
    if (!result.is_array())
        throw TypeError(QStringLiteral("getChatAdministrators: the result is not a list"));
    QSet<std::int64_t> ids;
    for (const Json& member : result) {
        const Json& user = jsonObject(jsonAsObject(member, "member"), "user");
        if (!jsonOptBool(user, "is_bot").value_or(false))
            ids.insert(jsonInt(user, "id"));
    }
    return ids;
}

QList<Json> updatesFromJson(const Json& result) {
    if (!result.is_array())
        throw TypeError(QStringLiteral("getUpdates: the result is not a list"));
    QList<Json> updates;
    updates.reserve(qsizetype(result.size()));
    for (const Json& update : result)
        updates.append(jsonAsObject(update, "update"));
    return updates;
}

// message points into the update passed in, so that Json must outlive the returned value and stay
// unchanged. An update of another sort still gives its updateId with a null message, so the caller
// can count it as seen.
UpdateMessage readUpdate(const Json& update) {
    UpdateMessage u;
    u.updateId = jsonInt(update, "update_id");
    if (const Json* message = jsonOptObject(update, "message")) {
        u.message = message;
    } else if (const Json* post = jsonOptObject(update, "channel_post")) {
        u.message = post;
        u.isChannelPost = true;
    }
    return u;
}

QString messageText(const Json& message) { return jsonOptString(message, "text").value_or(QString()); }

std::optional<std::int64_t> senderId(const Json& message) {
    if (const Json* from = jsonOptObject(message, "from"))
        return jsonInt(*from, "id");
    return std::nullopt;
}

} // namespace botapi

std::optional<ForwardedMedia> botForwardedMedia(const Json& message, std::int64_t messageId) {
    const QString caption = jsonOptString(message, "caption").value_or(QString());
    if (caption.startsWith(QLatin1String("kx1;")) || caption.startsWith(QLatin1String("Kelpbox index")))
        return std::nullopt;
    ForwardedMedia media;
    media.messageId = messageId;
    // Read before the media is looked at, so a date out of range throws even for a message that
    // holds no media.
    media.date = botapi::messageDate(message);

    auto photo = message.find("photo");
    if (photo != message.end() && photo->is_array() && !photo->empty()) {
        // Sizes 90, 320, 800 and 1280 wide give 1280 as largest and 320 as preview, the narrowest
        // of at least 320. On equal widths the first one stays. If each size is below 320, preview
        // remains null and the item gets no thumb.
        const Json* largest = nullptr;
        const Json* preview = nullptr;
        for (const Json& size : *photo) {
            jsonAsObject(size, "photo size");
            const std::int64_t w = botapi::width(size);
            if (!largest || w > botapi::width(*largest))
                largest = &size;
            if (w >= 320 && (!preview || w < botapi::width(*preview)))
                preview = &size;
        }
        media.name = QStringLiteral("Photo ") + forwardedStamp(media.date) + QStringLiteral(".jpg");
        media.part = botapi::part(*largest, messageId, true);
        // With a single size of 800 both pointers meet on the same entry, and a thumb would just
        // repeat the photo.
        if (preview && preview != largest)
            media.thumb = botapi::part(*preview, messageId, true);
        media.source = botapi::stampOf(*largest);
        return media;
    }

    for (const auto& kind : botapi::kMediaKinds) {
        const Json* object = jsonOptObject(message, kind.key);
        if (!object)
            continue;
        const QString fileName = jsonOptString(*object, "file_name").value_or(QString()).trimmed();
        // The drive's index is recognised by its file name here, even when its caption is missing.
        if (fileName == QLatin1String(kIndexDocumentName))
            return std::nullopt;
        const QString ext = extensionForMime(jsonOptString(*object, "mime_type").value_or(QString()));
        const QString title = jsonOptString(*object, "title").value_or(QString());
        const QString key = QLatin1String(kind.key);
        // The sender's file name comes first. Audio without one is named from its tags, such as
        // "Performer - Title.mp3", or "Title.mp3" when no performer is given. The rest get the
        // label and the message date.
        if (!fileName.isEmpty()) {
            media.name = fileName;
        } else if (key == QLatin1String("audio") && !title.isEmpty()) {
            const QString performer = jsonOptString(*object, "performer").value_or(QString());
            media.name = (performer.isEmpty() ? QString() : performer + QStringLiteral(" - ")) + title +
                         QLatin1Char('.') + ext;
        } else {
            // Telegram describes a video message without a "mime_type", so its extension can't be
            // derived and is set to mp4.
            const QString shownExt = key == QLatin1String("video_note") ? QStringLiteral("mp4") : ext;
            media.name = QLatin1String(kind.label) + QLatin1Char(' ') + forwardedStamp(media.date) +
                         QLatin1Char('.') + shownExt;
        }
        media.part = botapi::part(*object, messageId);
        if (const Json* thumbnail = jsonOptObject(*object, "thumbnail"))
            media.thumb = botapi::part(*thumbnail, messageId, true);
        media.source = botapi::stampOf(*object);
        return media;
    }
    // Reached by messages without media, such as plain text, and by kinds of media that
    // kMediaKinds doesn't list.
    return std::nullopt;
}

} // namespace kelpbox
