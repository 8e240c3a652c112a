#include "korallo/tg/tg_error.h"

#include "korallo/tg/error_table.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace korallo {

namespace {

struct NumberedPattern {
    const char* prefix;
    const char* suffix;
};

// Tried in this order; the first that fits wins. Both INTERDC_ forms share a
// prefix, so the suffix decides between them.
constexpr NumberedPattern kNumberedPatterns[] = {
    {"EMAIL_UNCONFIRMED_", ""},
    {"FILE_MIGRATE_", ""},
    {"FILE_PART_", "_MISSING"},
    {"FLOOD_TEST_PHONE_WAIT_", ""},
    {"FLOOD_WAIT_", ""},
    {"FLOOD_PREMIUM_WAIT_", ""},
    {"INPUT_FETCH_ERROR_", ""},
    {"INTERDC_", "_CALL_ERROR"},
    {"INTERDC_", "_CALL_RICH_ERROR"},
    {"NETWORK_MIGRATE_", ""},
    {"PASSWORD_TOO_FRESH_", ""},
    {"PHONE_MIGRATE_", ""},
    {"SESSION_TOO_FRESH_", ""},
    {"SLOWMODE_WAIT_", ""},
    {"STATS_MIGRATE_", ""},
    {"TAKEOUT_INIT_DELAY_", ""},
    {"USER_MIGRATE_", ""},
};

constexpr const char* kMigratePrefixes[] = {"USER_MIGRATE_", "PHONE_MIGRATE_", "NETWORK_MIGRATE_",
                                            "FILE_MIGRATE_"};

// Decimal digits only; a number too large for 64 bits counts as no number.
std::optional<std::int64_t> parseDecimal(QStringView text) {
    if (text.isEmpty())
        return std::nullopt;
    std::int64_t result = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (result > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::nullopt;
        result = result * 10 + digit;
    }
    return result;
}

QString textForm(int code, const QString& message, const std::optional<QString>& description) {
    return QStringLiteral("[") + message + QStringLiteral("] ") + description.value_or(message) +
           QStringLiteral(" (code ") + QString::number(code) + QStringLiteral(")");
}

} // namespace

TgError::TgError(int code, const QString& message, std::optional<QString> description,
                 std::optional<std::int64_t> value)
    : Exception(message), code_(code), description_(std::move(description)), value_(value) {
    setText(textForm(code_, message, description_));
}

bool TgError::matches(QStringView text) const { return message().contains(text); }

bool TgError::isFlood() const {
    return message().startsWith(QLatin1String("FLOOD_WAIT_")) ||
           message().startsWith(QLatin1String("FLOOD_PREMIUM_WAIT_"));
}

std::optional<std::chrono::seconds> TgError::waitDuration() const {
    if (!isFlood() || !value_)
        return std::nullopt;
    return std::chrono::seconds{*value_};
}

bool TgError::isMigrate() const {
    return std::any_of(std::begin(kMigratePrefixes), std::end(kMigratePrefixes),
                       [this](const char* prefix) { return message().startsWith(QLatin1String(prefix)); });
}

std::optional<int> TgError::migrateDc() const {
    if (!isMigrate() || !value_ || *value_ > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value_);
}

BadMsgError::BadMsgError(int code, std::int64_t msgId)
    : Exception(QStringLiteral("bad msg notification: code=") + QString::number(code) +
                QStringLiteral(" msg_id=") + QString::number(msgId) + QStringLiteral(" (") + describe(code) +
                QStringLiteral(")")),
      code_(code), msgId_(msgId) {}

QString BadMsgError::describe(int code) {
    switch (code) {
    case 16: return QStringLiteral("msg_id too low");
    case 17: return QStringLiteral("msg_id too high");
    case 18: return QStringLiteral("incorrect two lower order msg_id bits");
    case 19: return QStringLiteral("container msg_id is the same as a previous message");
    case 20: return QStringLiteral("message too old");
    case 32: return QStringLiteral("msg_seqno too low");
    case 33: return QStringLiteral("msg_seqno too high");
    case 34: return QStringLiteral("an even msg_seqno expected, but odd received");
    case 35: return QStringLiteral("odd msg_seqno expected, but even received");
    case 48: return QStringLiteral("incorrect server salt");
    case 64: return QStringLiteral("invalid container");
    default: return QStringLiteral("unknown bad msg code");
    }
}

ExpandedError expandError(const QString& message) {
    for (const auto& pattern : kNumberedPatterns) {
        const QLatin1String prefix(pattern.prefix);
        const QLatin1String suffix(pattern.suffix);
        if (message.size() < prefix.size() + suffix.size() || !message.startsWith(prefix) ||
            !message.endsWith(suffix))
            continue;
        const QStringView middle =
            QStringView(message).mid(prefix.size(), message.size() - prefix.size() - suffix.size());
        if (auto number = parseDecimal(middle))
            return {QString(prefix) + QLatin1Char('X') + QString(suffix), number};
    }
    return {message, std::nullopt};
}

std::optional<QString> errorDescription(QStringView expandedName) {
    const QByteArray key = expandedName.toUtf8();
    const auto* begin = detail::kErrorTable;
    const auto* end = detail::kErrorTable + detail::kErrorTableSize;
    const auto* it = std::lower_bound(begin, end, key, [](const detail::ErrorTableEntry& entry, const QByteArray& k) {
        return std::strcmp(entry.name, k.constData()) < 0;
    });
    if (it == end || key != it->name || !it->description)
        return std::nullopt;
    return QString::fromUtf8(it->description);
}

TgError rpcErrorFromCode(int code, const QString& message) {
    const ExpandedError expanded = expandError(message);
    return TgError(code, message, errorDescription(expanded.name), expanded.value);
}

} // namespace korallo
