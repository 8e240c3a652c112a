#pragma once

// The platform's dialogs to open files and to pick a folder.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kelpbox {

// A file as an open dialog reports it.
struct PickedFile {
    QString name;
    std::int64_t size = 0;
    QString path;

    bool operator==(const PickedFile&) const = default;
};

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // None when cancelled.
    virtual QCoro::Task<std::optional<PickedFile>> pickFile() = 0;
    // Empty when cancelled.
    virtual QCoro::Task<QList<PickedFile>> pickFiles() = 0;
    // The local path of the chosen folder; none when cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFolder() = 0;
    // Where to save a copy, the dialog starting on `suggestedName`; none when cancelled.
    virtual QCoro::Task<std::optional<QString>> pickSaveLocation(QString suggestedName) = 0;
};

// Answers a test gives beforehand; counts the dialogs opened.
class FakeFilePicker final : public FilePicker {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile() override;
    QCoro::Task<QList<PickedFile>> pickFiles() override;
    QCoro::Task<std::optional<QString>> pickFolder() override;
    QCoro::Task<std::optional<QString>> pickSaveLocation(QString suggestedName) override;

    std::optional<PickedFile> file;
    QList<PickedFile> files;
    std::optional<QString> folder;
    std::optional<QString> saveLocation;
    QStringList suggestedNames;
    int dialogsOpened = 0;
};

// What an open dialog reports of a local file.
PickedFile pickedFileAt(const QString& path);

} // namespace kelpbox
