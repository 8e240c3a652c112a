/*
 * Collects local files from dialogs, path lists or a folder walk and turns each into an
 * UploadSource for the upload queue. Single picks go through sourceFor, while folders go through
 * uploadDirectory, which creates the drive folder first and then calls itself for each subfolder.
 * The container is held by reference across the awaits, so it must outlive every routine started
 * here.
 */
#include "state/uploads/upload_actions.h"

#include "state/drive/file_providers.h"
#include "state/platform/platform_providers.h"
#include "state/uploads/upload_queue.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QUrl>

namespace kelpbox {

namespace {

// The completion that startUpload gives is dropped, so an upload's outcome shows only in the
// queue's own state.
void queue(ProviderContainer& c, UploadSource source, std::optional<QString> folderId) {
    c.notifier(uploadQueueProvider).startUpload(std::move(source), std::move(folderId));
}

// The last non-empty segment of a local path, as a file URI names it.
QString lastSegment(const QString& path) {
    // Skipping empty parts makes "/home/a/docs/" give "docs" despite its trailing slash; "/" has
    // no part and gives an empty string.
    const QStringList parts = QUrl::fromLocalFile(path).path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

// A link, or on Windows a junction: never followed.
bool isLink(const QFileInfo& info) {
    // Following a link that points to a parent folder would make the folder walk go round without
    // end.
    return info.isSymLink() || info.isJunction() || info.isShortcut();
}

} // namespace

UploadSource sourceFor(const PickedFile& picked) {
    UploadSource source = UploadSource::fromFile(picked.path, picked.name);
    // The dialog's size replaces the one fromFile set, so the queue shows the same figure that
    // resumeUpload compares.
    source.size = picked.size;
    return source;
}

QCoro::Task<> pickAndUploadFile(ProviderContainer& c, std::optional<QString> folderId) {
    auto picker = c.read(filePickerProvider);
    const std::optional<PickedFile> picked = co_await picker->pickFile();
    if (picked)
        queue(c, sourceFor(*picked), folderId);
}

QCoro::Task<> pickAndUploadFiles(ProviderContainer& c) {
    auto picker = c.read(filePickerProvider);
    const QList<PickedFile> picked = co_await picker->pickFiles();
    for (const PickedFile& file : picked)
        queue(c, sourceFor(file), std::nullopt);
}

QCoro::Task<> pickAndUploadFolder(ProviderContainer& c, std::optional<QString> folderId) {
    auto picker = c.read(filePickerProvider);
    const std::optional<QString> folder = co_await picker->pickFolder();
    if (folder)
        co_await uploadDirectory(c, *folder, folderId);
}

QCoro::Task<> uploadLocalFiles(ProviderContainer& c, QStringList paths, std::optional<QString> folderId) {
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Folders are passed over here, not walked; uploadDirectory is the routine for them.
        if (!info.exists() || !info.isFile() || info.size() == 0)
            continue;
        queue(c, UploadSource::fromFile(path, lastSegment(path)), folderId);
    }
    co_return;
}

QCoro::Task<> uploadDirectory(ProviderContainer& c, QString localFolder, std::optional<QString> parentId) {
    QString name = lastSegment(localFolder);
    // A file system root has no last segment, yet the drive folder needs a name.
    if (name.isEmpty())
        name = QStringLiteral("Folder");
    RepositoryPtr repository = c.read(fileRepositoryProvider);
    // Awaited before the walk because every file and subfolder below needs the new folder's id. If
    // it throws, nothing of this folder is queued.
    const Folder created = co_await repository->createFolder(name, parentId);
    c.invalidate(allFoldersProvider);

    // Lists one level only; deeper levels come from the recursive call. Entries that are neither
    // folder nor regular file, such as sockets, match no branch below and are passed over.
    QDirIterator entries(localFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QFileInfo info(entries.next());
        if (info.fileName().startsWith(QLatin1Char('.')) || isLink(info))
            continue;
        if (info.isDir()) {
            // Waits for the whole subfolder before the next entry, so folders are created one
            // after another.
            co_await uploadDirectory(c, info.filePath(), created.id);
        } else if (info.isFile()) {
            if (info.size() == 0)
                continue;
            queue(c, UploadSource::fromFile(info.filePath(), info.fileName()), created.id);
        }
    }
}

// Asks the repository for a source first and opens the dialog only when it has none.
QCoro::Task<bool> resumeUpload(ProviderContainer& c, PausedUpload paused) {
    RepositoryPtr repository = c.read(fileRepositoryProvider);
    std::optional<UploadSource> source = co_await repository->resumableSource(paused.id);
    if (!source) {
        auto picker = c.read(filePickerProvider);
        const std::optional<PickedFile> picked = co_await picker->pickFile();
        // Cancelling is no error: false is kept for a picked file that does not match.
        if (!picked)
            co_return true;
        if (picked->name != paused.name || picked->size != paused.size)
            co_return false;
        source = sourceFor(*picked);
    }
    // 25 of 100 bytes stored gives 0.25; an empty file gives 0 instead of a division by zero.
    const double initial = paused.size == 0 ? 0.0 : double(paused.uploadedBytes) / double(paused.size);
    c.notifier(uploadQueueProvider).startUpload(std::move(*source), paused.folderId, initial, paused.id);
    co_return true;
}

} // namespace kelpbox
