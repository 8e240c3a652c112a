#pragma once

// The one saved connection a drive is reached through, and the user's own
// Telegram application credentials. Both carry secrets (the bot token, the
// api_hash) and live only in the protected key storage.

#include "base/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace kelpbox {

enum class TelegramSessionKind { bot, account };

// "bot" or "account", as stored.
QString telegramSessionKindName(TelegramSessionKind kind);

struct TelegramSession {
    TelegramSessionKind kind = TelegramSessionKind::bot;
    QString botToken;    // trimmed; empty for an account
    QString botUsername; // without "@"; empty for an account or a bot without one
    std::int64_t chatId = 0;
    QString chatTitle;
    std::optional<std::int64_t> channelAccessHash; // account sessions only
    std::optional<QString> accountName;            // account sessions only, never empty

    // {"kind","botToken","botUsername","chatId","chatTitle",["channelAccessHash"],["accountName"]}
    Json toJson() const;
    // Tolerant where a default makes sense ("kind", the bot texts), strict
    // elsewhere: TypeError for a missing or mistyped "chatId" or "chatTitle"
    // and for a mistyped optional value.
    static TelegramSession fromJson(const Json& json);

    bool operator==(const TelegramSession&) const = default;
};

struct TelegramAppCredentials {
    std::int64_t apiId = 0; // above 0
    QString apiHash;        // 32 lower-case hexadecimal digits

    // {"apiId","apiHash"}
    Json toJson() const;
    // TypeError unless "apiId" is an integer and "apiHash" text.
    static TelegramAppCredentials fromJson(const Json& json);
    // The only way typed input becomes credentials: trims both, accepts an
    // upper-case hash and keeps it lower-cased; none for anything invalid.
    static std::optional<TelegramAppCredentials> tryParse(const QString& idText, const QString& hashText);

    bool operator==(const TelegramAppCredentials&) const = default;
};

} // namespace kelpbox
