// The app's own authentication dialog as QML sees it: one request at a time,
// the system's prompts as labels, and the ways a request ends.

#include "state/platform/auth_dialog_host.h"

#include "support/qt_printers.h"
#include "support/run_sync.h"

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {
using Kind = AuthMessage::Kind;
} // namespace

// Follows one request from open() to the release of its handle, with no second request and no
// cancel in between.
TEST(AuthDialogHostTest, ThePromptsBecomeLabelsAndTheAnswersGoBack) {
    AuthDialogHost host;
    int cancelled = 0;
    auto conversation = host.open(QStringLiteral("Unlock Kelpbox"), [&] { ++cancelled; });
    EXPECT_TRUE(host.active());
    EXPECT_EQ(host.reason(), "Unlock Kelpbox");

    conversation->tell({Kind::info, QStringLiteral("  Place your finger on the reader\n")});
    // Text is trimmed before it is kept, so two spaces become empty and add no row. Three tell()
    // calls therefore leave two messages, and index 1 is the error.
    conversation->tell({Kind::info, QStringLiteral("  ")});
    conversation->tell({Kind::error, QStringLiteral("Failed to match fingerprint")});
    ASSERT_EQ(host.messages().size(), 2) << "a blank message shows nothing";
    EXPECT_EQ(host.messages()[0].toMap().value("text").toString(), "Place your finger on the reader");
    EXPECT_FALSE(host.messages()[0].toMap().value("error").toBool());
    EXPECT_TRUE(host.messages()[1].toMap().value("error").toBool());

    struct Case {
        Kind kind;
        QString prompt;
        QString label;
        bool secret;
    };
    // The trailing colon and any space after it are dropped: "Password: " gives "Password". An
    // empty prompt gives an empty label but still counts as a question, so asking() and not the
    // label tells whether one is open.
    const Case cases[] = {
        {Kind::secret, "Password: ", "Password", true},
        {Kind::text, "Verification code:", "Verification code", false},
        {Kind::secret, "", "", true},
    };
    for (const Case& c : cases) {
        auto answer = conversation->ask({c.kind, c.prompt});
        EXPECT_TRUE(host.asking()) << c.prompt.toStdString();
        EXPECT_EQ(host.question(), c.label);
        EXPECT_EQ(host.secret(), c.secret) << c.prompt.toStdString();
        // The answer closes the question at once, before the waiting task is run for its result.
        host.answer(QStringLiteral("an answer"));
        EXPECT_FALSE(host.asking());
        EXPECT_EQ(runSync(std::move(answer)), std::optional<QString>("an answer"));
    }
    // With no question open, an answer has nowhere to go and must do no harm.
    host.answer(QStringLiteral("nothing asked"));
    // Releasing the handle is the normal end of a request, which is why the callback must stay
    // silent.
    conversation.reset();
    EXPECT_FALSE(host.active());
    EXPECT_EQ(cancelled, 0) << "a request that ends closes its dialog without a cancel";
}

TEST(AuthDialogHostTest, ANewerRequestOrTheUserEndsTheOneOnScreen) {
    AuthDialogHost host;
    int firstCancelled = 0;
    int secondCancelled = 0;
    auto first = host.open(QStringLiteral("Unlock Kelpbox"), [&] { ++firstCancelled; });
    first->tell({Kind::info, QStringLiteral("Touch the reader")});
    // Left unanswered on purpose, so that the second open() finds a question it has to refuse.
    auto waiting = first->ask({Kind::secret, QStringLiteral("Password: ")});

    // A newer request takes the dialog over: the older one ends cancelled, its question refused.
    auto second = host.open(QStringLiteral("Confirm to turn on app lock"), [&] { ++secondCancelled; });
    // The older request's callback has already run when open() returns, with no event loop turn
    // needed.
    EXPECT_EQ(firstCancelled, 1);
    EXPECT_EQ(runSync(std::move(waiting)), std::nullopt);
    EXPECT_EQ(host.reason(), "Confirm to turn on app lock");
    EXPECT_TRUE(host.messages().isEmpty());
    EXPECT_FALSE(host.asking());
    // The test still holds the older handle, so calls on it remain possible. They must end
    // quietly, and a question gets an empty result at once instead of waiting.
    first->tell({Kind::error, QStringLiteral("late")});
    EXPECT_EQ(runSync(first->ask({Kind::secret, QStringLiteral("Password: ")})), std::nullopt);
    EXPECT_FALSE(host.asking()) << "the older request asks nothing on the newer one's dialog";
    first.reset();
    EXPECT_TRUE(host.active()) << "the older request going leaves the newer one's dialog";

    // Cancel ends the request on screen, once.
    auto asked = second->ask({Kind::secret, QStringLiteral("Password: ")});
    host.cancel();
    EXPECT_FALSE(host.active());
    EXPECT_EQ(secondCancelled, 1);
    EXPECT_EQ(runSync(std::move(asked)), std::nullopt);
    // The answer, the second cancel and the release all come after the end, and none of them may
    // run the callback again: the count stays at 1.
    host.answer(QStringLiteral("too late"));
    host.cancel();
    second.reset();
    EXPECT_EQ(secondCancelled, 1);
    EXPECT_TRUE(host.messages().isEmpty());
}
