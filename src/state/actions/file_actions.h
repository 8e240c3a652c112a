#pragma once

// The one way screens and controllers change the drive: each operation calls
// the current repository, then invalidates exactly the lists the change
// affects. A failed call is passed on and invalidates nothing.

#include "base/async.h"
#include "base/observable.h"
#include "providers/provider_container.h"
#include "state/drive/file_providers.h"

#include <QSet>
#include <QStringList>

#include <memory>

namespace kelpbox {

class FileActions : public std::enable_shared_from_this<FileActions> {
public:
    explicit FileActions(Ref ref) : ref_(std::move(ref)) {}

    QCoro::Task<> restore(QString id);
    // To the trash. (`delete` is taken by the language.)
    QCoro::Task<> deleteFile(QString fileId);
    // Returns the browser to the top level when the folder was open or above the open one.
    QCoro::Task<> deleteFolder(QString folderId);
    // In the given order; ids of the loaded folder list are folders, the rest files.
    QCoro::Task<> deleteMany(QStringList ids);
    QCoro::Task<> deleteForever(QString id);
    QCoro::Task<> emptyTrash();
    QCoro::Task<> move(QString fileId, std::optional<QString> folderId);
    QCoro::Task<> moveFolder(QString folderId, std::optional<QString> parentId);
    // The number of folders skipped because the target lies inside them.
    QCoro::Task<int> moveMany(QStringList ids, std::optional<QString> folderId);
    QCoro::Task<> rename(QString fileId, QString name);
    QCoro::Task<> renameFolder(QString folderId, QString name);
    QCoro::Task<> createFolder(QString name, std::optional<QString> parentId);
    // Shows at once; a failure is logged, not reported.
    void toggleFavorite(const QString& id);
    QCoro::Task<> favoriteMany(QStringList ids);
    // The local path of the downloaded file.
    QCoro::Task<QString> download(QString fileId);
    QCoro::Task<> clearCache(QSet<QString> keep);
    QCoro::Task<std::optional<QString>> sendToChatBlocker(QString fileId);
    QCoro::Task<> sendToChat(QString fileId, QString chatId);
    QCoro::Task<> enableEncryption(QString passphrase);
    QCoro::Task<> unlock(QString passphrase);
    QCoro::Task<> sync();
    // The number of files moved. Joins a run in progress.
    QCoro::Task<int> sortForwardedNow();
    QCoro::Task<> setSortRule(FileKind kind, std::optional<QString> folderId, bool toHome = false);
    // A folder per kind at the top level, made when missing, and a rule to it.
    // Joins a run in progress, so the folders are never made twice.
    QCoro::Task<> setUpDefaultSorting();
    QCoro::Task<> discardPausedUpload(QString uploadId);

    // Every invalidation made, by provider name, in order: for logs and tests.
    [[nodiscard]] Subscription onInvalidate(std::function<void(const QString&)> fn) {
        return invalidated_.listen(std::move(fn));
    }

private:
    RepositoryPtr repository() const { return ref_.read(fileRepositoryProvider); }
    template <typename P>
    void invalidate(const P& provider, const QString& name);
    void refreshTree();
    QSet<QString> loadedFolderIds() const;
    QCoro::Task<int> sortForwardedOnce();
    QCoro::Task<> setUpDefaultSortingOnce();

    Ref ref_;
    EventSource<QString> invalidated_;
    SingleFlight<int> sortingNow_;
    SingleFlight<> settingUpSorting_;
};

extern const Provider<std::shared_ptr<FileActions>> fileActionsProvider;

} // namespace kelpbox
