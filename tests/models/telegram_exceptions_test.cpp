/*
 * Checks the failure types by their text, their kind and their identity. An exception carries a
 * technical text in what(), while failureKind and failureText turn a stored exception into a
 * category and a sentence for the user. The offline and locked failures are shared objects, so
 * their tests compare addresses as well as text.
 */
#include "models/telegram_exceptions.h"

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

// The number appears in the text only when the exception has a code; without one it reads
// "Telegram error: ". The RPC name is kept beside the text and never printed in it.
TEST(TelegramFailuresTest, Texts) {
    struct Case {
        TelegramApiException e;
        const char* text;
    } cases[] = {
        {TelegramApiException(QStringLiteral("Too Many Requests: retry after 61"), 429),
         "Telegram error 429: Too Many Requests: retry after 61"},
        {TelegramApiException(QStringLiteral("Unexpected response")), "Telegram error: Unexpected response"},
        {TelegramApiException(QStringLiteral("The message is not modified"), 400, QStringLiteral("MESSAGE_NOT_MODIFIED")),
         "Telegram error 400: The message is not modified"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.e.what(), c.text);
        EXPECT_EQ(c.e.toString().toStdString(), c.text);
    }
    EXPECT_EQ(cases[2].e.rpcError(), QStringLiteral("MESSAGE_NOT_MODIFIED"));
    EXPECT_EQ(cases[1].e.errorCode(), std::nullopt);
    EXPECT_EQ(cases[1].e.description(), QStringLiteral("Unexpected response"));
}

// Both catches must be by reference, since catching by value would give the address of a copy. The
// addresses stay usable after the handlers because the thrown object is the shared instance.
TEST(TelegramFailuresTest, OfflineAndLockedAreSingleInstances) {
    const void* first = nullptr;
    const void* second = nullptr;
    try {
        TelegramOfflineException::raise();
    } catch (const TelegramOfflineException& e) {
        first = &e;
    }
    try {
        // Caught through the base class this time, to show that a general handler sees the same
        // object, text and kind.
        TelegramOfflineException::raise();
    } catch (const Exception& e) {
        second = &e;
        EXPECT_STREQ(e.what(), "You're offline. Telegram couldn't be reached.");
        EXPECT_EQ(e.kind(), FailureKind::offline);
    }
    EXPECT_EQ(first, second);
    // This also catches a raise() that doesn't throw: both pointers would then be null and equal
    // to each other, but not to the instance.
    EXPECT_EQ(first, &TelegramOfflineException::instance());

    try {
        DriveLockedException::raise();
    } catch (const DriveLockedException& e) {
        EXPECT_EQ(&e, &DriveLockedException::instance());
        EXPECT_STREQ(e.what(), "This drive is encrypted. Enter your passphrase to unlock it.");
        EXPECT_EQ(e.kind(), FailureKind::locked);
    }
}

// message() gives the bare text, while what() and errorText() put "Bad state: " in front.
TEST(ErrorsTest, StateErrorTextHasItsPrefix) {
    StateError e(QStringLiteral("Not connected"));
    EXPECT_EQ(e.message(), QStringLiteral("Not connected"));
    EXPECT_STREQ(e.what(), "Bad state: Not connected");
    EXPECT_EQ(errorText(std::make_exception_ptr(e)), QStringLiteral("Bad state: Not connected"));
}

// Each failure carries its kind, and what a user reads comes from it: never
// the text or type name of a failure the system did not raise itself.
TEST(TelegramFailuresTest, KindAndWhatAUserReads) {
    // The kind and the sentence are decided separately. A lost reply has its own kind but reads
    // like being offline, and a StateError marked offline shows the offline sentence in place of
    // its "Not connected". A refusal shows Telegram's description without the "Telegram error
    // 400:" that what() adds. A bare standard exception, or a text that is empty or blank, falls
    // back to the general sentence.
    struct Case {
        std::exception_ptr error;
        FailureKind kind;
        const char* text;
    } cases[] = {
        {TelegramOfflineException::ptr(), FailureKind::offline, "You're offline. Telegram couldn't be reached."},
        {TelegramReplyLostException::ptr(), FailureKind::replyLost, "You're offline. Telegram couldn't be reached."},
        {DriveLockedException::ptr(), FailureKind::locked,
         "This drive is encrypted. Enter your passphrase to unlock it."},
        {std::make_exception_ptr(TelegramApiException(QStringLiteral("Bad Request: chat not found"), 400)),
         FailureKind::refused, "Bad Request: chat not found"},
        {std::make_exception_ptr(TelegramApiException::localCheck(QStringLiteral("Empty files can't be stored."))),
         FailureKind::localCheck, "Empty files can't be stored."},
        {std::make_exception_ptr(StateError(QStringLiteral("Not connected"), FailureKind::offline)),
         FailureKind::offline, "You're offline. Telegram couldn't be reached."},
        {std::make_exception_ptr(FormatError(QStringLiteral("Missing key 'version'"))), FailureKind::other,
         "Missing key 'version'"},
        {std::make_exception_ptr(std::bad_alloc()), FailureKind::other, "Something unexpected went wrong. Try again."},
        // A failure that says nothing never shows as a blank.
        {std::make_exception_ptr(TelegramApiException(QString(), 400)), FailureKind::refused,
         "Something unexpected went wrong. Try again."},
        {std::make_exception_ptr(FormatError(QStringLiteral(" "))), FailureKind::other,
         "Something unexpected went wrong. Try again."},
        {std::make_exception_ptr(std::exception()), FailureKind::other, "Something unexpected went wrong. Try again."},
    };
    // The errors travel as exception_ptr, so both functions have to find the concrete type behind
    // the pointer by themselves.
    for (const auto& c : cases) {
        EXPECT_EQ(failureKind(c.error), c.kind);
        EXPECT_EQ(failureText(c.error), QString::fromUtf8(c.text));
    }
}

} // namespace
