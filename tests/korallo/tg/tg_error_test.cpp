/*
 * Tests how a server's error name becomes something the client can act on. A name is first reduced
 * to a lookup key and a number, then used to find a description and to choose a failure kind, and
 * the client's policy functions read the resulting error. The tables here hold names next to
 * expected results, with near misses beside the real names, because a name that only resembles a
 * known one must not be treated as it. The description table itself is also checked for order,
 * style and repeated texts.
 */
#include "korallo/client/request_policy.h"
#include "korallo/tg/error_table.h"
#include "korallo/tg/tg_error.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

using namespace korallo;

namespace {

// One server name and all that is derived from it. The number and the flags are separate
// expectations because a number alone decides nothing: STATS_MIGRATE_4 has the value 4 but no DC
// to move to, and SLOWMODE_WAIT_30 has the value 30 but is no flood.
struct ErrorCase {
    const char* message;
    const char* expandedName;
    // Empty when the name has no number that can be read, and then expandedName equals the
    // message. 99999999999999999999 is such a case, being larger than a signed 64-bit integer can
    // hold.
    std::optional<std::int64_t> value;
    bool flood;
    bool migrate;
    // Set only for a migration with a readable target. USER_MIGRATE_abc is a migration without
    // one, so code that sees the flag still has to check this before it connects anywhere.
    std::optional<int> migrateDc;
};

// Numbered names, their lookup key and what the client reads from them.
const ErrorCase kErrorCases[] = {
    {"FLOOD_WAIT_17", "FLOOD_WAIT_X", 17, true, false, std::nullopt},
    {"FLOOD_PREMIUM_WAIT_5", "FLOOD_PREMIUM_WAIT_X", 5, true, false, std::nullopt},
    {"FLOOD_TEST_PHONE_WAIT_9", "FLOOD_TEST_PHONE_WAIT_X", 9, false, false, std::nullopt},
    {"SLOWMODE_WAIT_30", "SLOWMODE_WAIT_X", 30, false, false, std::nullopt},
    // A flood name without its number keeps its own name and has no value.
    {"FLOOD_WAIT_X", "FLOOD_WAIT_X", std::nullopt, true, false, std::nullopt},
    {"FLOOD_WAIT_", "FLOOD_WAIT_", std::nullopt, true, false, std::nullopt},
    {"PHONE_MIGRATE_2", "PHONE_MIGRATE_X", 2, false, true, 2},
    {"USER_MIGRATE_4", "USER_MIGRATE_X", 4, false, true, 4},
    {"NETWORK_MIGRATE_1", "NETWORK_MIGRATE_X", 1, false, true, 1},
    {"FILE_MIGRATE_5", "FILE_MIGRATE_X", 5, false, true, 5},
    // Carries a DC but is not a migration that anything follows.
    {"STATS_MIGRATE_4", "STATS_MIGRATE_X", 4, false, false, std::nullopt},
    // A migration name with a non-numeric suffix: a migration without a target.
    {"USER_MIGRATE_abc", "USER_MIGRATE_abc", std::nullopt, false, true, std::nullopt},
    {"FILE_PART_3_MISSING", "FILE_PART_X_MISSING", 3, false, false, std::nullopt},
    {"FILE_PART_INVALID", "FILE_PART_INVALID", std::nullopt, false, false, std::nullopt},
    {"INTERDC_2_CALL_ERROR", "INTERDC_X_CALL_ERROR", 2, false, false, std::nullopt},
    {"INTERDC_2_CALL_RICH_ERROR", "INTERDC_X_CALL_RICH_ERROR", 2, false, false, std::nullopt},
    {"EMAIL_UNCONFIRMED_6", "EMAIL_UNCONFIRMED_X", 6, false, false, std::nullopt},
    {"TAKEOUT_INIT_DELAY_3600", "TAKEOUT_INIT_DELAY_X", 3600, false, false, std::nullopt},
    {"SESSION_PASSWORD_NEEDED", "SESSION_PASSWORD_NEEDED", std::nullopt, false, false, std::nullopt},
    // Signs and overflowing numbers are not numbers.
    {"FLOOD_WAIT_-3", "FLOOD_WAIT_-3", std::nullopt, true, false, std::nullopt},
    {"FLOOD_WAIT_99999999999999999999", "FLOOD_WAIT_99999999999999999999", std::nullopt, true, false, std::nullopt},
};

} // namespace

// Each row is run twice, through expandError alone and through a full error object, so that a
// wrong number can be traced to the splitting of the name or to what the error makes of it.
TEST(TgErrorTest, NumberedNamesExpandAndClassify) {
    for (const auto& c : kErrorCases) {
        SCOPED_TRACE(c.message);
        const ExpandedError expanded = expandError(QString::fromLatin1(c.message));
        EXPECT_EQ(expanded.name, QString::fromLatin1(c.expandedName));
        EXPECT_EQ(expanded.value, c.value);

        // Code 420 is used for every row, migrations and missing file parts included, so the flags
        // can only come from the name.
        const TgError error = rpcErrorFromCode(420, QString::fromLatin1(c.message));
        EXPECT_EQ(error.code(), 420);
        // The message keeps the name as the server sent it, number included; only the lookup uses
        // the form with X.
        EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
        EXPECT_EQ(error.value(), c.value);
        EXPECT_EQ(error.isFlood(), c.flood);
        EXPECT_EQ(error.isMigrate(), c.migrate);
        EXPECT_EQ(error.migrateDc(), c.migrateDc);
        // A wait is reported only for a flood that has a number: FLOOD_WAIT_17 gives 17 seconds,
        // while FLOOD_WAIT_X, though a flood, gives none. Callers cannot take isFlood as a promise
        // of a duration.
        if (c.flood && c.value)
            EXPECT_EQ(error.waitDuration(), std::chrono::seconds(*c.value));
        else
            EXPECT_EQ(error.waitDuration(), std::nullopt);
    }
}

TEST(TgErrorTest, DescriptionAndTextForm) {
    const TgError described = rpcErrorFromCode(401, QStringLiteral("AUTH_KEY_UNREGISTERED"));
    EXPECT_EQ(described.description(), QStringLiteral("The key is not registered in the system."));
    // The whole text form is fixed here: the name in brackets, the description, then the code.
    EXPECT_STREQ(described.what(), "[AUTH_KEY_UNREGISTERED] The key is not registered in the system. (code 401)");

    // The description is looked up by the expanded name.
    const TgError flood = rpcErrorFromCode(420, QStringLiteral("FLOOD_WAIT_30"));
    EXPECT_EQ(flood.description(), QStringLiteral("A wait of 30 seconds is required before this request can be repeated."))
        << "the number the name carries stands for X";
    // The number may stand in the middle of the name too: the text is found under
    // FILE_PART_X_MISSING, and its X becomes 7.
    EXPECT_EQ(rpcErrorFromCode(400, QStringLiteral("FILE_PART_7_MISSING")).description(),
              QStringLiteral("Part 7 of the file is missing from storage."));
    EXPECT_TRUE(flood.toString().startsWith(QStringLiteral("[FLOOD_WAIT_30] ")));

    // Only a name the table does not know repeats itself.
    const TgError bare = rpcErrorFromCode(400, QStringLiteral("SOMETHING_NEW"));
    EXPECT_EQ(bare.description(), std::nullopt);
    // With no description, the name takes its place in the text, so the message is never left with
    // a gap.
    EXPECT_EQ(bare.toString(), QStringLiteral("[SOMETHING_NEW] SOMETHING_NEW (code 400)"));
    // A name without a number is looked up as it stands, and its text has nothing to fill in.
    EXPECT_EQ(rpcErrorFromCode(420, QStringLiteral("PEER_FLOOD")).toString(),
              QStringLiteral("[PEER_FLOOD] The account is limited for sending too many messages or requests to people "
                             "it does not know. (code 420)"));
}

TEST(TgErrorTest, EveryKeyHasASentenceOfItsOwn) {
    using korallo::detail::kErrorTable;
    using korallo::detail::kErrorTableSize;
    // Adding or removing a row of the table means changing this number as well, so a row lost by
    // accident is noticed.
    ASSERT_EQ(kErrorTableSize, 605u);
    // A name written in capitals with underscores, such as the key itself.
    static const QRegularExpression errorName(QStringLiteral("\\b[A-Z0-9]+_[A-Z0-9_]+\\b"));
    // Collects the texts seen so far; a text copied from one row to another is reported at the
    // later of the two keys.
    QSet<QString> seen;
    for (std::size_t i = 0; i < kErrorTableSize; ++i) {
        const QString key = QString::fromLatin1(kErrorTable[i].name);
        SCOPED_TRACE(key.toStdString());
        if (i > 0) {
            // Strictly less, so this also rules out the same key appearing twice. The comparison
            // is by bytes, in which digits come before capitals and capitals before the
            // underscore; sorting by a locale's rules could give another order.
            EXPECT_LT(std::strcmp(kErrorTable[i - 1].name, kErrorTable[i].name), 0) << "out of byte order";
        }
        // Stops the test here, because a null description would otherwise go on into the checks of
        // its text.
        ASSERT_NE(kErrorTable[i].description, nullptr);
        const QString text = QString::fromUtf8(kErrorTable[i].description);
        // Looks each key up through the public function, so a row that is in the table but cannot
        // be found fails here. A key with X in it gives the stored sentence with its X still in
        // place.
        EXPECT_EQ(errorDescription(key), text);
        // One sentence: a capital first, one full stop at the end.
        EXPECT_TRUE(text.size() > 8 && text.front().isUpper() && text.endsWith(QLatin1Char('.'))) << text.toStdString();
        // The final full stop is cut off first, then any full stop followed by a space counts as a
        // second sentence. An abbreviation with a space after it inside a description fails here
        // as well.
        EXPECT_FALSE(text.chopped(1).contains(QStringLiteral(". "))) << text.toStdString();
        // Says what the name means instead of repeating it.
        EXPECT_FALSE(errorName.match(text).hasMatch()) << text.toStdString();
        EXPECT_NE(text.compare(key, Qt::CaseInsensitive), 0);
        EXPECT_FALSE(seen.contains(text)) << "shared with another key: " << text.toStdString();
        seen.insert(text);
    }
}

// These texts are written out in full, so rewording one of them in the table has to be matched
// here.
TEST(TgErrorTest, DescriptionTableLookupHitsEveryGivenRow) {
    const std::pair<const char*, const char*> given[] = {
        {"API_ID_INVALID", "API ID invalid."},
        {"API_ID_PUBLISHED_FLOOD", "This API ID was published somewhere, you can't use it now."},
        {"AUTH_KEY_DUPLICATED",
         "The authorization key was used under two different IP addresses simultaneously and is now invalid."},
        {"AUTH_KEY_INVALID", "The Authorization Key is invalid."},
        {"AUTH_RESTART", "Restart the authorization process."},
        {"AUTH_TOKEN_EXPIRED", "The authorization token has expired."},
        {"AUTH_TOKEN_INVALID", "The specified auth token is invalid."},
        {"AUTH_TOKEN_ALREADY_ACCEPTED", "The specified auth token was already accepted."},
    };
    for (const auto& [name, text] : given)
        EXPECT_EQ(errorDescription(QString::fromLatin1(name)), QString::fromUtf8(text)) << name;
    // Neighbours in byte order must not be confused with each other.
    EXPECT_NE(errorDescription(u"AUTH_TOKEN_INVALID2"), errorDescription(u"AUTH_TOKEN_INVALID"));
    // The two names differ only in their last character, so a lookup that stops comparing at the
    // shared beginning would return the same text for both.
    EXPECT_NE(errorDescription(u"AUTH_TOKEN_INVALIDX"), errorDescription(u"AUTH_TOKEN_INVALID2"));
    // One letter short of a known key: a beginning of a key is not a match, and neither is the
    // empty name. Both give no description rather than the nearest row's.
    EXPECT_EQ(errorDescription(u"AUTH_TOKEN_INVALI"), std::nullopt);
    EXPECT_EQ(errorDescription(u""), std::nullopt);
}

TEST(TgErrorTest, TheKindComesFromTheWholeName) {
    // The code is 401 in both checks, so the different results come from the name alone.
    EXPECT_EQ(TgError(401, QStringLiteral("AUTH_KEY_UNREGISTERED")).kind(), kelpbox::FailureKind::sessionEnded);
    EXPECT_NE(TgError(401, QStringLiteral("X_AUTH_KEY_UNREGISTERED_Y")).kind(), kelpbox::FailureKind::sessionEnded);
}

// The client decides on the kind the name gives, and only on whole names:
// a name that merely holds another one is not that one.
TEST(TgErrorTest, TheNameGivesTheKindTheClientDecidesOn) {
    using kelpbox::FailureKind;
    // The last three fields are the answers of the policy functions, kept apart from the kind so
    // that a change in either shows up. They are not all plain copies of it: a migrated error also
    // has to yield its DC number.
    struct Case {
        int code;
        const char* name;
        FailureKind kind;
        bool terminal;
        bool transient;
        // The DC the client moves its requests to. FILE_MIGRATE_5 leaves this empty although the
        // error itself names DC 5, because a file on another DC does not move the account.
        std::optional<int> followed;
    } cases[] = {
        {420, "FLOOD_WAIT_17", FailureKind::rateLimited, false, false, std::nullopt},
        {303, "USER_MIGRATE_4", FailureKind::migrated, false, false, 4},
        {303, "NETWORK_MIGRATE_1", FailureKind::migrated, false, false, 1},
        {303, "FILE_MIGRATE_5", FailureKind::fileMigrated, false, false, std::nullopt},
        {303, "STATS_MIGRATE_4", FailureKind::refused, false, false, std::nullopt},
        {400, "FILE_REFERENCE_EXPIRED", FailureKind::referenceExpired, false, false, std::nullopt},
        {400, "FILE_REFERENCE_EXPIRED_2", FailureKind::refused, false, false, std::nullopt},
        {406, "AUTH_KEY_DUPLICATED", FailureKind::keyDuplicated, false, false, std::nullopt},
        {401, "SESSION_PASSWORD_NEEDED", FailureKind::passwordNeeded, false, false, std::nullopt},
        {401, "AUTH_KEY_UNREGISTERED", FailureKind::sessionEnded, true, false, std::nullopt},
        {401, "USER_DEACTIVATED_BAN", FailureKind::sessionEnded, true, false, std::nullopt},
        {401, "X_AUTH_KEY_UNREGISTERED_Y", FailureKind::refused, false, false, std::nullopt},
        {400, "MESSAGE_NOT_MODIFIED", FailureKind::notModified, false, false, std::nullopt},
        {400, "MESSAGE_ID_INVALID", FailureKind::notFound, false, false, std::nullopt},
        {500, "RPC_CALL_FAIL", FailureKind::serverTrouble, false, true, std::nullopt},
        {500, "SOMETHING_NEW", FailureKind::serverTrouble, false, true, std::nullopt},
        {400, "INTERDC_2_CALL_ERROR", FailureKind::serverTrouble, false, true, std::nullopt},
        {400, "PHONE_CODE_INVALID", FailureKind::refused, false, false, std::nullopt},
        {400, "PHONE_CODE_EXPIRED", FailureKind::codeExpired, false, false, std::nullopt},
        {400, "RANDOM_ID_DUPLICATE", FailureKind::alreadyDone, false, false, std::nullopt},
        {400, "FILE_PART_0_MISSING", FailureKind::partsMissing, false, false, std::nullopt},
        {400, "FILE_PART_12_MISSING", FailureKind::partsMissing, false, false, std::nullopt},
        {400, "FILE_PART_INVALID", FailureKind::refused, false, false, std::nullopt},
        {400, "FILE_PARTS_INVALID", FailureKind::refused, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TgError error = rpcErrorFromCode(c.code, QString::fromLatin1(c.name));
        // Name and code both play a part. SOMETHING_NEW with code 500 counts as server trouble
        // although its name is unknown, while INTERDC_2_CALL_ERROR does so by its name despite
        // code 400. FILE_PART_0_MISSING shows that 0 is a part number like any other.
        EXPECT_EQ(error.kind(), c.kind);
        // Code 401 alone does not end a session: SESSION_PASSWORD_NEEDED and the name with extra
        // text around it also have it, and neither is terminal.
        EXPECT_EQ(isTerminalAuthError(error), c.terminal);
        EXPECT_EQ(isTransientServerError(error), c.transient);
        EXPECT_EQ(followedMigration(error), c.followed);
    }
}

TEST(TgErrorTest, BadMsgErrorText) {
    // The id is larger than 32 bits can hold, so cutting it short anywhere on the way into the
    // text would show.
    const BadMsgError known(16, 123456789012345LL);
    EXPECT_EQ(known.code(), 16);
    EXPECT_EQ(known.msgId(), 123456789012345LL);
    EXPECT_STREQ(known.what(), "bad msg notification: code=16 msg_id=123456789012345 (msg_id too low)");

    const BadMsgError unknown(21, 7);
    // A code outside the known ones gets a fixed phrase, and the number itself stays readable in
    // what().
    EXPECT_EQ(unknown.description(), QStringLiteral("unknown bad msg code"));
    EXPECT_STREQ(unknown.what(), "bad msg notification: code=21 msg_id=7 (unknown bad msg code)");

    // describe can be called without an error object, for a caller that has only the code.
    EXPECT_EQ(BadMsgError::describe(64), QStringLiteral("invalid container"));
    EXPECT_EQ(BadMsgError::describe(35), QStringLiteral("odd msg_seqno expected, but even received"));
}
