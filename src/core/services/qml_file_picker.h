#pragma once

// The file picker of the desktop: the app's own dialog, shown over the app's
// window, to choose one file, several files, a folder, or where to save a
// copy. An open dialog starts where the last one was left.

#include "data/platform/file_picker.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <optional>

namespace kelpbox {

class QmlFilePicker final : public FilePicker {
public:
    // Without an engine every pick fails until `attach` gives one.
    explicit QmlFilePicker(QQmlEngine* engine = nullptr);
    void attach(QQmlEngine* engine) { engine_ = engine; }

    QCoro::Task<std::optional<PickedFile>> pickFile() override;
    QCoro::Task<QList<PickedFile>> pickFiles() override;
    QCoro::Task<std::optional<QString>> pickFolder() override;
    QCoro::Task<std::optional<QString>> pickSaveLocation(QString suggestedName) override;

    // The dialog on screen, if any: lets tests answer it.
    QObject* currentDialog() const { return current_; }

private:
    struct Answer {
        QStringList paths;
        QString shownFolder;
    };
    // What was chosen, none when the dialog was cancelled.
    QCoro::Task<std::optional<Answer>> run(QString mode, QString startFolder, QString suggestedName = {});
    QCoro::Task<QList<PickedFile>> pickOpen(QString mode);

    QPointer<QQmlEngine> engine_;
    QPointer<QObject> current_;
    QString lastFolder_;
};

namespace detail {

// Turns a dialog's accepted/rejected signals into one answer.
class DialogWaiter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void finished(bool accepted);
public slots:
    void onAccepted() { emit finished(true); }
    void onRejected() { emit finished(false); }
};

} // namespace detail

} // namespace kelpbox
