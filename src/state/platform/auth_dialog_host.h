#pragma once

// The app's own dialog for the system's authentication, as QML shows it: the
// request on screen (one at a time), what the system said during it and the
// question waiting for the user's answer.

#include "base/async.h"

#include "data/platform/authenticator.h"

#include <QObject>
#include <QVariantList>

#include <functional>
#include <optional>

namespace kelpbox {

class AuthDialogHost final : public QObject, public AuthDialog {
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QString reason READ reason NOTIFY changed)
    // What the system said so far, oldest first: [{text, error}].
    Q_PROPERTY(QVariantList messages READ messages NOTIFY changed)
    Q_PROPERTY(bool asking READ asking NOTIFY changed)
    // The question as a label: the system's prompt without its trailing colon.
    Q_PROPERTY(QString question READ question NOTIFY changed)
    // The answer stays hidden as it is typed.
    Q_PROPERTY(bool secret READ secret NOTIFY changed)

public:
    std::unique_ptr<AuthConversation> open(QString reason, std::function<void()> cancelled) override;

    bool active() const { return request_ != 0; }
    const QString& reason() const { return reason_; }
    const QVariantList& messages() const { return messages_; }
    bool asking() const { return pending_.has_value(); }
    const QString& question() const { return question_; }
    bool secret() const { return secret_; }

    // The answer to the question on screen.
    Q_INVOKABLE void answer(const QString& text);
    // The user gives up: the request ends as not authenticated.
    Q_INVOKABLE void cancel();

signals:
    void changed();

private:
    friend class HostConversation;
    SharedFuture<std::optional<QString>> ask(quint64 request, const AuthMessage& question);
    void tell(quint64 request, const AuthMessage& message);
    void again(quint64 request, const AuthMessage& why);
    // Closes the dialog of `request` if it is still on screen; `cancelled`
    // says whether to tell the request's owner.
    void finish(quint64 request, bool cancelled);
    void refuse();

    quint64 request_ = 0;
    quint64 lastRequest_ = 0;
    std::function<void()> cancelled_;
    QString reason_;
    QVariantList messages_;
    // How many of the messages came before the last answer.
    qsizetype saidBeforeAnswer_ = 0;
    QString question_;
    bool secret_ = false;
    std::optional<Completer<std::optional<QString>>> pending_;
};

} // namespace kelpbox
