#pragma once

// The failures that the drive and the sign-in flows report upward.

#include "base/errors.h"

#include <chrono>
#include <exception>
#include <optional>

namespace kelpbox {

// Telegram, or the system on its behalf, refused or could not carry out a
// request. The back end that reads Telegram's answer gives it its kind; the
// system's own checks give `FailureKind::localCheck`.
class TelegramApiException : public Exception {
public:
    explicit TelegramApiException(QString description, std::optional<int> errorCode = std::nullopt,
                                  std::optional<QString> rpcError = std::nullopt,
                                  std::optional<std::chrono::seconds> retryAfter = std::nullopt,
                                  FailureKind kind = FailureKind::refused);
    // A check of the system's own: nothing went to Telegram.
    static TelegramApiException localCheck(QString description);

    const std::optional<int>& errorCode() const { return errorCode_; }
    const QString& description() const { return message(); }
    const std::optional<QString>& rpcError() const { return rpcError_; }
    // Telegram asked to wait this long before the request is made again.
    const std::optional<std::chrono::seconds>& retryAfter() const { return retryAfter_; }

private:
    std::optional<int> errorCode_;
    std::optional<QString> rpcError_;
    std::optional<std::chrono::seconds> retryAfter_;
};

// Telegram could not be reached. One instance serves every throw.
class TelegramOfflineException : public Exception {
public:
    static const TelegramOfflineException& instance();
    [[noreturn]] static void raise();
    static std::exception_ptr ptr();

protected:
    TelegramOfflineException();
};

// The request went out and its answer never came (the connection dropped or
// the answer was too late): Telegram may have carried it out. Handled as
// offline; a caller that can tell whether it landed looks before trying again.
// One instance serves every throw.
class TelegramReplyLostException : public TelegramOfflineException {
public:
    [[noreturn]] static void raise();
    static std::exception_ptr ptr();

private:
    TelegramReplyLostException();
};

// The drive is encrypted and its key is not loaded. One instance serves every throw.
class DriveLockedException : public Exception {
public:
    static const DriveLockedException& instance();
    [[noreturn]] static void raise();
    static std::exception_ptr ptr();

private:
    DriveLockedException();
};

// The one table of what a user reads for a failure: Telegram's own sentence
// or a check's, the fixed sentence of its kind, or the failure's text; a
// failure the system did not raise itself shows a fixed sentence, never the
// name or text of its type.
QString failureText(const std::exception_ptr& error);
inline const QString kUnexpectedFailureText = QStringLiteral("Something unexpected went wrong. Try again.");

} // namespace kelpbox
