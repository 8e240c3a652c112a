#pragma once

#include <QString>

#include <chrono>
#include <exception>
#include <string>

namespace kelpbox {

// What a failure means to the code that decides what to do next. It is set
// once, where the failure is raised or where a back end reads a service's
// answer (a Bot API code and description, an RPC error name); every decision
// after that reads the kind, never the text, which only people read.
enum class FailureKind {
    other,            // nothing anyone decides on: shown or logged as it is
    offline,          // the service was out of reach
    replyLost,        // the request went out and its answer never came
    notFound,         // the message or file the request named is gone
    notModified,      // an edit that would change nothing
    refused,          // the service said no
    noAccess,         // the bot may not act in the chat now: its rights were taken, or it was removed
    rateLimited,      // the service asked to wait before the request goes again
    sessionEnded,     // the service ended the session: sign in again
    locked,           // the drive's key is not loaded
    localCheck,       // a check of this system's own stopped the request before it went out
    serverTrouble,    // a passing fault of the service: worth another try
    referenceExpired, // a file reference went stale: read the message again
    migrated,         // the service moved the account's calls to another data centre
    fileMigrated,     // the service serves this file from another data centre
    keyDuplicated,    // the service saw the connection's key twice: make another
    passwordNeeded,   // the account has a password: the sign-in asks for it
    codeExpired,      // the login code is spent or too old
    alreadyDone,      // a call sent again had landed the first time: look for what it made
    partsMissing,     // the uploaded parts a send names are not where it went: send them there again
};

// Base of every failure the system raises itself. `what()` is the text shown
// to a user; `message()` is the bare message; `kind()` is what callers decide on.
class Exception : public std::exception {
public:
    explicit Exception(QString message, FailureKind kind = FailureKind::other);
    const char* what() const noexcept override { return text_.c_str(); }
    const QString& message() const { return message_; }
    QString toString() const { return QString::fromStdString(text_); }
    FailureKind kind() const { return kind_; }

protected:
    // Subclasses whose text differs from the message call this from their constructor.
    void setText(const QString& text) { text_ = text.toStdString(); }
    // Subclasses that learn their kind only from what they were given call this from their constructor.
    void setKind(FailureKind kind) { kind_ = kind; }

private:
    QString message_;
    std::string text_;
    FailureKind kind_;
};

// The kind of any failure: `other` for failures the system did not raise itself.
FailureKind failureKind(const std::exception_ptr& error);

// A call made out of order, or on an object in the wrong state. Its text is
// "Bad state: " followed by the message.
class StateError : public Exception {
public:
    explicit StateError(const QString& message, FailureKind kind = FailureKind::other);
};

class ArgumentError : public Exception {
public:
    using Exception::Exception;
};

class FormatError : public Exception {
public:
    using Exception::Exception;
};

// Reading past the end of a buffer, or a value outside its allowed range.
class RangeError : public Exception {
public:
    using Exception::Exception;
};

// A value of the wrong type: a stored field of the wrong JSON type, a TL object of the wrong type.
class TypeError : public Exception {
public:
    using Exception::Exception;
};

class UnsupportedError : public Exception {
public:
    using Exception::Exception;
};

// A call that took too long: the other end counts as out of reach.
class TimeoutError : public Exception {
public:
    explicit TimeoutError(const QString& message,
                          std::chrono::milliseconds duration = std::chrono::milliseconds{0});
    std::chrono::milliseconds duration() const { return duration_; }

private:
    std::chrono::milliseconds duration_;
};

class SocketError : public Exception {
public:
    explicit SocketError(QString message, FailureKind kind = FailureKind::offline)
        : Exception(std::move(message), kind) {}
};

class FileSystemError : public Exception {
public:
    FileSystemError(const QString& message, const QString& path);
    const QString& path() const { return path_; }

private:
    QString path_;
};

// The text of any exception, for logs and for screens.
QString errorText(const std::exception_ptr& error);
QString errorText(const std::exception& error);

} // namespace kelpbox
