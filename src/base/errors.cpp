/*
 * Builds the system's exceptions and reads a kind or a display text back from a caught one. Both
 * readers rethrow a stored exception_ptr to learn its type, and neither lets that exception
 * escape.
 */
#include "base/errors.h"

namespace kelpbox {

// text_ reads message_, as the parameter has been moved from by then; this needs message_ declared
// before text_.
Exception::Exception(QString message, FailureKind kind)
    : message_(std::move(message)), text_(message_.toStdString()), kind_(kind) {}

FailureKind failureKind(const std::exception_ptr& error) {
    try {
        // Rethrowing a null pointer is undefined, so null skips to other.
        if (error)
            std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.kind();
    } catch (...) {
        // Not raised by the system itself: nothing to decide on.
    }
    return FailureKind::other;
}

StateError::StateError(const QString& message, FailureKind kind) : Exception(message, kind) {
    setText(QStringLiteral("Bad state: ") + message);
}

TimeoutError::TimeoutError(const QString& message, std::chrono::milliseconds duration)
    : Exception(message, FailureKind::offline), duration_(duration) {}

FileSystemError::FileSystemError(const QString& message, const QString& path)
    : Exception(message), path_(path) {
    // Only the shown text gains the path; message() stays bare.
    if (!path.isEmpty())
        setText(message + QStringLiteral(", path = '") + path + QStringLiteral("'"));
}

QString errorText(const std::exception& error) {
    if (auto* own = dynamic_cast<const Exception*>(&error))
        return own->toString();
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        // Reached when the thrown object does not derive from std::exception.
        return QStringLiteral("Unknown error");
    }
}

} // namespace kelpbox
