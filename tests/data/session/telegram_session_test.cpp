/*
 * Checks how Telegram sessions and app credentials are turned into JSON and back, how typed-in
 * credentials are parsed, and how both are kept in a secure store. Fixture files pin the exact
 * JSON text, and the same fixtures are later compared with what the stores write, so the document
 * form and the stored form are held to be one. A table of JSON inputs goes through the strict
 * reader, which throws, and through the session store, which turns the same failure into no
 * session. The store tests run on an in-process fake whose reads, writes and removals can be made
 * to fail.
 */
#include "data/platform/fake_secure_store.h"
#include "data/session/telegram_session_store.h"

#include "base/errors.h"
#include "data/format_fixtures.h"
#include "support/run_sync.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelpbox {
namespace {

using testing::fixture;
using testing::runSync;

// Must agree field by field with session_bot.json. The two trailing empty optionals are the
// channel access hash and the account name, which only the account sample fills.
TelegramSession botSession() {
    return TelegramSession{TelegramSessionKind::bot, "123456:ABC-DEF_ghijklmnopqrstuvwxyz0123", "kelp_bot",
                           -1001234567890, "My drive", std::nullopt, std::nullopt};
}

// The numbers are chosen to be hard to carry: the chat id does not fit in 32 bits, and the hash,
// -9223372036854775807, would round to -9223372036854775808 if it passed through a double. It must
// agree with session_account.json.
TelegramSession accountSession() {
    return TelegramSession{TelegramSessionKind::account,
                           "",
                           "",
                           1234567890123,
                           "Kelpbox Storage",
                           std::numeric_limits<std::int64_t>::min() + 1,
                           QStringLiteral("Ada Lovelace")};
}

// Checked in both directions, since a writer and a reader that shared a mistake would still agree
// with each other. The comparison is on dumped text, so a changed key order or spacing fails too.
TEST(TelegramSessionDocument, BotAndAccountSessionsAreWrittenExactly) {
    EXPECT_EQ(jsonDump(botSession().toJson()), fixture("session_bot.json"));
    EXPECT_EQ(jsonDump(accountSession().toJson()), fixture("session_account.json"));
    EXPECT_EQ(TelegramSession::fromJson(jsonParse(fixture("session_bot.json"))), botSession());
    EXPECT_EQ(TelegramSession::fromJson(jsonParse(fixture("session_account.json"))), accountSession());
}

TEST(TelegramSessionDocument, CredentialsAreWrittenExactly) {
    const TelegramAppCredentials credentials{12345, "0123456789abcdef0123456789abcdef"};
    EXPECT_EQ(jsonDump(credentials.toJson()), fixture("credentials.json"));
    EXPECT_EQ(TelegramAppCredentials::fromJson(jsonParse(fixture("credentials.json"))), credentials);
    // No conversion is made for the id: text is refused, and so is 12345.0, although its value is
    // whole. A missing hash is an error as well, not an empty default.
    EXPECT_THROW(TelegramAppCredentials::fromJson(jsonParse(R"({"apiId":"12345","apiHash":"ab"})")), TypeError);
    EXPECT_THROW(TelegramAppCredentials::fromJson(jsonParse(R"({"apiId":12345})")), TypeError);
    EXPECT_THROW(TelegramAppCredentials::fromJson(jsonParse(R"({"apiId":12345.0,"apiHash":"ab"})")), TypeError);
}

struct SessionRow {
    // Also becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    const char* json;
    std::optional<TelegramSession> expected; // none: the read fails
};

// Table rows print as their name in test listings.
void PrintTo(const SessionRow& row, std::ostream* os) { *os << row.name; }

class TelegramSessionRead : public ::testing::TestWithParam<SessionRow> {};

TEST_P(TelegramSessionRead, IsTolerantWhereADefaultExistsAndStrictElsewhere) {
    const SessionRow& row = GetParam();
    // Parsed outside the throw check, so each row must be well-formed JSON; text that does not
    // parse is covered by the store tests below.
    const Json json = jsonParse(row.json);
    if (row.expected)
        EXPECT_EQ(TelegramSession::fromJson(json), *row.expected);
    else
        EXPECT_THROW(TelegramSession::fromJson(json), TypeError);

    // The store never fails: a rejected session loads as none.
    auto secure = std::make_shared<FakeSecureStore>();
    // Written straight under the store's key, because save() takes a session and could not produce
    // the malformed rows.
    secure->setValue("telegram_session", QString::fromUtf8(row.json));
    EXPECT_EQ(runSync(TelegramSessionStore(secure).load()), row.expected);
}

// The username is fixed as empty, so a row whose JSON carries another one cannot use this helper
// for its expected value.
TelegramSession session(TelegramSessionKind kind, const char* token, std::int64_t chat, const char* title,
                        std::optional<std::int64_t> hash = {}, std::optional<QString> name = {}) {
    return TelegramSession{kind, token, "", chat, title, hash, name};
}

// Only the exact text "account" selects an account; "Account", the number 1 and an absent kind all
// read as a bot. A token that is absent or null becomes empty, but a token of the wrong type, such
// as 5, fails. Chat id and title have no default, and unknown keys are ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, TelegramSessionRead,
    ::testing::Values(
        SessionRow{"accountWithoutName",
                   R"({"kind":"account","botToken":"","botUsername":"","chatId":77,"chatTitle":"S","channelAccessHash":5})",
                   session(TelegramSessionKind::account, "", 77, "S", 5)},
        SessionRow{"noKindIsBot", R"({"botToken":"t","chatId":1,"chatTitle":"C"})",
                   session(TelegramSessionKind::bot, "t", 1, "C")},
        SessionRow{"capitalBotIsBot", R"({"kind":"Bot","botToken":"t","chatId":1,"chatTitle":"C"})",
                   session(TelegramSessionKind::bot, "t", 1, "C")},
        SessionRow{"capitalAccountIsBot", R"({"kind":"Account","chatId":1,"chatTitle":"C"})",
                   session(TelegramSessionKind::bot, "", 1, "C")},
        SessionRow{"kindNumberIsBot", R"({"kind":1,"chatId":1,"chatTitle":"C"})",
                   session(TelegramSessionKind::bot, "", 1, "C")},
        SessionRow{"noTokenIsEmpty", R"({"kind":"bot","botToken":null,"chatId":-5,"chatTitle":"C","extra":true})",
                   session(TelegramSessionKind::bot, "", -5, "C")},
        SessionRow{"fullHash", R"({"kind":"account","chatId":1,"chatTitle":"C","channelAccessHash":-9223372036854775808})",
                   session(TelegramSessionKind::account, "", 1, "C", std::numeric_limits<std::int64_t>::min())},
        SessionRow{"noChatTitle", R"({"kind":"bot","botToken":"t","chatId":1})", std::nullopt},
        SessionRow{"chatIdText", R"({"kind":"bot","botToken":"t","chatId":"1","chatTitle":"C"})", std::nullopt},
        SessionRow{"chatIdFraction", R"({"kind":"bot","chatId":1.0,"chatTitle":"C"})", std::nullopt},
        SessionRow{"tokenNumber", R"({"kind":"bot","botToken":5,"chatId":1,"chatTitle":"C"})", std::nullopt},
        SessionRow{"hashText", R"({"kind":"account","chatId":1,"chatTitle":"C","channelAccessHash":"5"})", std::nullopt},
        SessionRow{"nameNumber", R"({"kind":"account","chatId":1,"chatTitle":"C","accountName":5})", std::nullopt},
        SessionRow{"notAnObject", R"(["kind","bot"])", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParseRow {
    const char* id;
    const char* hash;
    // None when the pair must be refused.
    std::optional<TelegramAppCredentials> expected;
};

// Blanks are trimmed at the ends only: the last row still has 32 hex digits but fails for the
// space between them. An upper-case hash comes back in lower case, and "+7" gives 7. The twenty
// nines exceed even an unsigned 64-bit integer and must be refused, not wrapped. The hashes of 31
// and 33 digits sit on either side of the accepted length.
TEST(TelegramAppCredentialsParse, AcceptsOnlyAPositiveIdAndA32DigitHash) {
    const QString hash = "0123456789abcdef0123456789abcdef";
    const ParseRow rows[] = {
        {"12345", "0123456789abcdef0123456789abcdef", TelegramAppCredentials{12345, hash}},
        {"  12345\t", " 0123456789abcdef0123456789abcdef \n", TelegramAppCredentials{12345, hash}},
        {"12345", "0123456789ABCDEF0123456789ABCDEF", TelegramAppCredentials{12345, hash}},
        {"+7", "0123456789abcdef0123456789abcdef", TelegramAppCredentials{7, hash}},
        {"0", "0123456789abcdef0123456789abcdef", std::nullopt},
        {"-5", "0123456789abcdef0123456789abcdef", std::nullopt},
        {"12a45", "0123456789abcdef0123456789abcdef", std::nullopt},
        {"", "0123456789abcdef0123456789abcdef", std::nullopt},
        {"1 2", "0123456789abcdef0123456789abcdef", std::nullopt},
        {"99999999999999999999", "0123456789abcdef0123456789abcdef", std::nullopt},
        {"12345", "0123456789abcdef0123456789abcde", std::nullopt},
        {"12345", "0123456789abcdef0123456789abcdef0", std::nullopt},
        {"12345", "0123456789abcdef0123456789abcdeg", std::nullopt},
        {"12345", "0123456789abcdef 0123456789abcdef", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TelegramAppCredentials::tryParse(row.id, row.hash), row.expected)
            << "id \"" << row.id << "\" hash \"" << row.hash << "\"";
}

class SessionStoreTest : public ::testing::Test {
protected:
    // Declared first because members are initialised in order of declaration and both stores are
    // built from this pointer.
    std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
    TelegramSessionStore sessions{secure};
    TelegramCredentialsStore credentials{secure};
};

TEST_F(SessionStoreTest, SavesLoadsAndClearsTheSession) {
    EXPECT_EQ(runSync(sessions.load()), std::nullopt);
    runSync(sessions.save(accountSession()));
    EXPECT_EQ(secure->value("telegram_session"), QString::fromUtf8(fixture("session_account.json")));
    EXPECT_EQ(runSync(sessions.load()), accountSession());
    // Saved over the account session without clearing, to show that its hash and name do not
    // linger in the bot session.
    runSync(sessions.save(botSession()));
    EXPECT_EQ(runSync(sessions.load()), botSession());
    runSync(sessions.clear());
    EXPECT_FALSE(secure->contains("telegram_session"));
}

TEST_F(SessionStoreTest, LoadNeverFailsAndSaveFailuresReachTheCaller) {
    // Covers text that does not parse, JSON that is not an object, and an object without the
    // required chat fields.
    for (const char* text : {"", "not json", "[1,2]", "\"text\"", "{\"kind\":\"bot\"}"}) {
        secure->setValue("telegram_session", QString::fromUtf8(text));
        EXPECT_EQ(runSync(sessions.load()), std::nullopt) << text;
    }
    // A good session is put back first, so that the empty result below can come only from the
    // failing read and not from the bad text left by the loop.
    runSync(sessions.save(botSession()));
    secure->setFailReads(true);
    EXPECT_EQ(runSync(sessions.load()), std::nullopt);
    EXPECT_EQ(runSync(credentials.load()), std::nullopt);
    // The failure switches add up: reads still fail here, and reads and writes still fail when
    // clear() is tried.
    secure->setFailWrites(true);
    EXPECT_THROW(runSync(sessions.save(botSession())), SecureStoreException);
    EXPECT_THROW(runSync(credentials.save(TelegramAppCredentials{1, "x"}.toJson())), SecureStoreException);
    secure->setFailRemoves(true);
    EXPECT_THROW(runSync(sessions.clear()), SecureStoreException);
}

TEST_F(SessionStoreTest, CredentialsAreStoredAsTheirObject) {
    EXPECT_EQ(runSync(credentials.load()), std::nullopt);
    runSync(credentials.save(TelegramAppCredentials{12345, "0123456789abcdef0123456789abcdef"}.toJson()));
    EXPECT_EQ(secure->value("telegram_app_credentials"), QString::fromUtf8(fixture("credentials.json")));
    const auto loaded = runSync(credentials.load());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(TelegramAppCredentials::fromJson(*loaded).apiId, 12345);

    // The store hands back any object; building the record is the caller's read.
    secure->setValue("telegram_app_credentials", R"({"apiId":"12345","apiHash":"0123456789abcdef0123456789abcdef"})");
    // Loading succeeds because the value is an object; the textual id is noticed only by fromJson.
    // An array is already dropped by load() itself.
    const auto textual = runSync(credentials.load());
    ASSERT_TRUE(textual);
    EXPECT_THROW(TelegramAppCredentials::fromJson(*textual), TypeError);
    secure->setValue("telegram_app_credentials", "[]");
    EXPECT_EQ(runSync(credentials.load()), std::nullopt);
}

} // namespace
} // namespace kelpbox
