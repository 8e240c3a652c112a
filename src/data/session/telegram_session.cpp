/*
 * Converts the saved connection and the application credentials to and from JSON objects, and
 * turns typed credential text into a checked record. Each toJson writes the keys that the matching
 * fromJson reads, so a key has to be renamed on both sides together. Range and format are checked
 * in tryParse alone; fromJson checks only presence and type.
 */
#include "data/session/telegram_session.h"

#include <QRegularExpression>

namespace kelpbox {

QString telegramSessionKindName(TelegramSessionKind kind) {
    return kind == TelegramSessionKind::account ? QStringLiteral("account") : QStringLiteral("bot");
}

Json TelegramSession::toJson() const {
    Json j = Json::object();
    j["kind"] = toStd(telegramSessionKindName(kind));
    j["botToken"] = toStd(botToken);
    j["botUsername"] = toStd(botUsername);
    j["chatId"] = chatId;
    j["chatTitle"] = toStd(chatTitle);
    jsonPutOpt(j, "channelAccessHash", channelAccessHash);
    jsonPutOpt(j, "accountName", accountName);
    return j;
}

TelegramSession TelegramSession::fromJson(const Json& json) {
    jsonAsObject(json, "session");
    TelegramSession s;
    auto kind = json.find("kind");
    // A missing kind, one that is not text and text other than "account" all give bot. The
    // is_string test has to come first, because get_ref throws on another type.
    s.kind = kind != json.end() && kind->is_string() && kind->get_ref<const std::string&>() == "account"
                 ? TelegramSessionKind::account
                 : TelegramSessionKind::bot;
    s.botToken = jsonOptString(json, "botToken").value_or(QString());
    s.botUsername = jsonOptString(json, "botUsername").value_or(QString());
    s.chatId = jsonInt(json, "chatId");
    s.chatTitle = jsonString(json, "chatTitle");
    s.channelAccessHash = jsonOptInt(json, "channelAccessHash");
    s.accountName = jsonOptString(json, "accountName");
    return s;
}

Json TelegramAppCredentials::toJson() const {
    Json j = Json::object();
    j["apiId"] = apiId;
    j["apiHash"] = toStd(apiHash);
    return j;
}

TelegramAppCredentials TelegramAppCredentials::fromJson(const Json& json) {
    return TelegramAppCredentials{jsonInt(json, "apiId"), jsonString(json, "apiHash")};
}

std::optional<TelegramAppCredentials> TelegramAppCredentials::tryParse(const QString& idText,
                                                                       const QString& hashText) {
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression hash(QStringLiteral("^[0-9a-f]{32}$"));
    const QString id = idText.trimmed();
    const QString lowered = hashText.trimmed().toLower();
    if (!number.match(id).hasMatch())
        return std::nullopt;
    // The pattern sets no length limit, so a very long run of digits gets this far and toLongLong
    // reports the overflow through ok. "+42" gives 42, while "0" and "-5" match the pattern and
    // stop at the range test.
    bool ok = false;
    const qlonglong apiId = id.toLongLong(&ok);
    if (!ok || apiId <= 0)
        return std::nullopt;
    if (!hash.match(lowered).hasMatch())
        return std::nullopt;
    return TelegramAppCredentials{apiId, lowered};
}

} // namespace kelpbox
