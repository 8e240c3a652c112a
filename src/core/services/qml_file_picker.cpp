#include "core/services/qml_file_picker.h"

#include "base/errors.h"

#include <QCoroSignal>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QStandardPaths>
#include <QWindow>

#include <memory>

namespace kelpbox {

namespace {

QList<PickedFile> pickedFiles(const QList<QUrl>& urls) {
    QList<PickedFile> files;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            files.append(pickedFileAt(url.toLocalFile()));
    }
    return files;
}

QWindow* appWindow(QQmlEngine* engine) {
    auto* app = qobject_cast<QQmlApplicationEngine*>(engine);
    if (!app)
        return nullptr;
    const auto roots = app->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QWindow*>(roots.constFirst());
}

} // namespace

QmlFilePicker::QmlFilePicker(QQmlEngine* engine) : engine_(engine) {}

QCoro::Task<std::optional<PickedFile>> QmlFilePicker::pickFile() {
    const auto urls = co_await run("import QtQuick.Dialogs\nFileDialog { fileMode: FileDialog.OpenFile }",
                                   "selectedFiles");
    const QList<PickedFile> files = urls ? pickedFiles(*urls) : QList<PickedFile>{};
    if (files.isEmpty())
        co_return std::nullopt;
    co_return files.constFirst();
}

QCoro::Task<QList<PickedFile>> QmlFilePicker::pickFiles() {
    const auto urls = co_await run("import QtQuick.Dialogs\nFileDialog { fileMode: FileDialog.OpenFiles }",
                                   "selectedFiles");
    co_return urls ? pickedFiles(*urls) : QList<PickedFile>{};
}

QCoro::Task<std::optional<QString>> QmlFilePicker::pickFolder() {
    const auto urls = co_await run("import QtQuick.Dialogs\nFolderDialog {}", "selectedFolder");
    if (!urls || urls->isEmpty() || !urls->constFirst().isLocalFile())
        co_return std::nullopt;
    co_return urls->constFirst().toLocalFile();
}

QCoro::Task<std::optional<QString>> QmlFilePicker::pickSaveLocation(QString suggestedName) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QVariantMap start;
    start.insert(QStringLiteral("currentFolder"), QUrl::fromLocalFile(folder));
    start.insert(QStringLiteral("selectedFile"), QUrl::fromLocalFile(folder + QLatin1Char('/') + suggestedName));
    const auto urls = co_await run("import QtQuick.Dialogs\nFileDialog { fileMode: FileDialog.SaveFile }",
                                   "selectedFile", start);
    if (!urls || urls->isEmpty() || !urls->constFirst().isLocalFile())
        co_return std::nullopt;
    co_return urls->constFirst().toLocalFile();
}

QCoro::Task<std::optional<QList<QUrl>>> QmlFilePicker::run(QByteArray qml, const char* resultProperty,
                                                          QVariantMap properties) {
    if (!engine_)
        throw StateError(QStringLiteral("No file dialog is available"));
    QQmlComponent component(engine_);
    component.setData(qml, QUrl());
    // The dialog is ours until it answers; deleteLater because its signal is still on the stack then.
    std::unique_ptr<QObject, void (*)(QObject*)> dialog(component.create(), [](QObject* o) {
        if (o)
            o->deleteLater();
    });
    if (!dialog)
        throw StateError(QStringLiteral("No file dialog is available"));
    if (QWindow* window = appWindow(engine_))
        dialog->setProperty("parentWindow", QVariant::fromValue(window));
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        dialog->setProperty(it.key().toUtf8().constData(), it.value());

    detail::DialogWaiter waiter;
    QObject::connect(dialog.get(), SIGNAL(accepted()), &waiter, SLOT(onAccepted()));
    QObject::connect(dialog.get(), SIGNAL(rejected()), &waiter, SLOT(onRejected()));
    current_ = dialog.get();
    QMetaObject::invokeMethod(dialog.get(), "open");
    // A dialog whose implementation failed to load never shows and never answers.
    if (!dialog->property("visible").toBool())
        throw StateError(QStringLiteral("No file dialog is available"));
    const bool accepted = co_await qCoro(&waiter, &detail::DialogWaiter::finished);
    if (!accepted)
        co_return std::nullopt;
    const QVariant result = dialog->property(resultProperty);
    if (result.canConvert<QList<QUrl>>())
        co_return result.value<QList<QUrl>>();
    co_return QList<QUrl>{result.toUrl()};
}

} // namespace kelpbox
