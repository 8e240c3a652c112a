#pragma once

// The routines screens call to put local files into the drive. Each hands
// the files to the upload queue and none waits for an upload to finish.

#include "base/observable.h"

#include "data/platform/file_picker.h"
#include "models/drive_records.h"
#include "models/storage_records.h"
#include "providers/provider_container.h"

#include <QCoroTask>
#include <QStringList>

#include <optional>

namespace kelpbox {

// Opens the dialog for one file and queues it into `folderId`; nothing when cancelled.
QCoro::Task<> pickAndUploadFile(ProviderContainer& c, std::optional<QString> folderId);
// Opens the dialog for several files and queues each into the drive's top level.
QCoro::Task<> pickAndUploadFiles(ProviderContainer& c);
// Opens the folder dialog and uploads the folder with everything below it;
// completes when the walk has ended.
QCoro::Task<> pickAndUploadFolder(ProviderContainer& c, std::optional<QString> folderId);
// Queues each local file that exists and is not empty, in list order.
QCoro::Task<> uploadLocalFiles(ProviderContainer& c, QStringList paths, std::optional<QString> folderId);
// Continues a paused upload from its own source, or from a file the user
// picks again; false when the picked file is not the paused one.
QCoro::Task<bool> resumeUpload(ProviderContainer& c, PausedUpload paused);

// Creates a drive folder named after `localFolder` under `parentId` and
// queues its files, depth first; hidden entries, links and empty files are
// skipped, empty subfolders are still created.
QCoro::Task<> uploadDirectory(ProviderContainer& c, QString localFolder, std::optional<QString> parentId);

// The upload source of a file as its dialog reports it.
UploadSource sourceFor(const PickedFile& picked);

} // namespace kelpbox
