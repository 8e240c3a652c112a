#pragma once

#include <QString>

#include <chrono>
#include <exception>
#include <string>

namespace kelpbox {

// Base of every failure the system raises itself. `what()` is the text shown
// to a user or matched by a caller; `message()` is the bare message.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const char* what() const noexcept override { return text_.c_str(); }
    const QString& message() const { return message_; }
    QString toString() const { return QString::fromStdString(text_); }

protected:
    // Subclasses whose text differs from the message call this from their constructor.
    void setText(const QString& text) { text_ = text.toStdString(); }

private:
    QString message_;
    std::string text_;
};

// A call made out of order, or on an object in the wrong state. Its text is
// "Bad state: " followed by the message; some retry rules match on that text.
class StateError : public Exception {
public:
    explicit StateError(const QString& message);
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
    using Exception::Exception;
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
