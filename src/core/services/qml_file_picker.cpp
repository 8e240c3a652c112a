/*
 * Shows the QML file dialog over the application window and turns its answer into picked files or
 * paths. The public picks differ in the mode and start folder they pass to run(), which creates
 * the dialog, waits for its accepted or rejected signal and reads the chosen paths from its
 * properties. A cancelled dialog gives an empty result, while a dialog that can't be shown throws
 * StateError. lastFolder_ carries the place from one open dialog to the next.
 */
#include "core/services/qml_file_picker.h"

#include "base/errors.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>

#include <memory>

namespace kelpbox {

namespace {

// Null unless the engine is a QQmlApplicationEngine whose first root object is a window; a plain
// QQmlEngine has no list of roots to look in.
QQuickWindow* appWindow(QQmlEngine* engine) {
    auto* app = qobject_cast<QQmlApplicationEngine*>(engine);
    if (!app)
        return nullptr;
    const auto roots = app->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.constFirst());
}

// The check for an empty path comes first, so a picker that has no last folder yet falls back to
// the default.
bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// A dialog that opens files or a folder starts in the folder used last while
// it still exists, else in the user's home (never the process's own folder).
QString openStartFolder(const QString& lastUsed) { return isFolder(lastUsed) ? lastUsed : QDir::homePath(); }

// The save dialog starts in the desktop's download folder when there is one,
// else in the user's home.
QString saveStartFolder() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return isFolder(downloads) ? downloads : QDir::homePath();
}

} // namespace

QmlFilePicker::QmlFilePicker(QQmlEngine* engine) : engine_(engine) {}

// Shared by the modes "file" and "files". A cancelled dialog returns before lastFolder_ is
// written, so the next one starts where this one did.
QCoro::Task<QList<PickedFile>> QmlFilePicker::pickOpen(QString mode) {
    const std::optional<Answer> answer = co_await run(mode, openStartFolder(lastFolder_));
    QList<PickedFile> files;
    if (!answer)
        co_return files;
    // The folder on show when the user accepted, which may differ from the one the dialog started
    // in.
    lastFolder_ = answer->shownFolder;
    for (const QString& path : answer->paths)
        files.append(pickedFileAt(path));
    co_return files;
}

// An empty list means cancelled; otherwise the first entry is the file.
QCoro::Task<std::optional<PickedFile>> QmlFilePicker::pickFile() {
    const QList<PickedFile> files = co_await pickOpen(QStringLiteral("file"));
    if (files.isEmpty())
        co_return std::nullopt;
    co_return files.constFirst();
}

QCoro::Task<QList<PickedFile>> QmlFilePicker::pickFiles() { return pickOpen(QStringLiteral("files")); }

// After taking /data/photos, absolutePath() gives /data, and that becomes the next start folder.
QCoro::Task<std::optional<QString>> QmlFilePicker::pickFolder() {
    const std::optional<Answer> answer = co_await run(QStringLiteral("folder"), openStartFolder(lastFolder_));
    if (!answer || answer->paths.isEmpty())
        co_return std::nullopt;
    // The next dialog starts beside the folder taken, not inside it.
    lastFolder_ = QFileInfo(answer->paths.constFirst()).absolutePath();
    co_return answer->paths.constFirst();
}

// Neither reads nor writes lastFolder_, so saving a copy doesn't move the place where the open
// dialogs start.
QCoro::Task<std::optional<QString>> QmlFilePicker::pickSaveLocation(QString suggestedName) {
    const std::optional<Answer> answer = co_await run(QStringLiteral("save"), saveStartFolder(), suggestedName);
    if (!answer || answer->paths.isEmpty())
        co_return std::nullopt;
    co_return answer->paths.constFirst();
}

QCoro::Task<std::optional<QmlFilePicker::Answer>> QmlFilePicker::run(QString mode, QString startFolder,
                                                                   QString suggestedName) {
    // engine_ is a QPointer, so an engine that was destroyed reads as null here and ends in the
    // same error as one that was never attached.
    QQuickWindow* window = engine_ ? appWindow(engine_) : nullptr;
    if (!window)
        throw StateError(QStringLiteral("No file dialog is available"));
    QQmlComponent component(engine_, QUrl(QStringLiteral("qrc:/Kelpbox/core/services/FilePickerDialog.qml")));
    // The dialog is ours until it answers; deleteLater because its signal is still on the stack then.
    std::unique_ptr<QObject, void (*)(QObject*)> dialog(
        component.createWithInitialProperties({{QStringLiteral("parent"), QVariant::fromValue(window->contentItem())},
                                               {QStringLiteral("mode"), mode},
                                               {QStringLiteral("startFolder"), startFolder},
                                               {QStringLiteral("suggestedName"), suggestedName}}),
        [](QObject* o) {
            // Needed because the function is also called by hand for a null object nowhere but
            // here: unique_ptr itself skips its deleter when it holds null.
            if (o)
                o->deleteLater();
        });
    if (!dialog)
        throw StateError(QStringLiteral("No file dialog is available: ") + component.errorString());

    // Declared after the dialog, so it is destroyed first, and connected before open() so that the
    // slots are in place when the user answers. The connections go by signal name because the
    // dialog's type exists only in QML.
    detail::DialogWaiter waiter;
    QObject::connect(dialog.get(), SIGNAL(accepted()), &waiter, SLOT(onAccepted()));
    QObject::connect(dialog.get(), SIGNAL(rejected()), &waiter, SLOT(onRejected()));
    current_ = dialog.get();
    QMetaObject::invokeMethod(dialog.get(), "open");
    // The coroutine is suspended here until one of the two slots emits finished, whose bool
    // becomes the result.
    const bool accepted = co_await qCoro(&waiter, &detail::DialogWaiter::finished);
    if (!accepted)
        co_return std::nullopt;
    // A QML var property can arrive wrapped in a QJSValue, which must be unwrapped to a plain list
    // before toStringList() can convert it.
    QVariant chosen = dialog->property("chosenPaths");
    if (chosen.canConvert<QJSValue>())
        chosen = chosen.value<QJSValue>().toVariant();
    co_return Answer{chosen.toStringList(), dialog->property("shownFolder").toString()};
}

} // namespace kelpbox
