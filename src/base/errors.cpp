#include "base/errors.h"

namespace kelpbox {

Exception::Exception(QString message) : message_(std::move(message)), text_(message_.toStdString()) {}

StateError::StateError(const QString& message) : Exception(message) {
    setText(QStringLiteral("Bad state: ") + message);
}

TimeoutError::TimeoutError(const QString& message, std::chrono::milliseconds duration)
    : Exception(message), duration_(duration) {}

FileSystemError::FileSystemError(const QString& message, const QString& path)
    : Exception(message), path_(path) {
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
        return QStringLiteral("Unknown error");
    }
}

} // namespace kelpbox
