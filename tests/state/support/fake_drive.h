/*
 * Provides a drive held in plain lists, with builders for its items, for testing state without a
 * network. Nearly every operation first awaits enter(), which logs the call, waits on a hold if
 * one is set and then runs a failure if one is set; only after that are the lists read or changed.
 * A test therefore steers an operation by its name, and reads the log afterwards. driveOverrides()
 * puts the drive into a container, and turn() lets the posted work run.
 */
#pragma once

// An in-memory drive for the state tests: real edits over plain lists, a log
// of the calls made, a failure that can be set per operation, and calls that
// can be held until the test lets them go.

#include "base/async.h"
#include "base/errors.h"
#include "data/repository/file_repository.h"
#include "models/telegram_exceptions.h"
#include "providers/provider_container.h"
#include "state/drive/file_providers.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>

namespace kelpbox::testing {

// Days count from a fixed instant, so times are the same on every run: at(1) is 1,700,086,400,000
// ms. A negative day gives an earlier time.
inline DateTime at(int day) {
    return fromEpochMillis(std::int64_t(1'700'000'000'000) + std::int64_t(day) * 86'400'000);
}

// Items built without a day share one modification time, so a test of date order has to pass
// different days.
inline FileItem fileOf(QString id, QString name, std::optional<QString> folder = std::nullopt, std::int64_t size = 10,
                       int day = 0) {
    FileItem f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.folderId = std::move(folder);
    f.size = size;
    f.modified = at(day);
    return f;
}

inline Folder folderOf(QString id, QString name, std::optional<QString> parent = std::nullopt, int day = 0) {
    Folder f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.parentId = std::move(parent);
    f.modified = at(day);
    return f;
}

// Turns the event loop a few times: posted flushes and resumptions run.
inline void turn() {
    // Work run in one pass can post more, which the next pass picks up. The number of passes is
    // fixed, so a longer chain needs another turn().
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

class FakeDrive : public FileRepository {
public:
    QList<Folder> folders;
    QList<FileItem> files;
    QList<TrashedItem> trash;
    SortRules sortRules;
    // Holds ids only; the path is made up from the id when one is asked for.
    QSet<QString> cached;
    QStringList calls;
    // Operation name -> the failure its next calls raise.
    QHash<QString, std::function<void()>> failures;
    // Operation name -> calls wait here until the test completes it.
    QHash<QString, Completer<>> holds;
    int sortedForwarded = 0;
    // A wait Telegram asks of every download, sat out at once.
    std::optional<std::chrono::seconds> downloadWait;
    EncryptionState encryption = EncryptionState::off;
    ObservableValue<SyncState> state{SyncState{SyncStatus::synced, false, std::nullopt}};
    ObservableValue<QList<SkippedImport>> skipped{{}};

    // Matches the whole logged text, so operations logged with an id need it here too, as in
    // "thumbnail:7".
    int count(const QString& op) const { return int(calls.count(op)); }
    // The calls without the list reads that watchers make on their own.
    QStringList edits() const {
        // Only the three list reads are dropped. Lookups such as "cachedFile:7" stay in the
        // result, in call order.
        QStringList out;
        for (const QString& c : calls)
            if (c != QLatin1String("getFolders") && c != QLatin1String("getFiles") && c != QLatin1String("getTrash"))
                out << c;
        return out;
    }

    QCoro::Task<QList<Folder>> getFolders() override {
        co_await enter("getFolders");
        co_return QList<Folder>(folders); // a copy: a bare member would be moved out
    }
    QCoro::Task<QList<FileItem>> getFiles() override {
        co_await enter("getFiles");
        co_return QList<FileItem>(files); // a copy: a bare member would be moved out
    }
    QCoro::Task<QList<TrashedItem>> getTrash() override {
        co_await enter("getTrash");
        co_return QList<TrashedItem>(trash); // a copy: a bare member would be moved out
    }
    QCoro::Task<Folder> createFolder(QString name, std::optional<QString> parentId) override {
        co_await enter("createFolder");
        // The id uses the folder count before the append: with two folders present, the new one is
        // new-2.
        Folder f = folderOf(QStringLiteral("new-%1").arg(folders.size()), name, parentId);
        folders.append(f);
        co_return f;
    }
    QCoro::Task<> renameFolder(QString id, QString name) override {
        co_await enter("renameFolder");
        // An id that matches nothing changes nothing, and the call still succeeds. The other
        // rename and move operations behave the same way.
        for (Folder& f : folders)
            if (f.id == id)
                f.name = name;
    }
    QCoro::Task<> renameFile(QString id, QString name) override {
        co_await enter("renameFile");
        for (FileItem& f : files)
            if (f.id == id)
                f.name = name;
    }
    QCoro::Task<> moveFile(QString id, std::optional<QString> folderId) override {
        co_await enter("moveFile");
        for (FileItem& f : files)
            if (f.id == id)
                f.folderId = folderId;
    }
    QCoro::Task<> moveFolder(QString id, std::optional<QString> parentId) override {
        co_await enter("moveFolder");
        // Refused before any change, so a failed move leaves the tree as it was. Without this
        // check a folder could become its own ancestor. A move to the top level has no parent and
        // skips it. The subtree is worked out after any hold, from the folders as they are then.
        if (parentId && folderSubtree(folders, id).contains(*parentId))
            throw ArgumentError(QStringLiteral("A folder can't be moved into itself."));
        for (Folder& f : folders)
            if (f.id == id)
                f.parentId = parentId;
    }
    QCoro::Task<> setFavorite(QString id, bool favorite) override {
        co_await enter("setFavorite");
        // The caller gives only an id, not whether it is a file or a folder, so both lists are
        // searched.
        for (Folder& f : folders)
            if (f.id == id)
                f.isFavorite = favorite;
        for (FileItem& f : files)
            if (f.id == id)
                f.isFavorite = favorite;
    }
    QCoro::Task<> deleteFile(QString id) override {
        co_await enter("deleteFile");
        toTrash(id, false);
    }
    QCoro::Task<> deleteFolder(QString id) override {
        co_await enter("deleteFolder");
        toTrash(id, true);
    }
    QCoro::Task<> restoreFromTrash(QString id) override {
        co_await enter("restoreFromTrash");
        // The entry leaves the trash, but nothing returns to files or folders, because toTrash()
        // keeps only the id and the kind.
        trash.removeIf([&](const TrashedItem& t) { return t.id == id; });
    }
    QCoro::Task<> deleteForever(QString id) override {
        co_await enter("deleteForever");
        trash.removeIf([&](const TrashedItem& t) { return t.id == id; });
    }
    QCoro::Task<> emptyTrash() override {
        co_await enter("emptyTrash");
        trash.clear();
    }
    QCoro::Task<FileItem> uploadFile(UploadSource, std::optional<QString>, ProgressCallback, std::optional<QString>,
                                     WaitCallback) override {
        co_await enter("uploadFile");
        // Comes after enter(), so even this refused call is logged and can be held or given
        // another failure.
        throw UnsupportedError(QStringLiteral("No uploads here"));
    }
    QCoro::Task<QString> downloadFile(QString id, ProgressCallback onProgress, WaitCallback onWait) override {
        co_await enter("downloadFile");
        // Reports the wait and then its end straight away, so a test sees both notices without any
        // time passing. A caller that sets this must pass a wait callback.
        if (downloadWait) {
            onWait(*downloadWait);
            onWait(std::nullopt);
        }
        onProgress(0.5);
        progressSeen.append(0.5);
        // Marked as cached before progress reaches 1, so a listener reacting to the end already
        // finds the file.
        cached.insert(id);
        onProgress(1);
        co_return QStringLiteral("/cache/") + id;
    }
    ByteStream readRange(QString, std::int64_t, std::int64_t) override {
        // The co_yield below is never reached, but it makes this function a coroutine. The error
        // is thus raised inside the stream's body and not as a plain throw from the call.
        throw UnsupportedError(QStringLiteral("No contents here"));
        co_yield QByteArray();
    }
    QCoro::Task<std::optional<QString>> thumbnail(QString id) override {
        // The id is part of the operation name, so holds and failures for it need the same full
        // key, as in "thumbnail:7".
        co_await enter("thumbnail:" + id);
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> cachedFile(QString id) override {
        co_await enter("cachedFile:" + id);
        co_return cached.contains(id) ? std::optional<QString>(QStringLiteral("/cache/") + id) : std::nullopt;
    }
    QCoro::Task<std::int64_t> cachedBytesOf(QSet<QString> ids) override {
        co_await enter("cachedBytesOf");
        // Counts one byte for each id asked about, cached or not: three ids give 3.
        co_return std::int64_t(ids.size());
    }
    QCoro::Task<std::int64_t> cacheSizeBytes() override {
        co_await enter("cacheSizeBytes");
        // One byte per cached file, so the size can be read as a file count.
        co_return std::int64_t(cached.size());
    }
    QCoro::Task<> clearCache(QSet<QString> keep) override {
        co_await enter("clearCache");
        // Only ids in both sets stay, so an empty keep set empties the cache.
        cached.intersect(keep);
    }
    // The call is logged, but the cached set stays as it is.
    QCoro::Task<> trimCache(std::int64_t, QSet<QString>) override { co_await enter("trimCache"); }
    QCoro::Task<QList<PausedUpload>> getPausedUploads() override {
        co_await enter("getPausedUploads");
        co_return QList<PausedUpload>{};
    }
    QCoro::Task<std::optional<UploadSource>> resumableSource(QString) override {
        co_await enter("resumableSource");
        co_return std::nullopt;
    }
    QCoro::Task<> discardPausedUpload(QString) override { co_await enter("discardPausedUpload"); }
    QCoro::Task<SortRules> getSortRules() override {
        co_await enter("getSortRules");
        co_return SortRules(sortRules); // a copy: a bare member would be moved out
    }
    QCoro::Task<> setSortRule(FileKind kind, std::optional<QString> folderId, bool) override {
        co_await enter("setSortRule");
        // An empty folder is stored as the rule's value; the entry is not removed. The last
        // argument is ignored.
        sortRules[kind] = folderId;
    }
    QCoro::Task<int> sortForwardedNow() override {
        co_await enter("sortForwardedNow");
        co_return sortedForwarded;
    }
    ObservableValue<QList<SkippedImport>>& skippedImports() override { return skipped; }
    QCoro::Task<> dismissSkippedImports() override { co_await enter("dismissSkippedImports"); }
    QCoro::Task<> sendToChat(QString, QString) override { co_await enter("sendToChat"); }
    QCoro::Task<std::optional<QString>> sendToChatBlocker(QString id) override {
        co_await enter("sendToChatBlocker");
        // The id "big" is the one a test uses to get a refusal; all others may be sent.
        co_return id == QStringLiteral("big") ? std::optional<QString>(QStringLiteral("Too big")) : std::nullopt;
    }
    QCoro::Task<QList<ChatTarget>> recentChats() override {
        co_await enter("recentChats");
        co_return QList<ChatTarget>{};
    }
    bool canSendToChats() const override { return true; }
    EncryptionState encryptionState() const override { return encryption; }
    QCoro::Task<> enableEncryption(QString) override {
        co_await enter("enableEncryption");
        encryption = EncryptionState::on;
    }
    QCoro::Task<> unlock(QString) override {
        co_await enter("unlock");
        // The passphrase is not looked at. A test of a wrong one has to set a failure for
        // "unlock", which then leaves the state unchanged.
        encryption = EncryptionState::on;
    }
    QCoro::Task<> sync() override { co_await enter("sync"); }
    ObservableValue<SyncState>& syncState() override { return state; }
    // A call still held ends with the drive, or its frame would outlive it.
    QCoro::Task<> dispose() override {
        // The error comes out of enter() in each waiting call, so that call ends without making
        // its edit. Disposal itself is not logged.
        for (Completer<>& hold : holds)
            hold.completeError(StateError(QStringLiteral("The drive is disposed.")));
        co_return;
    }

    QList<double> progressSeen;

private:
    QCoro::Task<> enter(QString op) {
        // Logged before the hold, so a test can see that a call has arrived while it is still
        // waiting.
        calls.append(op);
        if (holds.contains(op)) {
            // The future is copied out first, so the wait does not depend on the map entry staying
            // in place. A completed hold may be left in the map.
            SharedFuture<> gate = holds.value(op).future();
            co_await gate;
        }
        // Looked up after the hold, so a failure set while a call waits still applies to it. The
        // function fails the call by throwing; if it returns, the operation goes on. The entry
        // stays, so later calls fail too until it is removed.
        if (auto it = failures.constFind(op); it != failures.constEnd())
            (*it)();
    }
    // An entry is added even when no item has the id. Deleting a folder removes that folder alone;
    // what lies inside it stays in the lists.
    void toTrash(const QString& id, bool folder) {
        TrashedItem t;
        t.id = id;
        t.isFolder = folder;
        trash.append(t);
        if (folder)
            folders.removeIf([&](const Folder& f) { return f.id == id; });
        else
            files.removeIf([&](const FileItem& f) { return f.id == id; });
    }
};

// A container whose drive is `drive` (no session: the demo slot).
inline std::vector<Override> driveOverrides(std::shared_ptr<FakeDrive> drive, std::vector<Override> more = {}) {
    // The factory's copy of the pointer keeps the drive alive for as long as the override exists,
    // even if the test drops its own.
    more.push_back(demoRepositoryFactoryProvider.overrideWithValue([drive]() -> RepositoryPtr { return drive; }));
    return more;
}

} // namespace kelpbox::testing
