/*
 * Turns failures reported by the service into exceptions that the client can act on.
 * rpcErrorFromCode swaps the number in an error name for X through expandError, looks that name up
 * with errorDescription, puts the number back into the sentence and builds a TgError. The TgError
 * constructor asks rpcFailureKind for a kind, and the flood and migration methods then answer from
 * that kind and the stored number. BadMsgError stands apart and takes its text from a fixed list
 * of codes.
 */
#include "korallo/tg/tg_error.h"

#include "korallo/tg/error_table.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace korallo {

namespace {

// The number sits between the two parts; an empty suffix means that it runs to the end of the
// name.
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

// USER_, PHONE_ and NETWORK_MIGRATE_ move the whole client; FILE_MIGRATE_
// only a transfer. STATS_MIGRATE_ carries a DC too but is not followed.
constexpr const char* kMigratePrefixes[] = {"USER_MIGRATE_", "PHONE_MIGRATE_", "NETWORK_MIGRATE_"};

// Once the account is signed in, these end its session.
constexpr const char* kSessionEnded[] = {"AUTH_KEY_UNREGISTERED", "AUTH_KEY_INVALID", "USER_DEACTIVATED",
                                         "USER_DEACTIVATED_BAN", "SESSION_REVOKED", "SESSION_EXPIRED"};

// The service's own "try again", besides 5xx answers and INTERDC_X_CALL_ERROR.
constexpr const char* kServerTrouble[] = {"RPC_CALL_FAIL", "RPC_MCGET_FAIL", "WORKER_BUSY_TOO_LONG_RETRY",
                                          "MSG_WAIT_FAILED", "MT_SEND_QUEUE_TOO_LONG", "TIMEOUT"};

// A message or file that the request names and the service no longer has.
constexpr const char* kNotFound[] = {"MESSAGE_ID_INVALID", "MSG_ID_INVALID", "MESSAGE_IDS_EMPTY"};

// Compares whole names, so a name that merely begins like an entry does not count.
template <std::size_t N>
bool named(const QString& name, const char* const (&names)[N]) {
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == QLatin1String(n); });
}

// Decimal digits only; a number too large for 64 bits counts as no number.
std::optional<std::int64_t> parseDecimal(QStringView text) {
    // Without this, a bare "FLOOD_WAIT_" would come out as the number 0.
    if (text.isEmpty())
        return std::nullopt;
    std::int64_t result = 0;
    for (QChar c : text) {
        // Signs and digits of other scripts are refused too, so a result is never negative.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tested before the multiplication because signed overflow is undefined. With
        // 922337203685477580 so far, a 7 still fits and gives the 64-bit maximum, while an 8 is
        // refused.
        if (result > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::nullopt;
        result = result * 10 + digit;
    }
    return result;
}

// For code 420 and "FLOOD_WAIT_30" with no description this gives "[FLOOD_WAIT_30] FLOOD_WAIT_30
// (code 420)".
QString textForm(int code, const QString& message, const std::optional<QString>& description) {
    return QStringLiteral("[") + message + QStringLiteral("] ") + description.value_or(message) +
           QStringLiteral(" (code ") + QString::number(code) + QStringLiteral(")");
}

} // namespace

TgError::TgError(int code, const QString& message, std::optional<QString> description,
                 std::optional<std::int64_t> value)
    : Exception(message, rpcFailureKind(code, message)), code_(code), description_(std::move(description)),
      value_(value) {
    // The base starts out with the bare name. The full text is built from description_, since the
    // parameter has been moved from by now.
    setText(textForm(code_, message, description_));
}

// The first test that fits decides, and the names come before the code: AUTH_KEY_DUPLICATED keeps
// its own kind even with a code of 500. Names arrive with their numbers still in them, hence the
// prefix tests.
kelpbox::FailureKind rpcFailureKind(int code, const QString& name) {
    using kelpbox::FailureKind;
    if (name.startsWith(QLatin1String("FLOOD_WAIT_")) || name.startsWith(QLatin1String("FLOOD_PREMIUM_WAIT_")))
        return FailureKind::rateLimited;
    if (std::any_of(std::begin(kMigratePrefixes), std::end(kMigratePrefixes),
                    [&](const char* prefix) { return name.startsWith(QLatin1String(prefix)); }))
        return FailureKind::migrated;
    if (name.startsWith(QLatin1String("FILE_MIGRATE_")))
        return FailureKind::fileMigrated;
    if (name.startsWith(QLatin1String("FILE_PART_")) && name.endsWith(QLatin1String("_MISSING")))
        return FailureKind::partsMissing;
    static constexpr std::pair<const char*, FailureKind> kExact[] = {
        {"FILE_REFERENCE_EXPIRED", FailureKind::referenceExpired},
        {"AUTH_KEY_DUPLICATED", FailureKind::keyDuplicated},
        {"MESSAGE_NOT_MODIFIED", FailureKind::notModified},
        {"SESSION_PASSWORD_NEEDED", FailureKind::passwordNeeded},
        {"PHONE_CODE_EXPIRED", FailureKind::codeExpired},
        {"RANDOM_ID_DUPLICATE", FailureKind::alreadyDone},
    };
    for (const auto& [exact, kind] : kExact)
        if (name == QLatin1String(exact))
            return kind;
    if (named(name, kSessionEnded))
        return FailureKind::sessionEnded;
    if (named(name, kNotFound))
        return FailureKind::notFound;
    // Both INTERDC_ forms contain "_CALL_", so INTERDC_2_CALL_RICH_ERROR lands here too, whatever
    // its code.
    if (code >= 500 || code == -503 || named(name, kServerTrouble) ||
        (name.startsWith(QLatin1String("INTERDC_")) && name.contains(QLatin1String("_CALL_"))))
        return FailureKind::serverTrouble;
    return FailureKind::refused;
}


bool TgError::isFlood() const { return kind() == kelpbox::FailureKind::rateLimited; }

// The kind comes from the prefix alone, so a flood error can lack a number; it then has no
// duration. FLOOD_WAIT_30 gives 30 seconds.
std::optional<std::chrono::seconds> TgError::waitDuration() const {
    if (!isFlood() || !value_)
        return std::nullopt;
    return std::chrono::seconds{*value_};
}

bool TgError::isMigrate() const {
    return kind() == kelpbox::FailureKind::migrated || kind() == kelpbox::FailureKind::fileMigrated;
}

std::optional<int> TgError::migrateDc() const {
    // The value is 64 bits wide; one beyond int would be cut to a wrong DC, so it counts as none.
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

// "FILE_PART_3_MISSING" has 19 characters, 10 of them prefix and 8 suffix, which leaves "3": the
// result is "FILE_PART_X_MISSING" and 3.
ExpandedError expandError(const QString& message) {
    for (const auto& pattern : kNumberedPatterns) {
        const QLatin1String prefix(pattern.prefix);
        const QLatin1String suffix(pattern.suffix);
        // The length test keeps prefix and suffix from overlapping. "FILE_PART_MISSING" has 17
        // characters, one short of the 18 needed, yet it starts and ends as the pattern wants by
        // sharing an underscore.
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

// A binary search by bytes, so the table must stay sorted in strcmp order or entries can be
// missed.
std::optional<QString> errorDescription(QStringView expandedName) {
    const QByteArray key = expandedName.toUtf8();
    const auto* begin = detail::kErrorTable;
    const auto* end = detail::kErrorTable + detail::kErrorTableSize;
    const auto* it = std::lower_bound(begin, end, key, [](const detail::ErrorTableEntry& entry, const QByteArray& k) {
        return std::strcmp(entry.name, k.constData()) < 0;
    });
    // lower_bound stops at the first entry not below the key, which may be another name or the
    // end; the end must be ruled out before the entry is read.
    if (it == end || key != it->name || !it->description)
        return std::nullopt;
    return QString::fromUtf8(it->description);
}

TgError rpcErrorFromCode(int code, const QString& message) {
    const ExpandedError expanded = expandError(message);
    std::optional<QString> description = errorDescription(expanded.name);
    // The sentence names the number the error carries where the table writes X.
    static const QRegularExpression placeholder(QStringLiteral("\\bX\\b"));
    // Without a number the sentence keeps its X.
    if (description && expanded.value)
        description->replace(placeholder, QString::number(*expanded.value));
    // The name goes in as received, number included, so message() does not show the X form.
    return TgError(code, message, std::move(description), expanded.value);
}

} // namespace korallo
