#pragma once

// The desktop's open-file and pick-folder dialogs, shown over the app's
// window through Qt Quick Dialogs.

#include "data/platform/file_picker.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>

#include <optional>

namespace kelpbox {

class QmlFilePicker final : public FilePicker {
public:
    explicit QmlFilePicker(QQmlEngine* engine);

    QCoro::Task<std::optional<PickedFile>> pickFile() override;
    QCoro::Task<QList<PickedFile>> pickFiles() override;
    QCoro::Task<std::optional<QString>> pickFolder() override;
    QCoro::Task<std::optional<QString>> pickSaveLocation(QString suggestedName) override;

    // The dialog on screen, if any: lets tests answer it.
    QObject* currentDialog() const { return current_; }

private:
    // The chosen entries, none when the dialog was cancelled.
    QCoro::Task<std::optional<QList<QUrl>>> run(QByteArray qml, const char* resultProperty,
                                                QVariantMap properties = {});

    QPointer<QQmlEngine> engine_;
    QPointer<QObject> current_;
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
