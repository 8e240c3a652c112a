#pragma once

// The desktop's hand-over of files and links to other applications: a file
// to its default application, a web or mail link to the browser or mail
// program, and a file to share.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace kelpbox {

enum class OpenOutcome { done, noApp, failed };

struct OpenResult {
    OpenOutcome outcome = OpenOutcome::done;
    QString message; // for `failed`

    bool operator==(const OpenResult&) const = default;
};

class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    virtual OpenResult openFile(const QString& path) = 0;
    // False when nothing on the system takes the link.
    virtual bool openUrl(const QUrl& url) = 0;
    // Offers the file to share: this desktop has no share sheet, so its folder opens with it shown.
    virtual bool share(const QString& path) = 0;
};

// QDesktopServices.
class SystemDesktopOpener final : public DesktopOpener {
public:
    OpenResult openFile(const QString& path) override;
    bool openUrl(const QUrl& url) override;
    bool share(const QString& path) override;
};

// Records what it was asked and gives the answers a test sets.
class FakeDesktopOpener final : public DesktopOpener {
public:
    OpenResult openFile(const QString& path) override;
    bool openUrl(const QUrl& url) override;
    bool share(const QString& path) override;

    OpenResult fileAnswer;
    bool urlAnswer = true;
    bool shareAnswer = true;
    QStringList openedFiles;
    QList<QUrl> openedUrls;
    QStringList sharedFiles;
};

} // namespace kelpbox
