/*
 * Builds the errors of the Telegram layer and turns a caught failure into text for the user. The
 * offline, lost-reply and locked errors each have a `ptr()` that hands out one shared exception,
 * which `raise()` rethrows and `instance()` reads. `failureText` decides by failure kind first and
 * looks at the exception's own type only when the kind has no fixed wording.
 */
#include "models/telegram_exceptions.h"

namespace kelpbox {

namespace {

// The object inside `shared`: rethrowing does not copy it, and `shared` keeps it alive.
template <typename E>
const E& heldBy(const std::exception_ptr& shared) {
    // The reference stays valid after the handler ends only because `shared` still owns the
    // exception, so callers pass a pointer that lives in a static. An exception of another type is
    // not caught here and propagates.
    try {
        std::rethrow_exception(shared);
    } catch (const E& e) {
        return e;
    }
}

} // namespace

TelegramApiException::TelegramApiException(QString description, std::optional<int> errorCode,
                                           std::optional<QString> rpcError,
                                           std::optional<std::chrono::seconds> retryAfter, FailureKind kind)
    : Exception(std::move(description), kind), errorCode_(errorCode), rpcError_(std::move(rpcError)),
      retryAfter_(retryAfter) {
    QString text = QStringLiteral("Telegram error");
    if (errorCode_)
        text += QLatin1Char(' ') + QString::number(*errorCode_);
    // Uses `message()` because `description` was already moved into the base. Code 400 with "Bad
    // Request" gives "Telegram error 400: Bad Request".
    setText(text + QStringLiteral(": ") + message());
}

TelegramApiException TelegramApiException::localCheck(QString description) {
    return TelegramApiException(std::move(description), std::nullopt, std::nullopt, std::nullopt,
                                FailureKind::localCheck);
}

TelegramOfflineException::TelegramOfflineException()
    : Exception(QStringLiteral("You're offline. Telegram couldn't be reached."), FailureKind::offline) {}

// Set in the body, after the base is constructed, so this kind replaces the one the base set.
TelegramReplyLostException::TelegramReplyLostException() { setKind(FailureKind::replyLost); }

std::exception_ptr TelegramOfflineException::ptr() {
    // Thrown through one exception_ptr, so every catch sees the same object.
    static const std::exception_ptr p = std::make_exception_ptr(TelegramOfflineException());
    return p;
}

const TelegramOfflineException& TelegramOfflineException::instance() {
    return heldBy<TelegramOfflineException>(ptr());
}

void TelegramOfflineException::raise() { std::rethrow_exception(ptr()); }

// The static is built on the first call, which C++ makes thread-safe, and lives until the process
// ends.
std::exception_ptr TelegramReplyLostException::ptr() {
    static const std::exception_ptr p = std::make_exception_ptr(TelegramReplyLostException());
    return p;
}

void TelegramReplyLostException::raise() { std::rethrow_exception(ptr()); }

DriveLockedException::DriveLockedException()
    : Exception(QStringLiteral("This drive is encrypted. Enter your passphrase to unlock it."), FailureKind::locked) {}

std::exception_ptr DriveLockedException::ptr() {
    static const std::exception_ptr p = std::make_exception_ptr(DriveLockedException());
    return p;
}

const DriveLockedException& DriveLockedException::instance() { return heldBy<DriveLockedException>(ptr()); }

void DriveLockedException::raise() { std::rethrow_exception(ptr()); }


QString failureText(const std::exception_ptr& error) {
    switch (failureKind(error)) {
    case FailureKind::offline:
    case FailureKind::replyLost: return TelegramOfflineException::instance().message();
    case FailureKind::locked: return DriveLockedException::instance().message();
    default: break;
    }
    // A failure that says nothing (a refusal with an empty description) never shows as a blank.
    try {
        // `error` must hold an exception here, as std::rethrow_exception does not accept null. The
        // TelegramApiException handler has to come before the one for Exception, its base, which
        // would otherwise catch it and show the longer `toString()` text instead of the bare
        // description.
        std::rethrow_exception(error);
    } catch (const TelegramApiException& e) {
        if (!e.description().trimmed().isEmpty())
            return e.description();
    } catch (const Exception& e) {
        if (!e.message().trimmed().isEmpty())
            return e.toString();
    } catch (...) {
        // Not raised by the system: its text is a library's, or its type's name.
    }
    return kUnexpectedFailureText;
}

} // namespace kelpbox
