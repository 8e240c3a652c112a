// The desktop user's authentication through real PAM, on stacks of a private
// configuration folder, with a dialog that answers from a script.

#include "data/platform/pam_authenticator.h"

#include "support/log_capture.h"
#include "support/pam_folder.h"
#include "support/qt_printers.h"
#include "support/run_sync.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace std::chrono_literals;

namespace {

using Kind = AuthMessage::Kind;

} // namespace

namespace kelpbox {
// Sits in namespace kelpbox so that gtest finds it by argument lookup. The numeric value of kind
// indexes the array, so the names must keep the order of the enumerators.
void PrintTo(const AuthMessage& m, std::ostream* os) {
    const char* kinds[] = {"secret", "text", "info", "error"};
    *os << kinds[int(m.kind)] << " \"" << m.text.toStdString() << "\"";
}
} // namespace kelpbox

namespace {

// Answers each question with the next scripted answer; with none left the
// user gives up (Cancel). Keeps everything the system said, in order.
class ScriptedDialog final : public AuthDialog {
public:
    // Keeps the cancel callback of this request, replacing one left from the request before. The
    // returned conversation points back at this dialog without owning it, so the dialog must
    // outlive it.
    std::unique_ptr<AuthConversation> open(QString reason, std::function<void()> cancelled) override {
        reasons.append(reason);
        cancel = std::move(cancelled);
        return std::make_unique<Conversation>(this);
    }

    QStringList answers;
    QList<AuthMessage> said;
    QStringList reasons;
    std::function<void()> cancel;
    bool open_ = false;

private:
    class Conversation final : public AuthConversation {
    public:
        // open_ follows the conversation's lifetime, which lets a test see whether the
        // authenticator has let go of it.
        explicit Conversation(ScriptedDialog* dialog) : dialog_(dialog) { dialog_->open_ = true; }
        ~Conversation() override { dialog_->open_ = false; }
        QCoro::Task<std::optional<QString>> ask(AuthMessage question) override {
            ScriptedDialog* d = dialog_;
            d->said.append(question);
            if (d->answers.isEmpty()) {
                // The stored callback is emptied before it is called, so a request is cancelled at
                // most once, whether from here or from a test's timer. Nothing of the conversation
                // is read after the call.
                if (auto cancel = std::exchange(d->cancel, nullptr))
                    cancel();
                co_return std::nullopt;
            }
            // Taking the answer off the list gives a second question in the same dialog the next
            // one: with {wrong, kSecret} the first try fails and the second passes.
            co_return d->answers.takeFirst();
        }
        void tell(AuthMessage message) override { dialog_->said.append(message); }
        // Goes into the same list as tell, so the expected lists fix what was said and in which
        // order, not which call brought it.
        void again(AuthMessage why) override { dialog_->said.append(why); }

    private:
        ScriptedDialog* dialog_;
    };
};

class PamAuthenticatorTest : public ::testing::Test {
protected:
    PamAuthenticator authenticator(const QString& service = QStringLiteral("kelpbox-test")) {
        return PamAuthenticator({service, pam.path()}, dialog);
    }

    PamFolder pam;
    std::shared_ptr<ScriptedDialog> dialog = std::make_shared<ScriptedDialog>();
};

} // namespace

TEST_F(PamAuthenticatorTest, TheStackDecidesThroughTheAppsOwnDialog) {
    // Every log line of the app's own categories, debug included.
    QLoggingCategory::setFilterRules(QStringLiteral("kelpbox.*=true"));
    LogCapture logs;
    const QString wrong = QStringLiteral("kelp forest 8");
    const AuthMessage password{Kind::secret, QStringLiteral("Password: ")};
    const QString banner = QStringLiteral("Touch the reader or type your password");
    const AuthMessage wrongSaid{Kind::error, QStringLiteral("That password isn't right.")};
    struct Case {
        const char* what;
        QStringList stack;
        QStringList answers;
        bool passes;
        QList<AuthMessage> said;
    };
    // An empty answer list means Cancel at the next question. In "a wrong secret, then Cancel" the
    // first question takes the only answer, the refusal is recorded as wrongSaid, and the second
    // question finds nothing left and cancels. That leaves password, wrongSaid, password in said
    // and a false result.
    const Case cases[] = {
        {"the right secret", {pam.checkLine()}, {PamFolder::kSecret}, true, {password}},
        {"a wrong secret", {pam.checkLine()}, {wrong}, false, {password}},
        {"cancelled at the question", {pam.checkLine()}, {}, false, {password}},
        {"a stack that asks nothing", {"auth required pam_permit.so"}, {}, true, {}},
        // Refused like a wrong secret: said so and asked again, until the user gives up.
        {"a stack that refuses", {"auth required pam_deny.so", pam.checkLine()}, {PamFolder::kSecret}, false,
         {password, wrongSaid, password}},
        // The system's usual stack: a refused secret is said, and asked for again in the same dialog.
        {"a wrong secret, then the right one", pam.commonAuth(), {wrong, PamFolder::kSecret}, true,
         {password, wrongSaid, password}},
        {"a wrong secret, then Cancel", pam.commonAuth(), {wrong}, false, {password, wrongSaid, password}},
        {"a stack that refuses for good", {"auth required pam_exec.so quiet /bin/false"}, {}, false, {}},
        {"a message before the question",
         {"auth optional pam_echo.so " + banner, pam.checkLine()},
         {PamFolder::kSecret},
         true,
         {{Kind::info, banner}, password}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pam.writeService(QStringLiteral("kelpbox-test"), c.stack);
        // The dialog is shared by all the cases, so answers and said are set afresh each time; an
        // unused answer or an old message would otherwise leak into the next case.
        dialog->answers = c.answers;
        dialog->said.clear();
        auto auth = authenticator();
        EXPECT_EQ(runSync(auth.authenticate(QStringLiteral("Unlock Kelpbox"))), c.passes);
        EXPECT_EQ(dialog->said, c.said);
        EXPECT_FALSE(dialog->open_) << "the dialog closes when the request ends";
    }
    EXPECT_EQ(dialog->reasons.value(0), "Unlock Kelpbox");

    // A refusal that the stack explains: its error shows after the question.
    pam.writeService(QStringLiteral("kelpbox-test"), {pam.checkLine(false)});
    dialog->answers = {wrong};
    dialog->said.clear();
    auto auth = authenticator();
    EXPECT_FALSE(runSync(auth.authenticate(QStringLiteral("Unlock Kelpbox"))));
    ASSERT_EQ(dialog->said.size(), 2);
    EXPECT_EQ(dialog->said[1].kind, Kind::error);
    EXPECT_TRUE(dialog->said[1].text.contains("failed: exit code 1")) << dialog->said[1].text.toStdString();

    QLoggingCategory::setFilterRules(QString());
    // Shows first that the failures reached the capture; without this, the search for secrets
    // below would also pass on an empty log. The right secret and the wrong one are both looked
    // for, since a mistyped password is nearly as telling.
    EXPECT_TRUE(logs.lines().join('\n').contains("authentication ended")) << "the failures were logged";
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(PamFolder::kSecret)) << line.toStdString();
        EXPECT_FALSE(line.contains(wrong)) << line.toStdString();
    }
}

TEST_F(PamAuthenticatorTest, TheUiThreadTurnsWhilePamWorksAndCancellingEndsTheRequestAtOnce) {
    // A stack that works for three seconds before it asks anything.
    const QString finished = pam.path() + "/finished";
    // The marker file is touched only after the sleep, so its presence tells that the script has
    // run to its end.
    const QString slow = pam.writeScript("slow", "sleep 3\ntouch '" + finished.toUtf8() + "'\n");
    pam.writeService(QStringLiteral("kelpbox-test"), {"auth required pam_exec.so " + slow, pam.checkLine()});
    auto auth = authenticator();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    // The user gives up after half a second, while PAM is still at work.
    QTimer::singleShot(500, [this] {
        if (auto cancel = std::exchange(dialog->cancel, nullptr))
            cancel();
    });
    EXPECT_FALSE(runSync(auth.authenticate(QStringLiteral("Unlock Kelpbox"))));
    // Has to come before the wait below, while the script still sleeps: Cancel comes after 0.5 s,
    // the marker after 3 s.
    EXPECT_FALSE(QFileInfo::exists(finished)) << "the request ended before PAM did";
    // A 20 ms timer can fire about 25 times in the half second before Cancel; asking for only 3
    // leaves room for a loaded machine.
    EXPECT_GE(ticks, 3) << "the UI thread kept turning";
    EXPECT_FALSE(dialog->open_);
    EXPECT_TRUE(dialog->said.isEmpty()) << "no question once cancelled";
    // PAM's run ends on its own thread, its question refused.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(finished); }, 10000));
    // The stack reaches its question only after the marker is written, so this pause gives a late
    // question time to show up in said.
    QTest::qWait(200);
    EXPECT_TRUE(dialog->said.isEmpty());
}

TEST_F(PamAuthenticatorTest, TheDeviceIsSupportedWhenTheServiceStartsForTheUser) {
    pam.writeService(QStringLiteral("kelpbox-test"), {pam.checkLine()});
    struct Case {
        QString service;
        bool supported;
    };
    // Only kelpbox-test has a service file. A missing service, a name that leads out of the folder
    // and an empty name must each give a plain false, not an exception.
    for (const Case& c : {Case{"kelpbox-test", true}, Case{"kelpbox-missing", false}, Case{"../kelpbox-test", false},
                          Case{"", false}}) {
        EXPECT_EQ(runSync(authenticator(c.service).isDeviceSupported()), c.supported) << c.service.toStdString();
    }
    EXPECT_TRUE(dialog->reasons.isEmpty()) << "the check asks the user nothing";
    EXPECT_FALSE(authenticator().user().isEmpty());
}
