#pragma once

// Reading the Bot API's replies, updates and messages. Everything here is
// outside input and free of I/O, so it is fuzzed on its own.

#include "base/errors.h"
#include "base/json.h"
#include "data/repository/storage_backend.h"
#include "models/storage_records.h"
#include "models/telegram_exceptions.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace kelpbox {

// The largest item the bot can fetch, and so import: 20 MiB.
inline constexpr std::int64_t kBotImportLimit = 20'971'520;

struct TelegramBot {
    std::int64_t id = 0;
    QString username; // empty when the bot has none
};

struct TelegramChat {
    std::int64_t id = 0;
    QString title; // never empty
};

struct SentDocument {
    std::int64_t messageId = 0;
    QString fileId;
    std::optional<std::int64_t> editDate; // an edited message's "edit_date"
};

// What getChat tells: the chat and its most recent pinned message, with its document when it holds one.
struct BotChatInfo {
    TelegramChat chat;
    QString type; // "private", "group", "supergroup" or "channel"
    std::optional<QString> pinnedFileId;
    std::optional<std::int64_t> pinnedMessageId;  // of any pinned message
    std::optional<std::int64_t> pinnedEditDate;   // "edit_date" of the pinned message
    std::optional<std::int64_t> pinnedSenderId;   // "from"."id" of the pinned message
    std::optional<QString> pinnedDocumentName;    // its document's "file_name"
    bool pinnedIsForward = false;                 // it has a "forward_origin"

    bool isGroup() const { return type == QLatin1String("group") || type == QLatin1String("supergroup"); }
};

// Telegram asked to wait before the next request.
class RateLimited : public Exception {
public:
    explicit RateLimited(std::chrono::seconds retryAfter);
    std::chrono::seconds retryAfter() const { return retryAfter_; }

private:
    std::chrono::seconds retryAfter_;
};

// A basic group that became a supergroup: the refusal carries the chat's new
// id ("parameters"."migrate_to_chat_id").
class ChatMigratedException : public TelegramApiException {
public:
    ChatMigratedException(QString description, std::optional<int> errorCode, std::int64_t newChatId)
        : TelegramApiException(std::move(description), errorCode, std::nullopt, std::nullopt, FailureKind::noAccess),
          newChatId_(newChatId) {}
    std::int64_t newChatId() const { return newChatId_; }

private:
    std::int64_t newChatId_;
};

namespace botapi {

// The "result" of a reply body, or the failure it reports. A body that is not
// a JSON object is "Unexpected response", with the HTTP status as its code
// when the status was not a success.
Json unwrap(const QByteArray& body, std::optional<int> httpStatus = std::nullopt);
// What a refusal of this code and description means: the one place that reads a Bot API answer's words.
FailureKind failureKind(std::optional<int> errorCode, const QString& description);

TelegramChat chatFromJson(const Json& chat);
BotChatInfo chatInfoFromJson(const Json& result);
SentDocument sentDocumentFromJson(const Json& message);
// "user"."id" of each administrator that is not a bot.
QSet<std::int64_t> administratorIdsFromJson(const Json& result);
// The update objects of a getUpdates result.
QList<Json> updatesFromJson(const Json& result);

// One update's message: "message" before "channel_post".
struct UpdateMessage {
    std::int64_t updateId = 0;
    const Json* message = nullptr; // none when the update carries neither
    bool isChannelPost = false;
};
UpdateMessage readUpdate(const Json& update);

// "text" of a message, empty when there is none.
QString messageText(const Json& message);
// "from"."id" of a message, none for anonymous posts.
std::optional<std::int64_t> senderId(const Json& message);

} // namespace botapi

// A media message as an importable item, or none when it holds no media or
// is one of the drive's own parts or its index.
std::optional<ForwardedMedia> botForwardedMedia(const Json& message, std::int64_t messageId);

} // namespace kelpbox
