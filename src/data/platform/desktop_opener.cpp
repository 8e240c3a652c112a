#include "data/platform/desktop_opener.h"

#include "base/async.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>

#ifdef Q_OS_LINUX
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#endif

Q_LOGGING_CATEGORY(lcOpener, "kelpbox.opener")

namespace kelpbox {

namespace {

#ifdef Q_OS_LINUX
// Long enough for a file manager that the bus starts for the call.
constexpr int kShowItemsTimeoutMs = 10'000;

// Asks the desktop's file manager to show the file selected; false when none answers yes.
QCoro::Task<bool> showInFileManager(QString path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // The answer resumes this through the event loop, never inside the watcher's own signal.
    Completer<QDBusMessage> answered;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [answered](QDBusPendingCallWatcher* w) mutable {
                         answered.complete(w->reply());
                         w->deleteLater();
                     });
    const QDBusMessage reply = co_await answered.future();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCInfo(lcOpener).noquote() << "No file manager showed the file:" << reply.errorMessage();
        co_return false;
    }
    co_return true;
}
#endif

} // namespace

SystemDesktopOpener::SystemDesktopOpener(UrlHandler handler)
    : handler_(handler ? std::move(handler) : UrlHandler(&QDesktopServices::openUrl)) {}

OpenResult SystemDesktopOpener::openFile(const QString& path) {
    if (!QFileInfo::exists(path))
        return {OpenOutcome::failed, QStringLiteral("The file is no longer on this device")};
    // The desktop reports only whether something took the file.
    return handler_(QUrl::fromLocalFile(path)) ? OpenResult{} : OpenResult{OpenOutcome::noApp, {}};
}

bool SystemDesktopOpener::openUrl(const QUrl& url) {
    return handler_(url);
}

QCoro::Task<bool> SystemDesktopOpener::share(QString path) {
#ifdef Q_OS_LINUX
    const bool shown = co_await showInFileManager(path);
    if (shown)
        co_return true;
#endif
    co_return handler_(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

OpenResult FakeDesktopOpener::openFile(const QString& path) {
    openedFiles.append(path);
    return fileAnswer;
}

bool FakeDesktopOpener::openUrl(const QUrl& url) {
    openedUrls.append(url);
    return urlAnswer;
}

QCoro::Task<bool> FakeDesktopOpener::share(QString path) {
    sharedFiles.append(path);
    co_return shareAnswer;
}

} // namespace kelpbox
