#pragma once

// The desktop's hand-over of files and links to other applications: a file
// to its default application, a web or mail link to the browser or mail
// program, and a file to share.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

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
    // Offers the file to share. This desktop has no share sheet: the file
    // manager shows the file selected, else its folder opens. False when
    // nothing on the system took it.
    [[nodiscard]] virtual QCoro::Task<bool> share(QString path) = 0;
};

// The desktop's handler of addresses (QDesktopServices unless one is given);
// on Linux Share asks the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1) first.
class SystemDesktopOpener final : public DesktopOpener {
public:
    // True when something on the system took the address.
    using UrlHandler = std::function<bool(const QUrl&)>;
    explicit SystemDesktopOpener(UrlHandler handler = {});

    OpenResult openFile(const QString& path) override;
    bool openUrl(const QUrl& url) override;
    QCoro::Task<bool> share(QString path) override;

private:
    UrlHandler handler_;
};

// Records what it was asked and gives the answers a test sets.
class FakeDesktopOpener final : public DesktopOpener {
public:
    OpenResult openFile(const QString& path) override;
    bool openUrl(const QUrl& url) override;
    QCoro::Task<bool> share(QString path) override;

    OpenResult fileAnswer;
    bool urlAnswer = true;
    bool shareAnswer = true;
    QStringList openedFiles;
    QList<QUrl> openedUrls;
    QStringList sharedFiles;
};

} // namespace kelpbox
