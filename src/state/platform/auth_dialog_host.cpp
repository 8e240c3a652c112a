#include "state/platform/auth_dialog_host.h"

#include <QPointer>
#include <QVariantMap>

namespace kelpbox {

class HostConversation final : public AuthConversation {
public:
    HostConversation(AuthDialogHost* host, quint64 request) : host_(host), request_(request) {}
    ~HostConversation() override {
        if (host_)
            host_->finish(request_, false);
    }

    QCoro::Task<std::optional<QString>> ask(AuthMessage question) override {
        if (!host_)
            co_return std::nullopt;
        // Nothing of this object is touched once the answer is awaited: the
        // conversation may end (and go) before the user answers.
        const SharedFuture<std::optional<QString>> answer = host_->ask(request_, question);
        co_return co_await answer;
    }

    void tell(AuthMessage message) override {
        if (host_)
            host_->tell(request_, message);
    }

    void again(AuthMessage why) override {
        if (host_)
            host_->again(request_, why);
    }

private:
    QPointer<AuthDialogHost> host_;
    quint64 request_;
};

std::unique_ptr<AuthConversation> AuthDialogHost::open(QString reason, std::function<void()> cancelled) {
    // A newer request takes the dialog over: the older one ends cancelled.
    if (request_ != 0)
        finish(request_, true);
    request_ = ++lastRequest_;
    cancelled_ = std::move(cancelled);
    reason_ = std::move(reason);
    messages_.clear();
    saidBeforeAnswer_ = 0;
    question_.clear();
    secret_ = false;
    Q_EMIT changed();
    return std::make_unique<HostConversation>(this, request_);
}

SharedFuture<std::optional<QString>> AuthDialogHost::ask(quint64 request, const AuthMessage& question) {
    Completer<std::optional<QString>> answer;
    if (request != request_) {
        answer.complete(std::nullopt);
        return answer.future();
    }
    refuse();
    QString label = question.text.trimmed();
    if (label.endsWith(QLatin1Char(':')))
        label.chop(1);
    question_ = label.trimmed();
    secret_ = question.kind != AuthMessage::Kind::text;
    pending_ = answer;
    Q_EMIT changed();
    return answer.future();
}

void AuthDialogHost::tell(quint64 request, const AuthMessage& message) {
    if (request != request_ || message.text.trimmed().isEmpty())
        return;
    messages_.append(QVariantMap{{QStringLiteral("text"), message.text.trimmed()},
                                 {QStringLiteral("error"), message.kind == AuthMessage::Kind::error}});
    Q_EMIT changed();
}

void AuthDialogHost::again(quint64 request, const AuthMessage& why) {
    if (request != request_)
        return;
    // What came after the answer explains the refusal; what came before was
    // for the run that is over.
    QVariantList kept{QVariantMap{{QStringLiteral("text"), why.text},
                                  {QStringLiteral("error"), why.kind == AuthMessage::Kind::error}}};
    kept.append(messages_.mid(std::min<qsizetype>(saidBeforeAnswer_, messages_.size())));
    messages_ = kept;
    saidBeforeAnswer_ = 0;
    Q_EMIT changed();
}

void AuthDialogHost::answer(const QString& text) {
    if (!pending_)
        return;
    saidBeforeAnswer_ = messages_.size();
    auto pending = std::move(*pending_);
    pending_.reset();
    question_.clear();
    Q_EMIT changed();
    // A copy of its own, which the authenticator wipes once it has passed it on.
    pending.complete(std::optional<QString>(QString(text.constData(), text.size())));
}

void AuthDialogHost::cancel() {
    if (request_ != 0)
        finish(request_, true);
}

void AuthDialogHost::refuse() {
    if (!pending_)
        return;
    auto pending = std::move(*pending_);
    pending_.reset();
    pending.complete(std::nullopt);
}

void AuthDialogHost::finish(quint64 request, bool cancelled) {
    if (request != request_)
        return;
    std::function<void()> tellOwner = std::move(cancelled_);
    cancelled_ = nullptr;
    request_ = 0;
    refuse();
    // The reason and the messages stay for the dialog's way out.
    question_.clear();
    Q_EMIT changed();
    if (cancelled && tellOwner)
        tellOwner();
}

} // namespace kelpbox
