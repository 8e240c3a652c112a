#include "data/platform/desktop_opener.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace kelpbox {

OpenResult SystemDesktopOpener::openFile(const QString& path) {
    if (!QFileInfo::exists(path))
        return {OpenOutcome::failed, QStringLiteral("The file is no longer on this device")};
    // The desktop reports only whether something took the file.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path)) ? OpenResult{} : OpenResult{OpenOutcome::noApp, {}};
}

bool SystemDesktopOpener::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

bool SystemDesktopOpener::share(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

OpenResult FakeDesktopOpener::openFile(const QString& path) {
    openedFiles.append(path);
    return fileAnswer;
}

bool FakeDesktopOpener::openUrl(const QUrl& url) {
    openedUrls.append(url);
    return urlAnswer;
}

bool FakeDesktopOpener::share(const QString& path) {
    sharedFiles.append(path);
    return shareAnswer;
}

} // namespace kelpbox
