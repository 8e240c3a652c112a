#pragma once

// The operating system's own user authentication (a password, a fingerprint,
// whatever the system asks its user for), and the app's own dialog in which
// the system talks to the user.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kelpbox {

class Authenticator {
public:
    virtual ~Authenticator() = default;
    // Whether the device can authenticate its user at all.
    virtual QCoro::Task<bool> isDeviceSupported() = 0;
    // Asks the user, showing `reason`; true only when the user passed.
    virtual QCoro::Task<bool> authenticate(QString reason) = 0;
};

// One thing the system says to its user while it authenticates them.
struct AuthMessage {
    enum class Kind {
        secret, // a question whose answer stays hidden as it is typed
        text,   // a question whose answer shows
        info,   // wants no answer
        error,  // wants no answer
    };
    Kind kind = Kind::info;
    QString text;

    bool isQuestion() const { return kind == Kind::secret || kind == Kind::text; }
    bool operator==(const AuthMessage&) const = default;
};

// The dialog of one request, open while this lives.
class AuthConversation {
public:
    virtual ~AuthConversation() = default;
    // Shows the question and resolves to the user's answer; none once the
    // request is cancelled or its dialog gone.
    virtual QCoro::Task<std::optional<QString>> ask(AuthMessage question) = 0;
    virtual void tell(AuthMessage message) = 0;
    // The system refused and starts over in the same dialog: what it said
    // before the last answer goes, and `why` shows.
    virtual void again(AuthMessage why) = 0;
};

// The app's own dialog for the system's authentication.
class AuthDialog {
public:
    virtual ~AuthDialog() = default;
    // Opens the dialog for a request made for `reason`. `cancelled` runs once
    // when the user gives up before the conversation ends; a newer request
    // that takes the dialog over cancels the older one.
    virtual std::unique_ptr<AuthConversation> open(QString reason, std::function<void()> cancelled) = 0;
};

// Overwrites a secret held only here. A buffer shared with another holder
// (or read-only) is left to that holder, which drops it in its own time.
void wipeSecret(QString& secret);
void wipeSecret(QByteArray& secret);

// Scripted answers, with the reasons it was asked with.
class FakeAuthenticator final : public Authenticator {
public:
    QCoro::Task<bool> isDeviceSupported() override;
    QCoro::Task<bool> authenticate(QString reason) override;

    bool supported = true;
    bool failSupportQuery = false;
    bool passes = true;
    bool failAuthentication = false;
    QStringList reasons;
};

} // namespace kelpbox
