// Ways two or three devices on one chat lost or hid data, each replayed as a
// short scenario over the in-memory chat: a publish whose answer was lost,
// encryption turned on from stale devices, a publish lost to an older one
// long before the device looks again, refused pins, a foreign pinned message,
// a failed import scan, concurrent folder edits and refused deletes.

#include "repository_fixture.h"

#include "data/repository/sync_run.h"

#include "data/repository/drive_edits.h"

#include <QFile>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace std::chrono_literals;

namespace {

class FaultTest;

const QByteArray kContent = QByteArray("stored bytes ").repeated(40);

struct FaultCase {
    const char* name;
    std::function<void(FaultTest&)> run;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class FaultTest : public RepositoryTest, public ::testing::WithParamInterface<FaultCase> {
public:
    using RepositoryTest::chat;
    using RepositoryTest::clock;
    using RepositoryTest::dir;
    using RepositoryTest::device;
    using RepositoryTest::pinnedIndex;
    using RepositoryTest::reopen;

    // Two devices in step on a drive of folders "One" and "Two".
    std::pair<Device*, Device*> twoInStep() {
        Device& a = device(QStringLiteral("a"));
        one = runSync(a.repo->createFolder(QStringLiteral("One"), std::nullopt)).id;
        two = runSync(a.repo->createFolder(QStringLiteral("Two"), std::nullopt)).id;
        a.settle();
        Device& b = device(QStringLiteral("b"));
        b.settle();
        return {&a, &b};
    }

    // `d` renames folder "Two" and syncs, its edit of the index held: a
    // publish built on what it fetched now, landing once released.
    auto heldRenameOfTwo(Device& d) {
        d.backend->hold(Call::editIndex);
        const int edits = d.backend->calls(Call::editIndex);
        runSync(d.repo->renameFolder(two, QStringLiteral("B's name")));
        auto racing = start(d.repo->sync());
        EXPECT_TRUE(waitUntil([&] { return d.backend->calls(Call::editIndex) == edits + 1; }));
        return racing;
    }

    // `landed`: the pin is carried out, its answer lost; else the connection
    // goes before it arrives.
    void lostPinOfANewIndex(bool landed) {
        Device& a = device();
        a.backend->setListsMessages(false);
        const Folder docs = runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
        a.settle();
        const std::int64_t first = *chat->pinned;
        a.backend->refuse(Call::editIndex);
        if (landed) {
            a.backend->loseAnswer(Call::pin);
            runSync(a.repo->renameFolder(docs.id, QStringLiteral("Papers")));
            a.settle();
        } else {
            a.backend->hold(Call::pin);
            const int pins = a.backend->calls(Call::pin);
            runSync(a.repo->renameFolder(docs.id, QStringLiteral("Papers")));
            ASSERT_TRUE(waitUntil([&] { return a.backend->calls(Call::pin) == pins + 1; }));
            a.backend->setOffline(true);
            a.backend->release(Call::pin);
            a.settle();
            a.backend->setOffline(false);
            EXPECT_EQ(chat->ids(FakeMessage::index).size(), 2);
        }
        a.backend->allow(Call::editIndex);
        runSync(a.repo->renameFolder(docs.id, QStringLiteral("Letters")));
        a.settle();
        a.settle();
        EXPECT_EQ(chat->ids(FakeMessage::index), QList<std::int64_t>{*chat->pinned}) << "an unpinned index message stays";
        if (!landed) {
            EXPECT_EQ(*chat->pinned, first);
        }
        EXPECT_EQ(pinnedIndex().folder(docs.id)->name, QStringLiteral("Letters"));
        EXPECT_EQ(a.status().status, SyncStatus::synced);
    }

    // A new index message whose answer was lost (`killed`: the process dies
    // with the send under way) is found by the look for this device's
    // unrecorded messages; another index message above what it knew, with
    // the same caption (a device on the same account, its pin not landed
    // yet), is not its own and stays.
    void lostIndexSendBesideAnother(bool killed) {
        Device& a = device();
        const Folder docs = runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
        a.settle();
        DriveIndex other = pinnedIndex();
        other.lineage.clear();
        chat->remove(*chat->pinned); // deleted by the user: the next publish goes out as a new message
        a.backend->loseAnswer(Call::sendIndex);
        const int sends = a.backend->calls(Call::sendIndex);
        std::optional<std::int64_t> others;
        a.backend->setCheckpoint([&] {
            if (!others && a.backend->calls(Call::sendIndex) > sends) {
                others = chat->post(FakeMessage{0, FakeMessage::index, other.toDocument(), QString::fromUtf8(kIndexCaption),
                                                QStringLiteral("kelpbox-index.json"), {}, {}, {}});
                a.backend->setOffline(killed);
            }
        });
        runSync(a.repo->renameFolder(docs.id, QStringLiteral("Papers")));
        a.settle();
        a.backend->setCheckpoint({});
        ASSERT_TRUE(others.has_value());
        if (killed) {
            reopen(a);
            a.settle();
        }
        EXPECT_TRUE(chat->contains(*others)) << "an index message this device cannot show it sent was deleted";
        EXPECT_EQ(chat->ids(FakeMessage::index),
                  (QList<std::int64_t>{std::min(*others, *chat->pinned), std::max(*others, *chat->pinned)}))
            << "its own lost send stays";
        EXPECT_EQ(pinnedIndex().folder(docs.id)->name, QStringLiteral("Papers"));
        EXPECT_EQ(a.status().status, SyncStatus::synced);
    }

    FileItem upload(Device& d, const QString& name, const QByteArray& bytes,
                    std::optional<QString> folder = std::nullopt) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        return runSync(d.repo->uploadFile(UploadSource::fromFile(path), folder, {}));
    }

    // `d` is killed while the first of two parts of `path` (kContent) is on
    // its way, and opened again: its paused uploads.
    QList<PausedUpload> killedWhileItsFirstPartIsOnItsWay(Device& d, const QString& path) {
        d.backend->setPartSize(kContent.size() / 2);
        QFile source(path);
        EXPECT_TRUE(source.open(QIODevice::WriteOnly));
        source.write(kContent);
        source.close();
        d.backend->hold(Call::uploadPart);
        auto killed = start(d.repo->uploadFile(UploadSource::fromFile(path), std::nullopt, {}));
        EXPECT_TRUE(waitUntil([&] { return d.backend->calls(Call::uploadPart) == 1; }));
        reopen(d);
        EXPECT_TRUE(waitUntil([&] { return killed.isDone(); }));
        return runSync(d.repo->getPausedUploads());
    }

    static QByteArray download(Device& d, const QString& id) {
        QFile f(runSync(d.repo->downloadFile(id, {})));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    static std::optional<FileItem> listed(Device& d, const QString& id) {
        for (const FileItem& f : runSync(d.repo->getFiles()))
            if (f.id == id)
                return f;
        return std::nullopt;
    }

    static void unlockIfLocked(Device& d) {
        if (d.repo->encryptionState() == EncryptionState::locked)
            runSync(d.repo->unlock(kPassphrase));
    }

    // Every device syncs, unlocking when it must, until all are done.
    static void settleAll(std::initializer_list<Device*> devices) {
        for (int round = 0; round < 3; ++round)
            for (Device* d : devices) {
                d->settle();
                unlockIfLocked(*d);
            }
    }

    // After A and B settle, they and a fresh device "c" with the passphrase
    // list `file` and read it byte for byte.
    void expectEveryDeviceReads(Device* a, Device* b, const FileItem& file, const QByteArray& content) {
        settleAll({a, b});
        Device& c = device(QStringLiteral("c"));
        settleAll({&c});
        for (Device* d : {a, b, &c}) {
            ASSERT_TRUE(listed(*d, file.id)) << qPrintable(d->support);
            EXPECT_EQ(download(*d, file.id), content);
        }
    }

    // A drive a user can walk: every folder and file hangs from the top level
    // through folders that exist, with no cycle on the way.
    static void expectWalkable(Device& d) {
        const QList<Folder> folders = runSync(d.repo->getFolders());
        QHash<QString, std::optional<QString>> parent;
        for (const Folder& f : folders)
            parent.insert(f.id, f.parentId);
        auto reachable = [&](std::optional<QString> at) {
            QSet<QString> seen;
            while (at) {
                if (!parent.contains(*at) || seen.contains(*at))
                    return false;
                seen.insert(*at);
                at = parent.value(*at);
            }
            return true;
        };
        for (const Folder& f : folders)
            EXPECT_TRUE(reachable(f.parentId)) << "folder " << f.name.toStdString() << " cannot be reached";
        for (const FileItem& f : runSync(d.repo->getFiles()))
            EXPECT_TRUE(reachable(f.folderId)) << "file " << f.name.toStdString() << " cannot be reached";
    }

    // Every part and thumbnail message of every file of `index` is in the chat.
    void expectNoMissingPart(const DriveIndex& index) const {
        for (const StoredFile& f : index.files)
            for (std::int64_t id : f.messageIds())
                EXPECT_TRUE(chat->contains(id)) << "a part of " << f.name.toStdString() << " is gone";
    }

    // Every part message of the chat belongs to a file of the pinned index.
    void expectNoStrayPart() const {
        QSet<std::int64_t> referenced;
        for (const StoredFile& f : pinnedIndex().files)
            for (std::int64_t id : f.messageIds())
                referenced.insert(id);
        for (std::int64_t id : chat->ids(FakeMessage::part))
            EXPECT_TRUE(referenced.contains(id)) << "part message " << id << " belongs to no file";
    }

    QString one, two;
};

const FaultCase kFaults[] = {
    // 1. A publish that landed but whose answer never came is not applied
    // again over what others did since.
    {"LandedPublishIsNotReplayedOverADeleteForGood",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         a->backend->loseAnswer(Call::editIndex);
         const FileItem f = t.upload(*a, QStringLiteral("f.bin"), kContent);
         // Init-captures: clang 14 cannot capture a structured binding.
         ASSERT_TRUE(waitUntil([&, a = a] { return a->status().status == SyncStatus::offline; }));
         runSync(a->repo->dispose()); // killed before it learnt that the publish landed
         ASSERT_TRUE(t.pinnedIndex().file(f.id));
         b->settle();
         ASSERT_TRUE(FaultTest::listed(*b, f.id));
         runSync(b->repo->deleteForever(f.id));
         b->settle();
         t.reopen(*a);
         FaultTest::settleAll({a, b});
         for (Device* d : {a, b})
             EXPECT_FALSE(FaultTest::listed(*d, f.id));
         EXPECT_FALSE(t.pinnedIndex().file(f.id));
         t.expectNoMissingPart(t.pinnedIndex());
         t.expectNoStrayPart();
     }},
    {"LandedPublishDoesNotRevertALaterRename",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         a->backend->loseAnswer(Call::editIndex);
         const FileItem f = t.upload(*a, QStringLiteral("f.bin"), kContent);
         ASSERT_TRUE(waitUntil([&, a = a] { return a->status().status == SyncStatus::offline; }));
         runSync(a->repo->dispose());
         b->settle();
         runSync(b->repo->renameFile(f.id, QStringLiteral("renamed on b.bin")));
         b->settle();
         t.reopen(*a);
         FaultTest::settleAll({a, b});
         for (Device* d : {a, b})
             EXPECT_EQ(FaultTest::listed(*d, f.id).value_or(FileItem{}).name, QStringLiteral("renamed on b.bin"));
     }},
    {"LandedImportIsNotReplayedOverADeleteForGood",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         const std::int64_t media = t.chat->postMedia(QStringLiteral("photo.jpg"), "jpeg bytes");
         const QString id = QStringLiteral("tg-%1").arg(media);
         a->backend->loseAnswer(Call::editIndex);
         runSync(a->repo->sync());
         ASSERT_EQ(a->status().status, SyncStatus::offline);
         runSync(a->repo->dispose());
         ASSERT_TRUE(t.pinnedIndex().file(id));
         b->settle();
         runSync(b->repo->deleteForever(id));
         b->settle();
         t.reopen(*a);
         FaultTest::settleAll({a, b});
         for (Device* d : {a, b})
             EXPECT_FALSE(FaultTest::listed(*d, id));
         EXPECT_FALSE(t.pinnedIndex().file(id));
     }},

    // 2. Encryption turned on by a device whose view is out of date.
    {"EncryptionTurnedOnByAStaleDeviceKeepsOneKeyForTheDrive",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         runSync(a->repo->enableEncryption(kPassphrase));
         a->settle();
         // B has not synced since: it turns encryption on as well.
         try {
             runSync(b->repo->enableEncryption(kPassphrase));
         } catch (const StateError&) {
             // Already on elsewhere: B asks for the passphrase like any device.
         }
         FaultTest::unlockIfLocked(*b);
         const FileItem g = t.upload(*b, QStringLiteral("g.bin"), kContent);
         t.expectEveryDeviceReads(a, b, g, kContent);
     }},
    {"EncryptionTurnedOnByTwoDevicesAtOnceLeavesEveryFileReadable",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         const int edits = a->backend->calls(Call::editIndex);
         a->backend->hold(Call::editIndex);
         auto enabling = start(a->repo->enableEncryption(kPassphrase));
         ASSERT_TRUE(waitUntil([&, a = a] { return a->backend->calls(Call::editIndex) == edits + 1; }));
         // A's settings are on their way; B's fetch still shows a plain drive.
         runSync(b->repo->enableEncryption(kPassphrase));
         const FileItem g = t.upload(*b, QStringLiteral("g.bin"), kContent);
         b->settle();
         a->backend->release(Call::editIndex);
         runSyncAwait(enabling);
         t.expectEveryDeviceReads(a, b, g, kContent);
     }},

    // 3. A confirmed upload that an older publish landed over comes back
    // however many publishes happen before its device looks again.
    {"AnUploadLostToAnOlderPublishComesBackAfterSeventyPublishes",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         auto racing = t.heldRenameOfTwo(*b);
         t.clock.advance(1s);
         const FileItem f = t.upload(*a, QStringLiteral("f.bin"), kContent);
         a->settle();
         b->backend->release(Call::editIndex);
         runSyncAwait(racing);
         ASSERT_FALSE(t.pinnedIndex().file(f.id)) << "B's older publish landed over A's";
         for (int i = 0; i < 70; ++i) {
             runSync(b->repo->renameFolder(t.one, QStringLiteral("name %1").arg(i)));
             b->settle();
         }
         FaultTest::settleAll({a, b});
         for (Device* d : {a, b}) {
             ASSERT_TRUE(FaultTest::listed(*d, f.id));
             EXPECT_EQ(FaultTest::download(*d, f.id), kContent);
         }
         EXPECT_EQ(t.pinnedIndex().folder(t.one)->name, QStringLiteral("name 69"));
     }},

    // The index goes out as a new message (its edit refused) and its pin
    // lands, but the process dies before it writes so: the message it
    // replaced, which no other device knew, goes all the same once a read
    // shows the publish landed.
    {"AnIndexMessageReplacedByAPublishKilledAfterItsPinGoes",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         a->backend->refuse(Call::editIndex);
         runSync(a->repo->createFolder(QStringLiteral("First"), std::nullopt));
         a->settle();
         const std::int64_t replaced = *t.chat->pinned; // only A knows it
         a->repo->indexStore().setBeforeReplaceHook([chat = t.chat, replaced] {
             if (chat->pinned != replaced)
                 throw StateError(QStringLiteral("killed"));
         });
         runSync(a->repo->createFolder(QStringLiteral("Second"), std::nullopt));
         ASSERT_TRUE(waitUntil([&, a = a] {
             return t.chat->pinned != replaced && a->status().status != SyncStatus::syncing;
         }));
         t.reopen(*a);
         FaultTest::settleAll({a, b});
         EXPECT_FALSE(t.chat->contains(replaced)) << "the index message the publish replaced stays in the chat";
         EXPECT_EQ(t.chat->ids(FakeMessage::index).size(), 1);
     }},
    // A new index message whose answer was lost is found by the look for
    // this device's unrecorded messages; another index message above what
    // it knew, with the same caption (a device on the same account, its pin
    // not landed yet), is not its own and stays.
    {"TheLookForALostIndexSendTakesOnlyThatIndex", [](FaultTest& t) { t.lostIndexSendBesideAnother(false); }},
    {"TheLookForAnIndexSendCutOffByAKillTakesOnlyThatIndex", [](FaultTest& t) { t.lostIndexSendBesideAnother(true); }},
    // 5. A refused pin fails the run and leaves no unpinned index behind.
    {"ARefusedPinAfterAnEditFailsTheRun",
     [](FaultTest& t) {
         Device& a = t.device();
         const Folder docs = runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
         a.settle();
         t.chat->pinned.reset(); // unpinned by the user
         a.backend->refuse(Call::pin, QStringLiteral("Bad Request: not enough rights to pin a message"));
         runSync(a.repo->renameFolder(docs.id, QStringLiteral("Papers")));
         a.settle();
         EXPECT_EQ(a.status().status, SyncStatus::error);
         EXPECT_EQ(a.status().message, SyncRun::kPinRefused);
     }},
    {"ARefusedPinOfANewIndexRemovesIt",
     [](FaultTest& t) {
         Device& a = t.device();
         const Folder docs = runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
         a.settle();
         a.backend->refuse(Call::editIndex);
         a.backend->refuse(Call::pin, QStringLiteral("Bad Request: not enough rights to pin a message"));
         for (int run = 0; run < 3; ++run) {
             runSync(a.repo->renameFolder(docs.id, QStringLiteral("Papers %1").arg(run)));
             a.settle();
         }
         EXPECT_EQ(a.status().status, SyncStatus::error);
         EXPECT_TRUE(a.status().pending);
         EXPECT_EQ(t.chat->ids(FakeMessage::index).size(), 1) << "no unpinned index message stays";
     }},
    // A new index message whose pin's answer never came, on a road that
    // cannot list the chat: it goes once a read shows another index pinned,
    // and stays as the index when the pin had landed.
    {"ANewIndexWhosePinWasNeverAnsweredGoesOnRoadsThatCannotList",
     [](FaultTest& t) { t.lostPinOfANewIndex(false); }},
    {"ANewIndexWhosePinLandedUnheardIsTheIndex", [](FaultTest& t) { t.lostPinOfANewIndex(true); }},
    // Another device publishes between this one's fetch and its publish:
    // read again just before it goes out, the pin has moved, and the publish
    // is built over the new index instead of landing over it.
    {"APublishReadsThePinAgainBeforeItGoesOut",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         const int fetches = a->backend->calls(Call::fetchPinnedIndex);
         a->backend->setCheckpoint([&, a = a] {
             if (a->backend->calls(Call::fetchPinnedIndex) == fetches + 2)
                 a->backend->hold(Call::fetchPinnedIndex);
         });
         runSync(a->repo->renameFolder(t.one, QStringLiteral("A's name")));
         auto racing = start(a->repo->sync());
         ASSERT_TRUE(waitUntil([&, a = a] { return a->backend->calls(Call::fetchPinnedIndex) >= fetches + 2; }));
         a->backend->setCheckpoint({});
         runSync(b->repo->renameFolder(t.two, QStringLiteral("B's name")));
         b->settle();
         const int edits = a->backend->calls(Call::editIndex);
         a->backend->release(Call::fetchPinnedIndex);
         runSyncAwait(racing);
         EXPECT_EQ(a->backend->calls(Call::editIndex), edits + 1);
         EXPECT_EQ(t.pinnedIndex().folder(t.one)->name, QStringLiteral("A's name"));
         EXPECT_EQ(t.pinnedIndex().folder(t.two)->name, QStringLiteral("B's name")) << "A's publish landed over B's";
     }},
    {"AForeignPinWithoutThePinRightOverwritesNobody",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         const std::int64_t index = *t.chat->pinned;
         const QByteArray before = t.chat->pinnedBytes();
         t.chat->pin(t.chat->postNote(QStringLiteral("Welcome!")));
         for (Device* d : {a, b})
             d->backend->refuse(Call::pin, QStringLiteral("Bad Request: not enough rights to pin a message"));
         runSync(a->repo->renameFolder(t.one, QStringLiteral("A's name")));
         a->settle();
         runSync(b->repo->renameFolder(t.two, QStringLiteral("B's name")));
         b->settle();
         for (Device* d : {a, b}) {
             EXPECT_EQ(d->status().status, SyncStatus::error);
             EXPECT_TRUE(d->status().pending);
         }
         EXPECT_EQ(t.chat->message(index)->bytes, before) << "nobody wrote over the index";
         // With the right back, both changes end in one index on top.
         for (Device* d : {a, b})
             d->backend->allow(Call::pin);
         FaultTest::settleAll({a, b});
         EXPECT_EQ(t.chat->message(*t.chat->pinned)->kind, FakeMessage::index);
         EXPECT_EQ(t.pinnedIndex().folder(t.one)->name, QStringLiteral("A's name"));
         EXPECT_EQ(t.pinnedIndex().folder(t.two)->name, QStringLiteral("B's name"));
     }},

    // 7. A pinned message that is not the index never reads as "no index".
    {"AForeignPinnedMessageDoesNotHideTheDrive",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         const FileItem f = t.upload(*a, QStringLiteral("f.bin"), kContent);
         a->settle();
         b->settle();
         t.chat->pin(t.chat->postNote(QStringLiteral("Welcome!")));
         // A device that knows no index says so and publishes nothing.
         Device& c = t.device(QStringLiteral("c"));
         c.settle();
         EXPECT_EQ(c.status().status, SyncStatus::error);
         EXPECT_EQ(t.chat->message(*t.chat->pinned)->kind, FakeMessage::note);
         // One that knows it puts it back on top with its change.
         runSync(b->repo->renameFolder(t.one, QStringLiteral("B's name")));
         b->settle();
         ASSERT_EQ(t.chat->message(*t.chat->pinned)->kind, FakeMessage::index);
         FaultTest::settleAll({a, b, &c});
         for (Device* d : {a, b, &c}) {
             EXPECT_TRUE(FaultTest::listed(*d, f.id));
             EXPECT_EQ(d->state().index.folder(t.one)->name, QStringLiteral("B's name"));
             EXPECT_EQ(d->status().status, SyncStatus::synced);
         }
         EXPECT_EQ(t.chat->ids(FakeMessage::index).size(), 1);
     }},

    // 8. A failed import scan does not hold the drive back.
    {"AFailedScanStillPublishes",
     [](FaultTest& t) {
         Device& a = t.device();
         a.settle();
         a.backend->refuse(Call::scanForwarded,
                           QStringLiteral("Conflict: can't use getUpdates method while webhook is active"), 409);
         const FileItem f = t.upload(a, QStringLiteral("f.bin"), kContent);
         a.settle();
         EXPECT_TRUE(t.pinnedIndex().file(f.id));
         EXPECT_FALSE(a.status().pending);
         EXPECT_EQ(a.status().status, SyncStatus::error);
         EXPECT_TRUE(a.status().message.value_or(QString()).contains(QStringLiteral("webhook")));
     }},

    // 9. Concurrent folder edits merge to a tree a user can walk.
    {"FoldersMovedIntoEachOtherStayReachable",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         const FileItem f = t.upload(*a, QStringLiteral("f.bin"), kContent, t.one);
         FaultTest::settleAll({a, b});
         a->backend->setOffline(true);
         b->backend->setOffline(true);
         runSync(a->repo->moveFolder(t.one, t.two));
         runSync(b->repo->moveFolder(t.two, t.one));
         a->backend->setOffline(false);
         b->backend->setOffline(false);
         FaultTest::settleAll({a, b});
         for (Device* d : {a, b}) {
             FaultTest::expectWalkable(*d);
             EXPECT_EQ(runSync(d->repo->getFolders()).size(), 2);
             EXPECT_TRUE(FaultTest::listed(*d, f.id));
         }
         EXPECT_EQ(a->state().index, b->state().index);
     }},
    {"AFileMovedIntoAFolderDeletedForGoodComesBackAtTheTop",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         const FileItem f = t.upload(*a, QStringLiteral("f.bin"), kContent);
         FaultTest::settleAll({a, b});
         a->backend->setOffline(true);
         runSync(a->repo->moveFile(f.id, t.one));
         runSync(b->repo->deleteForever(t.one));
         b->settle();
         a->backend->setOffline(false);
         FaultTest::settleAll({a, b});
         for (Device* d : {a, b}) {
             FaultTest::expectWalkable(*d);
             const auto item = FaultTest::listed(*d, f.id);
             ASSERT_TRUE(item);
             EXPECT_FALSE(item->folderId);
             EXPECT_EQ(FaultTest::download(*d, f.id), kContent);
         }
     }},
    {"AFileMovedOutOfAFolderSurvivesItsDeleteForGoodElsewhere",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         const FileItem f = t.upload(*a, QStringLiteral("f.bin"), kContent, t.one);
         FaultTest::settleAll({a, b});
         runSync(a->repo->moveFile(f.id, std::nullopt));
         a->settle();
         // B has not seen the move: its view still has the file in the folder.
         runSync(b->repo->deleteForever(t.one));
         b->settle();
         FaultTest::settleAll({a, b});
         for (Device* d : {a, b}) {
             FaultTest::expectWalkable(*d);
             ASSERT_TRUE(FaultTest::listed(*d, f.id));
             EXPECT_EQ(FaultTest::download(*d, f.id), kContent);
         }
         t.expectNoMissingPart(t.pinnedIndex());
     }},

    // A delete for good from a device that has not synced takes only what
    // it saw in the folder: whatever another device put there since stays.
    {"AStaleDeleteForGoodSparesUploadsItNeverSaw",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         const FileItem seen = t.upload(*a, QStringLiteral("seen.bin"), kContent, t.one);
         FaultTest::settleAll({a, b});
         b->backend->setOffline(true);
         QList<FileItem> added;
         for (const char* name : {"g.bin", "h.bin", "i.bin"})
             added << t.upload(*a, QString::fromLatin1(name), kContent, t.one);
         a->settle();
         runSync(b->repo->deleteForever(t.one));
         b->backend->setOffline(false);
         FaultTest::settleAll({a, b});
         for (Device* d : {a, b}) {
             FaultTest::expectWalkable(*d);
             EXPECT_FALSE(FaultTest::listed(*d, seen.id));
             for (const FileItem& f : added) {
                 const auto item = FaultTest::listed(*d, f.id);
                 ASSERT_TRUE(item) << qPrintable(f.name) << " is gone";
                 EXPECT_FALSE(item->folderId) << "it comes back at the top level";
                 EXPECT_EQ(FaultTest::download(*d, f.id), kContent);
             }
         }
         EXPECT_FALSE(t.pinnedIndex().folder(t.one));
         t.expectNoMissingPart(t.pinnedIndex());
         t.expectNoStrayPart();
     }},
    // A delete for good takes the folder only as its device saw it, in the
    // trash: restored since, it stays with what it held and what went in.
    {"AStaleDeleteForGoodLeavesARestoredFolderWithWhatItHolds",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         const FileItem seen = t.upload(*a, QStringLiteral("seen.bin"), kContent, t.one);
         runSync(a->repo->deleteFolder(t.one));
         FaultTest::settleAll({a, b});
         b->backend->setOffline(true);
         runSync(a->repo->restoreFromTrash(t.one));
         const FileItem added = t.upload(*a, QStringLiteral("g.bin"), kContent, t.one);
         a->settle();
         runSync(b->repo->deleteForever(t.one)); // from its Trash, as it saw it
         b->backend->setOffline(false);
         FaultTest::settleAll({a, b});
         for (Device* d : {a, b})
             for (const FileItem& f : {seen, added}) {
                 ASSERT_TRUE(FaultTest::listed(*d, f.id));
                 EXPECT_EQ(FaultTest::download(*d, f.id), kContent);
             }
         t.expectNoStrayPart();
     }},
    {"AStaleDeleteForGoodOfFromTelegramSparesALaterImport",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         const QString first = QStringLiteral("tg-%1").arg(t.chat->postMedia(QStringLiteral("first.jpg"), "first"));
         FaultTest::settleAll({a, b});
         ASSERT_TRUE(FaultTest::listed(*b, first));
         b->backend->setOffline(true);
         const QString later = QStringLiteral("tg-%1").arg(t.chat->postMedia(QStringLiteral("later.jpg"), "later"));
         a->settle();
         ASSERT_TRUE(FaultTest::listed(*a, later));
         runSync(b->repo->deleteForever(TelegramFileRepository::kFromTelegramId));
         b->backend->setOffline(false);
         FaultTest::settleAll({a, b});
         for (Device* d : {a, b}) {
             EXPECT_FALSE(FaultTest::listed(*d, first));
             ASSERT_TRUE(FaultTest::listed(*d, later));
             EXPECT_EQ(FaultTest::download(*d, later), QByteArray("later"));
         }
         t.expectNoMissingPart(t.pinnedIndex());
     }},

    // Unpinned by the user, with nothing to put out: the device that holds
    // the drive pins its index message again, and the drive goes out in it
    // one revision up, as after any other look that found nothing pinned.
    {"AnUnpinnedIndexGoesOutAgainOneRevisionUp",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         const std::int64_t message = *t.chat->pinned;
         const std::int64_t revision = t.pinnedIndex().revision;
         t.chat->pinned.reset();
         runSync(a->repo->sync());
         ASSERT_EQ(t.chat->pinned, message);
         EXPECT_EQ(t.pinnedIndex().revision, revision + 1);
         EXPECT_EQ(t.pinnedIndex().folder(t.one)->name, QStringLiteral("One"));
         EXPECT_EQ(a->state().index.revision, revision + 1);
         EXPECT_EQ(a->status().status, SyncStatus::synced);
         EXPECT_FALSE(a->status().pending);
         EXPECT_EQ(t.chat->ids(FakeMessage::index), QList<std::int64_t>{message});
         b->settle();
         EXPECT_EQ(b->state().index.revision, revision + 1) << "the other device takes it";
     }},
    // A device that finds no index pinned never starts over an existing drive,
    // and one that last synced long ago keeps what it holds when the pinned
    // index comes from another history.
    {"ANewDeviceFindsTheUnpinnedIndex",
     [](FaultTest& t) {
         Device& a = t.device(QStringLiteral("a"));
         const FileItem f1 = t.upload(a, QStringLiteral("f1.bin"), kContent);
         a.settle();
         t.clock.advance(11min);
         a.settle();
         const std::int64_t old = *t.chat->pinned;
         const QByteArray oldBytes = t.chat->message(old)->bytes;
         t.chat->pinned.reset(); // unpinned by the user
         Device& b = t.device(QStringLiteral("b"));
         b.settle();
         ASSERT_TRUE(FaultTest::listed(b, f1.id)) << "the new device starts from the index in the chat";
         // What the look found is only read: the new device puts out an
         // index of its own and leaves the message it cannot show it made.
         ASSERT_TRUE(t.chat->pinned);
         EXPECT_NE(*t.chat->pinned, old);
         EXPECT_TRUE(t.pinnedIndex().file(f1.id));
         ASSERT_TRUE(t.chat->contains(old));
         EXPECT_EQ(t.chat->message(old)->bytes, oldBytes);
         const FileItem f2 = t.upload(b, QStringLiteral("f2.bin"), kContent);
         FaultTest::settleAll({&a, &b});
         for (Device* d : {&a, &b})
             for (const FileItem& f : {f1, f2}) {
                 ASSERT_TRUE(FaultTest::listed(*d, f.id)) << qPrintable(f.name);
                 EXPECT_EQ(FaultTest::download(*d, f.id), kContent);
             }
         EXPECT_EQ(t.chat->ids(FakeMessage::index).size(), 1);
     }},
    {"AFreshIndexOverADeletedOneIsMergedWithWhatADeviceHolds",
     [](FaultTest& t) {
         Device& a = t.device(QStringLiteral("a"));
         const FileItem f1 = t.upload(a, QStringLiteral("f1.bin"), kContent);
         a.settle();
         t.clock.advance(11min);
         a.settle();
         t.chat->remove(*t.chat->pinned); // deleted by the user
         Device& b = t.device(QStringLiteral("b"));
         const FileItem f2 = t.upload(b, QStringLiteral("f2.bin"), kContent);
         b.settle();
         ASSERT_TRUE(t.pinnedIndex().file(f2.id));
         FaultTest::settleAll({&a, &b});
         for (Device* d : {&a, &b})
             for (const FileItem& f : {f1, f2}) {
                 ASSERT_TRUE(FaultTest::listed(*d, f.id)) << qPrintable(f.name);
                 EXPECT_EQ(FaultTest::download(*d, f.id), kContent);
             }
         t.expectNoStrayPart();
     }},
    {"AStalePublishReadAfterTheClockJumpedLosesNothing",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         // B's publish is built on what it fetched before A's upload and lands after it.
         auto racing = t.heldRenameOfTwo(*b);
         const FileItem f = t.upload(*a, QStringLiteral("f.bin"), kContent);
         a->settle();
         t.clock.advance(11min); // the wall clock steps on, or the laptop sleeps
         a->settle();
         b->backend->release(Call::editIndex);
         runSyncAwait(racing);
         ASSERT_FALSE(t.pinnedIndex().file(f.id)) << "B's older publish landed over A's";
         FaultTest::settleAll({a, b});
         for (Device* d : {a, b}) {
             ASSERT_TRUE(FaultTest::listed(*d, f.id));
             EXPECT_EQ(FaultTest::download(*d, f.id), kContent);
             EXPECT_EQ(d->state().index.folder(t.two)->name, QStringLiteral("B's name"));
         }
     }},

    // A publish that landed settles the refused one before it.
    {"APublishThatLandedSettlesARefusedOne",
     [](FaultTest& t) {
         Device& a = t.device();
         const Folder docs = runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
         a.settle();
         a.backend->refuse(Call::editIndex);
         a.backend->refuse(Call::pin, QStringLiteral("Bad Request: not enough rights to pin a message"));
         runSync(a.repo->renameFolder(docs.id, QStringLiteral("Papers")));
         a.settle();
         ASSERT_EQ(a.status().status, SyncStatus::error);
         a.backend->allow(Call::editIndex);
         a.backend->allow(Call::pin);
         runSync(a.repo->sync());
         EXPECT_EQ(a.status(), (kelpbox::SyncState{SyncStatus::synced, false, std::nullopt}));
         const int publishes = a.backend->calls(Call::editIndex) + a.backend->calls(Call::sendIndex);
         a.settle();
         EXPECT_EQ(a.backend->calls(Call::editIndex) + a.backend->calls(Call::sendIndex), publishes)
             << "the same index is not published again";
         EXPECT_EQ(t.pinnedIndex().folder(docs.id)->name, QStringLiteral("Papers"));
     }},

    {"AnOlderPublishLandingAfterADeleteForGoodListsNoFileWithoutItsParts",
     [](FaultTest& t) {
         auto [a, b] = t.twoInStep();
         const FileItem f = t.upload(*a, QStringLiteral("f.bin"), kContent, t.one);
         FaultTest::settleAll({a, b});
         // B's move out of the folder is on its way while A deletes the folder for good.
         b->backend->hold(Call::editIndex);
         const int edits = b->backend->calls(Call::editIndex);
         runSync(b->repo->moveFile(f.id, std::nullopt));
         auto moving = start(b->repo->sync());
         ASSERT_TRUE(waitUntil([&, b = b] { return b->backend->calls(Call::editIndex) == edits + 1; }));
         runSync(a->repo->deleteForever(t.one));
         a->settle();
         b->backend->release(Call::editIndex);
         runSyncAwait(moving);
         FaultTest::settleAll({a, b});
         for (Device* d : {a, b})
             FaultTest::expectWalkable(*d);
         EXPECT_EQ(a->state().index, b->state().index);
         t.expectNoMissingPart(t.pinnedIndex());
         t.expectNoStrayPart();
     }},

    // 10. A delete is done only when the chat has done it, whatever the
    // words of a refusal say ("chat not found" is no message gone).
    {"AFailedDeleteStaysPendingAndTheRunGoesOn",
     [](FaultTest& t) {
         Device& a = t.device();
         const std::pair<QString, int> refusals[] = {{QStringLiteral("Internal Server Error"), 500},
                                                     {QStringLiteral("Bad Request: chat not found"), 400}};
         for (const auto& [description, code] : refusals) {
             SCOPED_TRACE(description.toStdString());
             const FileItem f = t.upload(a, QStringLiteral("f.bin"), kContent);
             a.settle();
             const QList<std::int64_t> parts = a.state().index.file(f.id)->messageIds();
             a.backend->refuse(Call::deleteMessages, description, code);
             runSync(a.repo->deleteForever(f.id));
             a.settle();
             EXPECT_FALSE(t.pinnedIndex().file(f.id)) << "the delete for good is published all the same";
             for (std::int64_t id : parts)
                 EXPECT_TRUE(t.chat->contains(id));
             a.backend->allow(Call::deleteMessages);
             a.settle();
             for (std::int64_t id : parts)
                 EXPECT_FALSE(t.chat->contains(id));
             EXPECT_EQ(a.status().status, SyncStatus::synced);
         }
     }},
    {"IndexMessagesSentAtOnceLeaveOneInTheChat",
     [](FaultTest& t) {
         Device& a = t.device(QStringLiteral("a"));
         Device& b = t.device(QStringLiteral("b"));
         b.backend->hold(Call::pin);
         const int pins = b.backend->calls(Call::pin);
         runSync(b.repo->createFolder(QStringLiteral("B's"), std::nullopt));
         auto racing = start(b.repo->sync());
         ASSERT_TRUE(waitUntil([&] { return b.backend->calls(Call::pin) == pins + 1; }));
         runSync(a.repo->createFolder(QStringLiteral("A's"), std::nullopt));
         a.settle();
         b.backend->release(Call::pin);
         runSyncAwait(racing);
         FaultTest::settleAll({&a, &b});
         EXPECT_EQ(runSync(a.repo->getFolders()).size(), 2);
         EXPECT_EQ(t.chat->ids(FakeMessage::index).size(), 1) << "the index message that lost its pin stays";
     }},
    {"APartWhoseAnswerWasLostIsDeletedOnceFound",
     [](FaultTest& t) {
         Device& a = t.device();
         a.backend->loseAnswer(Call::uploadPart);
         const QString path = t.dir.filePath(QStringLiteral("f.bin"));
         QFile source(path);
         ASSERT_TRUE(source.open(QIODevice::WriteOnly));
         source.write(kContent);
         source.close();
         // The part goes again after the wait for an unreachable chat.
         auto uploading = start(a.repo->uploadFile(UploadSource::fromFile(path), std::nullopt, {}));
         ASSERT_TRUE(waitUntil([&] {
             t.clock.advance(1s);
             return uploading.isDone();
         }));
         const FileItem f = runSyncAwait(uploading);
         a.settle();
         a.settle();
         EXPECT_EQ(FaultTest::download(a, f.id), kContent);
         t.expectNoStrayPart();
     }},
    // A device killed while a part was on its way: the chat stored the part
    // only after the restarted device had looked for it, and the upload was
    // resumed when the device already knew of later messages.
    {"APartStoredAfterItsPausedUploadWasLookedForIsDeletedOnResume",
     [](FaultTest& t) {
         Device& a = t.device(QStringLiteral("a"));
         Device& b = t.device(QStringLiteral("b"));
         const QString path = t.dir.filePath(QStringLiteral("f.bin"));
         const QList<PausedUpload> paused = t.killedWhileItsFirstPartIsOnItsWay(a, path);
         ASSERT_EQ(paused.size(), 1);
         a.settle();
         const int looks = a.backend->calls(Call::listMessages);
         a.settle();
         EXPECT_EQ(a.backend->calls(Call::listMessages), looks) << "a paused upload is looked for once";

         FakeMessage late;
         late.caption = edits::captionTag(paused[0].id) + QStringLiteral("p=1/2;");
         late.bytes = kContent.left(kContent.size() / 2);
         t.chat->post(late);
         t.upload(b, QStringLiteral("g.bin"), kContent);
         b.settle();
         a.settle();
         const FileItem f =
             runSync(a.repo->uploadFile(UploadSource::fromFile(path), std::nullopt, {}, paused[0].id));
         FaultTest::settleAll({&a, &b});
         EXPECT_EQ(FaultTest::download(b, f.id), kContent);
         t.expectNoStrayPart();
     }},
    // The part a killed process sent is stored only after the resumed upload
    // has finished and looked for its strays once: a later sync still finds
    // it, and the look stops once a late send can no longer land.
    {"APartStoredAfterTheResumedUploadLookedForItIsDeletedLater",
     [](FaultTest& t) {
         Device& a = t.device();
         const QString path = t.dir.filePath(QStringLiteral("f.bin"));
         const QList<PausedUpload> paused = t.killedWhileItsFirstPartIsOnItsWay(a, path);
         ASSERT_EQ(paused.size(), 1);
         const FileItem f =
             runSync(a.repo->uploadFile(UploadSource::fromFile(path), std::nullopt, {}, paused[0].id));
         a.settle();

         FakeMessage late;
         late.caption = edits::captionTag(paused[0].id) + QStringLiteral("p=1/2;");
         late.bytes = kContent.left(kContent.size() / 2);
         const std::int64_t lateId = t.chat->post(late);
         a.settle();
         EXPECT_EQ(FaultTest::download(a, f.id), kContent);
         t.expectNoStrayPart();
         // Within the window each look starts where the last one ended: a
         // send stored later lands above it.
         a.settle();
         ASSERT_FALSE(a.backend->listStarts().isEmpty());
         EXPECT_GE(a.backend->listStarts().last(), lateId) << "the look went back over what it had seen";

         t.clock.advance(edits::kLateSendWindow);
         a.settle();
         const int looks = a.backend->calls(Call::listMessages);
         a.settle();
         EXPECT_EQ(a.backend->calls(Call::listMessages), looks) << "the look goes on past its window";
     }},
};

TEST_P(FaultTest, EndsWithNothingLost) {
    GetParam().run(*this);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
