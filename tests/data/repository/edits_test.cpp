// Lists and edits: trash and restore, deleting for good, moves, favourites,
// sending to chats, and what a failed load or save leaves.

#include "repository_fixture.h"

#include <QFile>
#include <QFileInfo>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// Tests of edits to a stored drive. Most start from tree(), apply edits through the repository,
// then compare what it lists, the state it keeps, and what the back end was asked to do. The
// listed state and the queued work are checked apart, because an edit shows at once while its
// messages and the pinned index follow with a sync.
class EditsTest : public RepositoryTest {
protected:
    // docs/{work/{deep}, play}, with files at every level; "loose" at the top.
    static DriveIndex tree() {
        DriveIndex index;
        // Four folders form one branch and "other" stands alone, so a test can act on "docs" and
        // still have something outside it that must stay untouched.
        index.folders = {storedFolder(QStringLiteral("docs"), QStringLiteral("Docs")),
                         storedFolder(QStringLiteral("work"), QStringLiteral("Work"), QStringLiteral("docs")),
                         storedFolder(QStringLiteral("deep"), QStringLiteral("Deep"), QStringLiteral("work")),
                         storedFolder(QStringLiteral("play"), QStringLiteral("Play"), QStringLiteral("docs")),
                         storedFolder(QStringLiteral("other"), QStringLiteral("Other"))};
        // Message ids are unique across the files, so a list of deleted ids tells whose they were.
        // 1002 and 1006 are extra messages of f1 and f3 beside their parts. Each part counts as 10
        // bytes in the sizes expected below, so f2 with two parts weighs 20.
        index.files = {storedFile(QStringLiteral("f1"), QStringLiteral("a.txt"), QStringLiteral("docs"), {1001}, 1002),
                       storedFile(QStringLiteral("f2"), QStringLiteral("b.pdf"), QStringLiteral("work"), {1003, 1004}),
                       storedFile(QStringLiteral("f3"), QStringLiteral("c.jpg"), QStringLiteral("deep"), {1005}, 1006),
                       storedFile(QStringLiteral("f4"), QStringLiteral("d.mp3"), QStringLiteral("play"), {1007}),
                       storedFile(QStringLiteral("f5"), QStringLiteral("e.zip"), QStringLiteral("play"), {1008}),
                       storedFile(QStringLiteral("loose"), QStringLiteral("loose.txt"), std::nullopt, {1009})};
        return index;
    }

    // The kinds of the operations still waiting to be published, in queue order.
    static QStringList opKinds(const LocalDriveState& state) {
        QStringList kinds;
        for (const IndexOp& op : state.pendingOps)
            kinds << op.kind();
        return kinds;
    }

    // A cached full copy of the file, as a download would leave it.
    static QString cacheCopy(Device& d, const QString& id, const QString& name) {
        // FileCache works out the path over the device's own cache folder, so the repository looks
        // for the copy in the same place.
        const QString path = FileCache([&d] { return d.cache; }).fileFor(id, name);
        // QFile::open creates no missing folders, so the file's folder has to exist first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("cached");
        return path;
    }
};

TEST_F(EditsTest, ATrashedFolderHidesItsSubtreeAndCountsEveryFileBelowIt) {
    Device& a = seeded(tree());
    runSync(a.repo->deleteFile(QStringLiteral("f3")));
    // The clock moves so that the file and the folder above it are trashed at different times.
    clock.advance(std::chrono::seconds(5));
    runSync(a.repo->deleteFolder(QStringLiteral("work")));

    // "deep" was never trashed itself; it is missing because a folder above it was. The same holds
    // for f2 in the list of files.
    EXPECT_EQ(idsOf(runSync(a.repo->getFolders())),
              (QStringList{QStringLiteral("docs"), QStringLiteral("play"), QStringLiteral("other")}));
    EXPECT_EQ(idsOf(runSync(a.repo->getFiles())),
              (QStringList{QStringLiteral("f1"), QStringLiteral("f4"), QStringLiteral("f5"), QStringLiteral("loose")}));
    // f3, trashed inside the trashed folder, is not listed on its own; its size counts.
    const QList<TrashedItem> trash = runSync(a.repo->getTrash());
    ASSERT_EQ(trash.size(), 1);
    EXPECT_EQ(trash[0].id, QStringLiteral("work"));
    EXPECT_TRUE(trash[0].isFolder);
    // Two parts of f2 and one of f3, at 10 bytes each, make 30.
    EXPECT_EQ(trash[0].size, 30);

    // Emptying the trash takes the trashed file with its folder.
    runSync(a.repo->emptyTrash());
    // Both are gone from the index itself, not just from the lists. "deep" carried no trash mark
    // of its own, so emptying has to follow the folder's subtree and not only the marks.
    EXPECT_FALSE(a.state().index.file(QStringLiteral("f3")));
    EXPECT_FALSE(a.state().index.folder(QStringLiteral("deep")));
    EXPECT_TRUE(runSync(a.repo->getTrash()).isEmpty());
}

TEST_F(EditsTest, RestoringBringsAnItemBackAtTheTopLevelWhenItsFolderIsGoneOrTrashed) {
    Device& a = seeded(tree());
    runSync(a.repo->deleteFile(QStringLiteral("f1")));
    runSync(a.repo->deleteFolder(QStringLiteral("deep")));
    runSync(a.repo->deleteFolder(QStringLiteral("docs")));
    runSync(a.repo->deleteForever(QStringLiteral("other")));
    runSync(a.repo->deleteFile(QStringLiteral("loose")));

    struct Case {
        QString id;
        bool isFolder;
        std::optional<QString> container; // after restoring
    };
    // "deep" sits in "work", which is hidden while "docs" is trashed; f1's folder is trashed.
    const Case cases[] = {{QStringLiteral("deep"), true, std::nullopt},
                          {QStringLiteral("f1"), false, std::nullopt},
                          {QStringLiteral("loose"), false, std::nullopt},
                          {QStringLiteral("docs"), true, std::nullopt}};
    // The order of the cases matters: "docs" comes last, so "deep" and f1 are restored while it is
    // still in the trash. Had it come first, their old places would be visible again and they
    // would have no reason to move to the top level.
    for (const Case& c : cases) {
        runSync(a.repo->restoreFromTrash(c.id));
        const DriveIndex& index = a.state().index;
        if (c.isFolder) {
            EXPECT_FALSE(index.folder(c.id)->trashed) << c.id.toStdString();
            // For "deep", a look at the direct parent is not enough: "work" is not trashed itself,
            // only "docs" above it is.
            EXPECT_EQ(index.folder(c.id)->parentId, c.container) << c.id.toStdString();
        } else {
            EXPECT_FALSE(index.file(c.id)->trashed) << c.id.toStdString();
            EXPECT_EQ(index.file(c.id)->folderId, c.container) << c.id.toStdString();
        }
    }
    // A file whose folder is back in place keeps it.
    runSync(a.repo->deleteFile(QStringLiteral("f4")));
    runSync(a.repo->restoreFromTrash(QStringLiteral("f4")));
    // "play" was hidden only through "docs", which the last case above restored, so the file's
    // folder counts as in place again.
    EXPECT_EQ(a.state().index.file(QStringLiteral("f4"))->folderId, QStringLiteral("play"));
}

// A delete for good is one operation, taken again over the merged index; the
// messages of what it took go once a fetched index shows them gone.
TEST_F(EditsTest, DeletingAFolderForGoodRecordsOneDeleteAndItsMessagesGoOnceItLanded) {
    Device& a = seeded(tree());
    a.settle();
    // One cached copy lies inside the folder to be deleted, two levels down, and one outside it,
    // to show that only the first is dropped.
    const QString cached = cacheCopy(a, QStringLiteral("f2"), QStringLiteral("b.pdf"));
    const QString kept = cacheCopy(a, QStringLiteral("loose"), QStringLiteral("loose.txt"));

    // Offline, the delete can't be published, and the hold keeps message deletion from finishing,
    // so the state between the edit and its landing can be looked at.
    a.backend->hold(Call::deleteMessages);
    a.backend->setOffline(true);
    runSync(a.repo->deleteForever(QStringLiteral("docs")));
    // One operation stands for the whole subtree of four folders and five files.
    EXPECT_EQ(opKinds(a.state()), QStringList{QStringLiteral("deleteForever")});
    QList<std::int64_t> queued;
    // The ids are gathered over all removed files and sorted, since their order is no part of what
    // is promised. 1009 is absent because "loose" lies outside "docs".
    for (const RemovedFile& r : a.state().pendingRemoved)
        queued += r.messageIds;
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, (QList<std::int64_t>{1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008}));
    // The ids wait in pendingRemoved, not in pendingDeletes. Deleting them now would take away
    // messages that the pinned index still lists.
    EXPECT_TRUE(a.state().pendingDeletes.isEmpty()) << "nothing goes before the chat shows the delete";
    EXPECT_FALSE(QFileInfo::exists(cached));
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_EQ(idsOf(runSync(a.repo->getFolders())), QStringList{QStringLiteral("other")});

    // The run that publishes it and reads it back deletes them in one call and forgets them.
    a.backend->setOffline(false);
    a.backend->release(Call::deleteMessages);
    a.settle();
    // first() must not be called on an empty list, so the test stops here if no batch went out.
    ASSERT_FALSE(a.backend->deleteBatches().isEmpty());
    QList<std::int64_t> deleted = a.backend->deleteBatches().first();
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, queued);
    EXPECT_TRUE(a.state().pendingDeletes.isEmpty());
    EXPECT_EQ(idsOf(pinnedIndex().folders), QStringList{QStringLiteral("other")});
}

TEST_F(EditsTest, PendingDeletesSurviveAnOfflineRunAndARestart) {
    Device& a = seeded(tree());
    a.settle();
    a.backend->setOffline(true);
    runSync(a.repo->deleteForever(QStringLiteral("f4")));
    a.settle();
    EXPECT_EQ(a.status().status, SyncStatus::offline);
    // The failed run leaves the removal queued with its message id, which is all that is needed to
    // finish it later.
    EXPECT_EQ(a.state().pendingRemoved, (QList<RemovedFile>{RemovedFile{QStringLiteral("f4"), {1007}}}));

    reopen(a);
    a.settle();
    // Exactly one batch with one id: the removal was found again after the restart, and the
    // repeated syncs did not send it twice.
    EXPECT_EQ(a.backend->deleteBatches(), (QList<QList<std::int64_t>>{{1007}}));
    EXPECT_TRUE(a.state().pendingDeletes.isEmpty());
    EXPECT_FALSE(pinnedIndex().file(QStringLiteral("f4")));
}

TEST_F(EditsTest, MovesRenamesAndFavourites) {
    Device& a = seeded(tree());
    // "deep" lies below "docs" by way of "work". The move would close a loop that no longer hangs
    // from the top level.
    EXPECT_THROW(runSync(a.repo->moveFolder(QStringLiteral("docs"), QStringLiteral("deep"))), ArgumentError);
    EXPECT_THROW(runSync(a.repo->moveFolder(QStringLiteral("docs"), QStringLiteral("docs"))), ArgumentError);
    // Both moves are refused before anything is recorded, so no sync can carry them to other
    // devices.
    EXPECT_TRUE(a.state().pendingOps.isEmpty());

    runSync(a.repo->moveFolder(QStringLiteral("work"), std::nullopt));
    runSync(a.repo->moveFile(QStringLiteral("loose"), QStringLiteral("other")));
    runSync(a.repo->renameFolder(QStringLiteral("other"), QStringLiteral("Misc")));
    runSync(a.repo->setFavorite(QStringLiteral("f1"), true));
    runSync(a.repo->setFavorite(QStringLiteral("play"), true));
    const DriveIndex& index = a.state().index;
    EXPECT_FALSE(index.folder(QStringLiteral("work"))->parentId);
    EXPECT_EQ(index.file(QStringLiteral("loose"))->folderId, QStringLiteral("other"));
    EXPECT_EQ(index.folder(QStringLiteral("other"))->name, QStringLiteral("Misc"));
    // Exact equality works because the virtual clock moves only when a test advances it.
    EXPECT_EQ(index.folder(QStringLiteral("other"))->modified, clock.now());
    EXPECT_TRUE(index.file(QStringLiteral("f1"))->fav);
    EXPECT_NE(index.file(QStringLiteral("f1"))->modified, clock.now()); // a favourite is not a change of the file
    EXPECT_TRUE(index.folder(QStringLiteral("play"))->fav);
    runSync(a.repo->setFavorite(QStringLiteral("f1"), false));
    EXPECT_FALSE(a.state().index.file(QStringLiteral("f1"))->fav);

    // An unknown id records nothing, yet a sync follows.
    a.settle();
    // Counted after settling, so that the syncs of the earlier edits don't add to the number.
    const int runs = a.backend->calls(Call::fetchPinnedIndex);
    runSync(a.repo->setFavorite(QStringLiteral("nobody"), true));
    EXPECT_TRUE(a.state().pendingOps.isEmpty());
    // The edit returns without waiting for the sync it starts, so the test has to wait for the
    // extra fetch.
    EXPECT_TRUE(waitUntil([&] { return a.backend->calls(Call::fetchPinnedIndex) == runs + 1; }));
}

TEST_F(EditsTest, RenamingAFileMovesItsCachedCopy) {
    Device& a = seeded(tree());
    const QString old = cacheCopy(a, QStringLiteral("f1"), QStringLiteral("a.txt"));
    runSync(a.repo->renameFile(QStringLiteral("f1"), QStringLiteral("renamed.txt")));
    EXPECT_FALSE(QFileInfo::exists(old));
    const auto moved = runSync(a.repo->cachedFile(QStringLiteral("f1")));
    ASSERT_TRUE(moved);
    // The cached path is made from the id and the name, so a rename that left the copy where it
    // was would lose it.
    EXPECT_TRUE(moved->endsWith(QStringLiteral("/renamed.txt")));
    // A file that is not cached and an id that is not in the drive both give an empty result, not
    // an error.
    EXPECT_FALSE(runSync(a.repo->cachedFile(QStringLiteral("f2"))));
    EXPECT_FALSE(runSync(a.repo->cachedFile(QStringLiteral("nobody"))));
}

TEST_F(EditsTest, NewFoldersGetTimeAndRandomIds) {
    Device& a = device();
    const Folder first = runSync(a.repo->createFolder(QStringLiteral("One"), std::nullopt));
    const Folder second = runSync(a.repo->createFolder(QStringLiteral("Two"), first.id));
    EXPECT_NE(first.id, second.id);
    // The id begins with the clock's microseconds in base 36. The clock stands still between the
    // two calls, so both ids share this part and only the characters after it tell them apart.
    const QString timePart = QString::number(toEpochMicros(clock.now()), 36);
    EXPECT_TRUE(first.id.startsWith(timePart));
    EXPECT_GT(first.id.size(), timePart.size());
    // The id becomes part of paths in the file cache, so it has to pass the cache's own check.
    EXPECT_TRUE(FileCache::isSafeId(first.id));
    EXPECT_EQ(second.parentId, first.id);
    EXPECT_EQ(namesOf(runSync(a.repo->getFolders())), (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));
}

TEST_F(EditsTest, SendingToChatsNeedsOnePlainPartAndAnAccount) {
    DriveIndex index = tree();
    index.files[0].enc = true;
    Device& a = seeded(index);
    const QString noBot = QStringLiteral("Sending to chats needs \"Sign in with Telegram\" (not a bot).");
    struct Case {
        QString id;
        std::optional<QString> blocker;
    };
    // One case for each answer: a single plain part, an encrypted file, a file of two parts, and
    // an id not in the index. The third is used again below by its position.
    const Case cases[] = {
        {QStringLiteral("loose"), std::nullopt},
        {QStringLiteral("f1"), QStringLiteral("Encrypted files can't be sent as they are. Use Share instead.")},
        {QStringLiteral("f2"), QStringLiteral("Large files are stored in pieces and can't be sent as one. Use Share instead.")},
        {QStringLiteral("gone"), QStringLiteral("This file is no longer in your drive.")}};
    for (const Case& c : cases)
        EXPECT_EQ(runSync(a.repo->sendToChatBlocker(c.id)), c.blocker) << c.id.toStdString();

    runSync(a.repo->sendToChat(QStringLiteral("loose"), QStringLiteral("s")));
    ASSERT_EQ(a.backend->forwards().size(), 1);
    EXPECT_EQ(a.backend->forwards()[0].first, QList<std::int64_t>{1009});
    EXPECT_EQ(a.backend->forwards()[0].second, QStringLiteral("s"));
    // Caught by hand because the text is checked too: sending refuses with the same sentence the
    // blocker gives, and without an error code.
    try {
        runSync(a.repo->sendToChat(QStringLiteral("f2"), QStringLiteral("s")));
        ADD_FAILURE() << "a file in pieces was sent";
    } catch (const TelegramApiException& e) {
        EXPECT_EQ(e.description(), cases[2].blocker);
        EXPECT_FALSE(e.errorCode());
    }

    // A bot cannot send at all, whatever the id.
    a.backend->setCanSendToChats(false);
    EXPECT_FALSE(a.repo->canSendToChats());
    // This id would otherwise be answered as no longer in the drive, so the check of the account
    // comes before the look at the file.
    EXPECT_EQ(runSync(a.repo->sendToChatBlocker(QStringLiteral("gone"))), noBot);
}

TEST_F(EditsTest, APausedUploadIsListedResumableWhileItsSourceIsUnchangedAndDiscardedWithItsParts) {
    // This part is a real message in the chat, so the scan during settle can come across it; 2002
    // is only an id in the upload's record.
    const std::int64_t storedPart = chat->postMedia(QStringLiteral("part.bin"), "x"); // looks like media to a scan
    const QString source = dir.filePath(QStringLiteral("movie.mp4"));
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(30, 'm'));
    f.close();
    PendingUpload upload;
    upload.id = QStringLiteral("up1");
    upload.name = QStringLiteral("movie.mp4");
    upload.size = 30;
    upload.partSize = 10;
    // Two of the three 10-byte parts are stored, which is why 20 of 30 bytes are reported below.
    upload.parts = storedFile(upload.id, upload.name, std::nullopt, {storedPart, 2002}).parts;
    upload.started = clock.now();
    upload.source = source;
    Device& a = device();
    LocalDriveState state;
    state.pendingUploads = {upload};
    // Saved before the first call on the repository, which is what loads the state; later it would
    // not be seen.
    a.store().save(state);

    EXPECT_EQ(runSync(a.repo->getPausedUploads()),
              (QList<PausedUpload>{{QStringLiteral("up1"), QStringLiteral("movie.mp4"), 30, std::nullopt, 20}}));
    const auto resumable = runSync(a.repo->resumableSource(QStringLiteral("up1")));
    ASSERT_TRUE(resumable);
    EXPECT_EQ(resumable->path, source);
    EXPECT_EQ(resumable->size, 30);
    EXPECT_FALSE(runSync(a.repo->resumableSource(QStringLiteral("other"))));
    // The scan does not take the upload's own part for forwarded media.
    a.settle();
    EXPECT_TRUE(a.state().index.files.isEmpty());

    // Four more bytes make the source 34 long instead of 30. The stored parts no longer fit it, so
    // resuming is refused while the upload itself stays listed until discarded.
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("more");
    f.close();
    EXPECT_FALSE(runSync(a.repo->resumableSource(QStringLiteral("up1"))));

    // Held so that the queued ids can be seen before the deletion clears them.
    a.backend->hold(Call::deleteMessages);
    runSync(a.repo->discardPausedUpload(QStringLiteral("up1")));
    EXPECT_TRUE(runSync(a.repo->getPausedUploads()).isEmpty());
    EXPECT_EQ(a.state().pendingDeletes, (QList<std::int64_t>{storedPart, 2002}));
    a.backend->release(Call::deleteMessages);
    a.settle();
    EXPECT_EQ(a.backend->deleteBatches().first(), (QList<std::int64_t>{storedPart, 2002}));
    EXPECT_FALSE(chat->contains(storedPart));
    // Read from the saved file and not from memory, so the discarded upload can't return after a
    // restart.
    EXPECT_TRUE(a.store().load()->pendingUploads.isEmpty());
}

TEST_F(EditsTest, AFailedSaveFailsTheEditKeepsItInMemoryAndStartsNoSync) {
    Device& a = seeded(tree());
    a.settle();
    const int runs = a.backend->calls(Call::fetchPinnedIndex);
    // The next save fails before its file replaces the old one.
    a.repo->indexStore().setBeforeReplaceHook([] { throw FileSystemError(QStringLiteral("Disk full"), QString()); });

    // The hook throws before the new file takes the old one's place. The caller gets the error,
    // yet the rename stays in memory, so memory is ahead of the disk until a later save.
    EXPECT_THROW(runSync(a.repo->renameFolder(QStringLiteral("docs"), QStringLiteral("Papers"))), FileSystemError);
    EXPECT_EQ(a.state().index.folder(QStringLiteral("docs"))->name, QStringLiteral("Papers"));
    // Lets work already queued run first; otherwise a sync started by the edit might be missed by
    // the count.
    VirtualClock::drain();
    EXPECT_EQ(a.backend->calls(Call::fetchPinnedIndex), runs);

    // The next successful save writes it.
    a.repo->indexStore().setBeforeReplaceHook({});
    a.settle();
    // The rename was not made again: the sync's own save wrote it to disk, and its run brought it
    // to the pinned index.
    EXPECT_EQ(a.store().load()->index.folder(QStringLiteral("docs"))->name, QStringLiteral("Papers"));
    EXPECT_EQ(pinnedIndex().folder(QStringLiteral("docs"))->name, QStringLiteral("Papers"));
}

TEST_F(EditsTest, AnUnreadableStateFileFailsEveryOperationTheSameWay) {
    Device& a = device();
    QDir().mkpath(a.support + QStringLiteral("/kelpbox"));
    QFile f(a.store().path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"ops":[]})"); // no "index"
    f.close();
    // A read, an edit and a sync all fail alike. The file is not taken for an empty drive, which
    // an edit could then save over it.
    EXPECT_THROW(runSync(a.repo->getFiles()), TypeError);
    EXPECT_THROW(runSync(a.repo->createFolder(QStringLiteral("x"), std::nullopt)), TypeError);
    EXPECT_THROW(runSync(a.repo->sync()), TypeError);
    // The sync failed on loading, before it asked the back end for the pinned index.
    EXPECT_EQ(a.backend->calls(Call::fetchPinnedIndex), 0);
}

} // namespace
