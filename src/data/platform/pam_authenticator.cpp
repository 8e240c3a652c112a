#include "data/platform/pam_authenticator.h"

#include "base/async.h"
#include "base/worker_thread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>

#include <security/pam_appl.h>

#include <pwd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcPam, "kelpbox.pam")

namespace kelpbox {

namespace {

// What one request's worker thread and the UI thread share: the answer to
// the question asked last, handed over under the lock.
struct PamExchange {
    std::mutex mutex;
    std::condition_variable wake;
    // The UI side has stopped listening: every question from now on is refused.
    bool ended = false;
    bool answered = false;
    std::optional<QByteArray> answer;

    void end() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        wake.notify_all();
    }
    void give(std::optional<QByteArray> value) {
        {
            std::lock_guard lock(mutex);
            answer = std::move(value);
            answered = true;
        }
        wake.notify_all();
    }
    // On the worker thread: the answer to the question just posted; none when
    // it was refused or the UI side has gone.
    std::optional<QByteArray> take() {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return ended || answered; });
        answered = false;
        std::optional<QByteArray> value = std::move(answer);
        answer.reset();
        if (ended && value) {
            wipeSecret(*value);
            value.reset();
        }
        return value;
    }
};

// The UI side of one request. The worker reaches it only through calls
// posted to the UI thread, which find it gone once the request has ended.
struct PamRequest {
    std::unique_ptr<AuthConversation> conversation;
    Completer<bool> outcome;
    std::shared_ptr<PamExchange> exchange = std::make_shared<PamExchange>();
    // The user answered a question in the stack's current run.
    bool answered = false;

    ~PamRequest() { exchange->end(); }
};

struct PamContext {
    std::shared_ptr<PamExchange> exchange;
    std::weak_ptr<PamRequest> request;
};

void postToRequest(const std::weak_ptr<PamRequest>& request, std::function<void(std::shared_ptr<PamRequest>)> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [request, call = std::move(call)] {
            if (auto live = request.lock(); live && live->conversation)
                call(std::move(live));
        },
        Qt::QueuedConnection);
}

QCoro::Task<> answerQuestion(std::shared_ptr<PamRequest> request, AuthMessage question) {
    std::optional<QString> answer = co_await request->conversation->ask(std::move(question));
    std::optional<QByteArray> bytes;
    if (answer) {
        request->answered = true;
        bytes = answer->toUtf8();
        wipeSecret(*answer);
    }
    request->exchange->give(std::move(bytes));
}

std::optional<AuthMessage> messageOf(const pam_message& m) {
    const QString text = QString::fromLocal8Bit(m.msg ? m.msg : "");
    switch (m.msg_style) {
    case PAM_PROMPT_ECHO_OFF:
        return AuthMessage{AuthMessage::Kind::secret, text};
    case PAM_PROMPT_ECHO_ON:
        return AuthMessage{AuthMessage::Kind::text, text};
    case PAM_ERROR_MSG:
        return AuthMessage{AuthMessage::Kind::error, text};
    case PAM_TEXT_INFO:
        return AuthMessage{AuthMessage::Kind::info, text};
    default:
        // Binary prompts are for special clients, which this is not.
        return std::nullopt;
    }
}

void dropResponses(pam_response* responses, int count) {
    for (int i = 0; i < count; ++i) {
        if (char* answer = responses[i].resp) {
            explicit_bzero(answer, std::strlen(answer));
            std::free(answer);
        }
    }
    std::free(responses);
}

// PAM's conversation, on the worker thread: messages go to the dialog at
// once; a question waits for the user's answer. PAM frees the answers it is
// given (and wipes the ones it keeps).
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !responses)
        return PAM_CONV_ERR;
    auto* context = static_cast<PamContext*>(data);
    auto* replies = static_cast<pam_response*>(std::calloc(std::size_t(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        std::optional<AuthMessage> message = messageOf(*messages[i]);
        if (!message) {
            dropResponses(replies, count);
            return PAM_CONV_ERR;
        }
        if (!message->isQuestion()) {
            postToRequest(context->request,
                          [m = std::move(*message)](std::shared_ptr<PamRequest> r) { r->conversation->tell(m); });
            continue;
        }
        postToRequest(context->request, [m = std::move(*message)](std::shared_ptr<PamRequest> r) {
            detach(answerQuestion(std::move(r), m), "a question of the system's authentication");
        });
        std::optional<QByteArray> answer = context->exchange->take();
        if (!answer) {
            dropResponses(replies, count);
            return PAM_CONV_ERR;
        }
        replies[i].resp = strndup(answer->constData(), std::size_t(answer->size()));
        wipeSecret(*answer);
        if (!replies[i].resp) {
            dropResponses(replies, count);
            return PAM_BUF_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

struct PamRun {
    QByteArray service;
    QByteArray user;
    QByteArray folder;
};

// Starts the service for the user and, when asked, authenticates them.
int runPam(const PamRun& run, PamContext context, bool authenticate) {
    const pam_conv conversation{&converse, &context};
    pam_handle_t* handle = nullptr;
    int status = pam_start_confdir(run.service.constData(), run.user.constData(), &conversation,
                                   run.folder.isEmpty() ? nullptr : run.folder.constData(), &handle);
    if (status != PAM_SUCCESS || !handle) {
        qCInfo(lcPam).noquote() << "the service" << run.service << "did not start:" << pam_strerror(handle, status);
        return status == PAM_SUCCESS ? PAM_ABORT : status;
    }
    if (authenticate) {
        status = pam_authenticate(handle, 0);
        if (status != PAM_SUCCESS)
            qCInfo(lcPam).noquote() << "authentication ended:" << pam_strerror(handle, status);
    }
    pam_end(handle, status);
    return status;
}

// Runs the stack until it decides. A refusal (what a wrong password gives)
// is said and the stack starts over in the same dialog, as the desktop's own
// prompts do, until the user gets through or gives up; any other failure ends
// the request.
QCoro::Task<bool> decide(std::weak_ptr<PamRequest> weak, PamRun run) {
    for (;;) {
        std::shared_ptr<PamRequest> request = weak.lock();
        if (!request)
            co_return false;
        request->answered = false;
        const std::shared_ptr<PamExchange> exchange = request->exchange;
        request.reset();
        // Made before the await: a lambda temporary inside a co_await
        // expression is destroyed twice by this compiler.
        const SharedFuture<int> worker =
            onWorkerThread([run, exchange, weak] { return runPam(run, PamContext{exchange, weak}, true); });
        const int status = co_await worker;
        request = weak.lock();
        if (!request || request->outcome.isCompleted() || !request->conversation)
            co_return false;
        if (status != PAM_AUTH_ERR)
            co_return status == PAM_SUCCESS;
        request->conversation->again(
            AuthMessage{AuthMessage::Kind::error, request->answered ? QStringLiteral("That password isn't right.")
                                                                    : QStringLiteral("That didn't work. Try again.")});
    }
}

QByteArray processUser() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return {};
    return QByteArray(found->pw_name);
}

} // namespace

PamAuthenticator::PamAuthenticator(Settings settings, std::shared_ptr<AuthDialog> dialog)
    : settings_(std::move(settings)), dialog_(std::move(dialog)), user_(processUser()) {}

bool PamAuthenticator::serviceFileExists() const {
    if (settings_.service.isEmpty() || settings_.service.contains(QLatin1Char('/')))
        return false;
    const QStringList folders = settings_.configFolder.isEmpty()
                                    ? QStringList{QStringLiteral("/etc/pam.d"), QStringLiteral("/usr/lib/pam.d")}
                                    : QStringList{settings_.configFolder};
    for (const QString& folder : folders) {
        if (QFileInfo(folder + QLatin1Char('/') + settings_.service).isFile())
            return true;
    }
    return false;
}

QCoro::Task<bool> PamAuthenticator::isDeviceSupported() {
    if (user_.isEmpty() || !serviceFileExists())
        co_return false;
    PamRun run{settings_.service.toLocal8Bit(), user_, settings_.configFolder.toLocal8Bit()};
    auto exchange = std::make_shared<PamExchange>();
    exchange->end();
    // Made before the await: a lambda temporary inside a co_await expression
    // is destroyed twice by this compiler.
    const SharedFuture<int> started =
        onWorkerThread([run, exchange] { return runPam(run, PamContext{exchange, {}}, false); });
    co_return co_await started == PAM_SUCCESS;
}

QCoro::Task<bool> PamAuthenticator::authenticate(QString reason) {
    if (user_.isEmpty() || !dialog_)
        co_return false;
    auto request = std::make_shared<PamRequest>();
    const std::weak_ptr<PamRequest> weak = request;
    request->conversation = dialog_->open(std::move(reason), [weak] {
        if (auto live = weak.lock())
            live->outcome.complete(false);
    });
    PamRun run{settings_.service.toLocal8Bit(), user_, settings_.configFolder.toLocal8Bit()};
    request->outcome.completeFrom(decide(weak, std::move(run)));
    const bool ok = co_await request->outcome.future();
    // A question still waiting is refused, and the dialog closes.
    request->exchange->end();
    request->conversation.reset();
    co_return ok;
}

} // namespace kelpbox
