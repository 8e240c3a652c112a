/*
 * Answers each dialog request from preset fields without waiting, counting it first, and describes
 * a local file from its path.
 */
#include "data/platform/file_picker.h"

#include <QFileInfo>

namespace kelpbox {

QCoro::Task<std::optional<PickedFile>> FakeFilePicker::pickFile() {
    ++dialogsOpened;
    co_return file;
}

QCoro::Task<QList<PickedFile>> FakeFilePicker::pickFiles() {
    ++dialogsOpened;
    co_return files;
}

QCoro::Task<std::optional<QString>> FakeFilePicker::pickFolder() {
    ++dialogsOpened;
    co_return folder;
}

QCoro::Task<std::optional<QString>> FakeFilePicker::pickSaveLocation(QString suggestedName) {
    ++dialogsOpened;
    suggestedNames.append(suggestedName);
    co_return saveLocation;
}

// A relative path is resolved against the current directory. A missing file still gives a record,
// with size 0.
PickedFile pickedFileAt(const QString& path) {
    const QFileInfo info(path);
    return PickedFile{info.fileName(), info.size(), info.absoluteFilePath()};
}

} // namespace kelpbox
