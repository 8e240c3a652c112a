// Sync with the storage chat: publishing, coalescing, the publish fallbacks,
// refusals, encryption and disposal.

#include "repository_fixture.h"

#include "data/index/index_envelope.h"
#include "data/repository/drive_keyring.h"
#include "data/repository/sync_run.h"

#include <QDirIterator>
#include <QFileInfo>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace std::chrono_literals;

namespace {

const QString kPinRefusal = QStringLiteral(
    "Couldn't pin the index. Allow pinning messages in the storage chat so other devices can find your files.");

class SyncTest : public RepositoryTest {
protected:
    // A device of its own for the case `name` of a table.
    Device& caseDevice(const char* name) {
        return device(QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('-')));
    }
};

TEST_F(SyncTest, EditsArePublishedAsThePinnedIndexWithARisingRevision) {
    Device& a = device();
    const Folder docs = runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();

    // A fresh chat: a new index message, pinned.
    ASSERT_TRUE(chat->pinned);
    const std::int64_t indexMessage = *chat->pinned;
    EXPECT_EQ(chat->message(indexMessage)->caption, TelegramFileRepository::kIndexCaption);
    EXPECT_EQ(chat->message(indexMessage)->name, QStringLiteral("kelpbox-index.json"));
    DriveIndex published = pinnedIndex();
    const std::int64_t firstRevision = published.revision;
    EXPECT_GE(firstRevision, 1);
    ASSERT_EQ(published.folders.size(), 1);
    EXPECT_EQ(published.folders[0].id, docs.id);
    EXPECT_EQ(a.status(), (kelpbox::SyncState{SyncStatus::synced, false, std::nullopt}));
    EXPECT_TRUE(a.state().pendingOps.isEmpty());
    EXPECT_EQ(a.state().indexMessageId, indexMessage);

    // The next change edits the same message in place.
    runSync(a.repo->renameFolder(docs.id, QStringLiteral("Papers")));
    a.settle();
    published = pinnedIndex();
    EXPECT_GT(published.revision, firstRevision);
    EXPECT_EQ(published.folders[0].name, QStringLiteral("Papers"));
    EXPECT_EQ(chat->pinned, indexMessage);
    EXPECT_EQ(a.backend->calls(Call::sendIndex), 1);
    EXPECT_GE(a.backend->calls(Call::editIndex), 1);

    // What was saved on the device is what was published.
    const auto saved = a.store().load();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->index, published);
    EXPECT_TRUE(saved->pendingOps.isEmpty());
}

TEST_F(SyncTest, AnEmptyUnencryptedDriveIsNotPublished) {
    Device& a = device();
    a.settle();
    EXPECT_FALSE(chat->pinned);
    EXPECT_EQ(a.backend->calls(Call::sendIndex), 0);
    EXPECT_EQ(a.status().status, SyncStatus::synced);
    EXPECT_TRUE(QFileInfo::exists(a.store().path()));
}

TEST_F(SyncTest, TenCallsDuringARunGiveOneMoreRunAndAllComplete) {
    Device& a = device();
    a.settle();
    const int fetchesBefore = a.backend->calls(Call::fetchPinnedIndex);

    a.backend->hold(Call::fetchPinnedIndex);
    auto running = start(a.repo->sync());
    ASSERT_TRUE(waitUntil([&] { return a.backend->calls(Call::fetchPinnedIndex) == fetchesBefore + 1; }));
    std::vector<SharedFuture<>> calls;
    for (int i = 0; i < 10; ++i)
        calls.push_back(start(a.repo->sync()));
    VirtualClock::drain();
    for (const auto& c : calls)
        EXPECT_FALSE(c.isDone());

    a.backend->release(Call::fetchPinnedIndex);
    runSyncAwait(running);
    for (const auto& c : calls)
        runSyncAwait(c);
    EXPECT_EQ(a.backend->calls(Call::fetchPinnedIndex), fetchesBefore + 2);
}

// A drive opened from its state starts with a run; a sync asked for while
// that run reads a slow chat joins it instead of waiting for it and reading
// the chat once more.
TEST_F(SyncTest, ASyncAskedForDuringTheStartUpRunJoinsIt) {
    DriveIndex index;
    index.folders.append(storedFolder(QStringLiteral("f1"), QStringLiteral("Docs")));
    Device& a = seeded(index);
    a.backend->hold(Call::fetchPinnedIndex);
    auto loading = start(a.repo->getFolders());
    ASSERT_TRUE(waitUntil([&] { return a.backend->calls(Call::fetchPinnedIndex) == 1; }));
    auto asked = start(a.repo->sync());
    VirtualClock::drain();
    EXPECT_FALSE(asked.isDone());
    a.backend->release(Call::fetchPinnedIndex);
    runSyncAwait(loading);
    runSyncAwait(asked);
    VirtualClock::drain();
    EXPECT_EQ(a.backend->calls(Call::scanForwarded), 1) << "a second run read the chat";

    // Once it has ended, a sync is a run of its own again.
    runSync(a.repo->sync());
    EXPECT_EQ(a.backend->calls(Call::scanForwarded), 2);
}

TEST_F(SyncTest, AChangeMadeDuringASyncIsRecordedAfterItAndPublishedByTheNext) {
    Device& a = device();
    const Folder docs = runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();

    const int edits = a.backend->calls(Call::editIndex);
    a.backend->hold(Call::editIndex);
    runSync(a.repo->renameFolder(docs.id, QStringLiteral("First")));
    ASSERT_TRUE(waitUntil([&] { return a.backend->calls(Call::editIndex) == edits + 1; }));
    auto second = start(a.repo->createFolder(QStringLiteral("Second"), std::nullopt));
    VirtualClock::drain();
    EXPECT_FALSE(second.isDone()); // waits in the chain behind the run
    // The publish was recorded with its operation before it went out.
    EXPECT_TRUE(a.state().pendingOps.isEmpty());
    ASSERT_FALSE(a.state().ownPublishes.isEmpty());
    EXPECT_EQ(a.state().ownPublishes.last().ops.size(), 1);
    EXPECT_FALSE(a.state().ownPublishes.last().answered);
    EXPECT_TRUE(a.store().load()->hasPendingChanges()) << "a kill now leaves the publish to be settled";

    a.backend->release(Call::editIndex);
    runSyncAwait(second);
    a.settle();
    EXPECT_EQ(namesOf(pinnedIndex().folders), (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
    EXPECT_TRUE(a.state().pendingOps.isEmpty());
    EXPECT_EQ(a.status(), (kelpbox::SyncState{SyncStatus::synced, false, std::nullopt}));
}

TEST_F(SyncTest, AChangeMadeWhileAFreshDeviceFetchesTheIndexIsNotLost) {
    Device& a = device(QStringLiteral("a"));
    runSync(a.repo->createFolder(QStringLiteral("From A"), std::nullopt));
    a.settle();

    const std::int64_t revisionOfA = pinnedIndex().revision;
    Device& b = device(QStringLiteral("b"));
    b.backend->hold(Call::fetchPinnedIndex);
    auto folders = start(b.repo->getFolders());
    ASSERT_TRUE(waitUntil([&] { return b.backend->calls(Call::fetchPinnedIndex) == 1; }));
    // Readers see the empty fresh drive while the fetch runs.
    EXPECT_TRUE(runSync(b.repo->getFiles()).isEmpty());
    auto created = start(b.repo->createFolder(QStringLiteral("From B"), std::nullopt));
    VirtualClock::drain();

    b.backend->release(Call::fetchPinnedIndex);
    runSyncAwait(folders);
    runSyncAwait(created);
    b.settle();
    const QStringList both{QStringLiteral("From A"), QStringLiteral("From B")};
    EXPECT_EQ(namesOf(runSync(b.repo->getFolders())), both);
    EXPECT_EQ(namesOf(pinnedIndex().folders), both);
    EXPECT_GT(pinnedIndex().revision, revisionOfA);
}

TEST_F(SyncTest, ARemoteChangeIsAdoptedTwoSecondsAfterTheLastChatEvent) {
    Device& a = device(QStringLiteral("a"));
    Device& b = device(QStringLiteral("b"));
    b.settle();
    runSync(a.repo->createFolder(QStringLiteral("New"), std::nullopt));
    a.settle();
    // A run scans once; it may read the pin twice, again before a publish.
    const int runs = b.backend->calls(Call::scanForwarded);

    for (int i = 0; i < 3; ++i) {
        b.backend->chatChanges().notify();
        clock.advance(900ms);
    }
    VirtualClock::drain();
    EXPECT_EQ(b.backend->calls(Call::scanForwarded), runs); // the timer restarted each time
    clock.advance(1200ms);
    ASSERT_TRUE(waitUntil([&] { return b.status().status == SyncStatus::synced && !b.state().index.folders.isEmpty(); }));
    EXPECT_EQ(b.backend->calls(Call::scanForwarded), runs + 1);
    EXPECT_EQ(namesOf(runSync(b.repo->getFolders())), QStringList{QStringLiteral("New")});
}

// How a publish ends when the chat refuses part of it.
struct PublishCase {
    const char* name;
    std::function<void(FakeStorageBackend&, FakeStorageChat&, std::int64_t oldMessage)> setup;
    bool newMessage;   // a new index message was sent
    bool oldDeleted;   // the old message is gone
    bool newPinned;    // the new message is the pinned one
    std::optional<QString> error;
    bool published = true; // the change is in the chat's index message
};

class PublishFallbackTest : public SyncTest, public ::testing::WithParamInterface<PublishCase> {};

TEST_P(PublishFallbackTest, EndsAsExpected) {
    const PublishCase& c = GetParam();
    Device& a = device();
    const Folder docs = runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
    const std::int64_t old = *chat->pinned;

    c.setup(*a.backend, *chat, old);
    runSync(a.repo->renameFolder(docs.id, QStringLiteral("Renamed")));
    a.settle();

    const std::int64_t now = *a.state().indexMessageId;
    EXPECT_EQ(now != old, c.newMessage);
    EXPECT_EQ(!chat->contains(old), c.oldDeleted);
    if (c.newPinned) {
        EXPECT_EQ(chat->pinned, now);
    }
    EXPECT_EQ(a.status().message, c.error);
    EXPECT_EQ(a.status().status, c.error ? SyncStatus::error : SyncStatus::synced);
    // A failed publish keeps the change for the next run.
    EXPECT_EQ(a.status().pending, c.error.has_value());
    const FakeMessage* current = chat->message(now);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(DriveIndex::fromJson(jsonParseObject(current->bytes)).folders[0].name,
              c.published ? QStringLiteral("Renamed") : QStringLiteral("Docs"));
    EXPECT_EQ(chat->ids(FakeMessage::index).size(), c.oldDeleted || !c.newMessage ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PublishFallbackTest,
    ::testing::Values(
        PublishCase{"EditRefused",
                    [](FakeStorageBackend& b, FakeStorageChat&, std::int64_t) { b.refuse(Call::editIndex); }, true,
                    true, true, std::nullopt},
        PublishCase{"IndexMessageDeletedInTheChat",
                    [](FakeStorageBackend&, FakeStorageChat& chat, std::int64_t old) {
                        // Still pinned by id in the chat's eyes: the fetch finds nothing, the edit fails.
                        chat.remove(old);
                    },
                    true, true, true, std::nullopt},
        // The new message is no index while unpinned: it goes again, and the old one stays.
        PublishCase{"EditAndPinRefused",
                    [](FakeStorageBackend& b, FakeStorageChat&, std::int64_t) {
                        b.refuse(Call::editIndex);
                        b.refuse(Call::pin);
                    },
                    false, false, false, kPinRefusal, false},
        // Pinned again by the device that held it, and gone: the account road
        // names it an invalid message id. The drive goes out as a new message.
        PublishCase{"UnpinnedAndDeletedAsTheAccountRoadSaysIt",
                    [](FakeStorageBackend& b, FakeStorageChat& chat, std::int64_t old) {
                        chat.pinned.reset();
                        chat.remove(old);
                        b.refuse(Call::pin, QStringLiteral("The provided message id is invalid."), 400,
                                 QStringLiteral("MESSAGE_ID_INVALID"));
                        // Only the old message is gone: a new one pins.
                        b.setCheckpoint([backend = &b, sent = b.calls(Call::sendIndex)] {
                            if (backend->calls(Call::sendIndex) > sent)
                                backend->allow(Call::pin);
                        });
                    },
                    true, true, true, std::nullopt},
        PublishCase{"UnpinnedByTheUser",
                    [](FakeStorageBackend&, FakeStorageChat& chat, std::int64_t) { chat.pinned.reset(); }, false,
                    false, true, std::nullopt}),
    [](const ::testing::TestParamInfo<PublishCase>& info) { return std::string(info.param.name); });

// A new device finds nothing pinned, and its look through the chat does not
// reach the unpinned index: it starts a new drive, whose first change goes
// out at once as a new pinned index. The device that held the old index
// merges the new one; with none back, the user pins the old index message
// again and the next sync merges it.
TEST_F(SyncTest, ANewDeviceThatMissesTheUnpinnedIndexStartsADriveThatIsMergedWithTheOldOne) {
    for (const bool oldDeviceReturns : {true, false}) {
        SCOPED_TRACE(oldDeviceReturns ? "the old device returns" : "the user pins the old index again");
        chat = std::make_shared<FakeStorageChat>();
        const QString tag = oldDeviceReturns ? QStringLiteral("1") : QStringLiteral("2");
        Device& a = device(QStringLiteral("a") + tag);
        runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
        a.settle();
        const std::int64_t old = *chat->pinned;
        runSync(a.repo->dispose());
        chat->pinned.reset();
        for (int i = 0; i < 10; ++i)
            chat->postNote(QStringLiteral("note %1").arg(i));

        Device& b = device(QStringLiteral("b") + tag);
        b.backend->setLookWindow(3);
        runSync(b.repo->createFolder(QStringLiteral("New"), std::nullopt));
        runSync(b.repo->sync());
        EXPECT_EQ(b.status().status, SyncStatus::synced) << b.status().message.value_or(QString()).toStdString();
        ASSERT_TRUE(chat->pinned);
        EXPECT_NE(*chat->pinned, old);
        EXPECT_EQ(namesOf(pinnedIndex().folders), QStringList{QStringLiteral("New")});

        if (oldDeviceReturns) {
            reopen(a);
            a.settle();
        } else {
            chat->pinned.reset();
            chat->pin(old);
        }
        b.settle();
        QStringList names = namesOf(runSync(b.repo->getFolders()));
        names.sort();
        EXPECT_EQ(names, (QStringList{QStringLiteral("Docs"), QStringLiteral("New")}));
        EXPECT_EQ(b.status().status, SyncStatus::synced);
    }
}

// A failed import says why, in the words of the failure table.
TEST_F(SyncTest, AFailedImportSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(FakeStorageBackend&)> fail;
        QString why;
    };
    const Case cases[] = {
        {"refused", [](FakeStorageBackend& b) { b.refuse(Call::scanForwarded, QStringLiteral("Conflict: webhook is set"), 409); },
         QStringLiteral("Conflict: webhook is set")},
        {"its answer lost", [](FakeStorageBackend& b) { b.loseAnswer(Call::scanForwarded); },
         QStringLiteral("You're offline. Telegram couldn't be reached.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device& a = caseDevice(c.name);
        a.settle();
        c.fail(*a.backend);
        runSync(a.repo->sync());
        EXPECT_EQ(a.status().status, SyncStatus::error);
        EXPECT_EQ(a.status().message, QStringLiteral("New media in the chat couldn't be imported: ") + c.why);
        a.backend->allow(Call::scanForwarded);
    }
}

// A wait Telegram asks for, longer than a back end sits out, ends the run at
// the step that met it: nothing more goes out in that run (no publish by a
// new message in place of a refused edit, no new drive for a look that did
// not happen), and the sync shows the wait in the failure table's words.
TEST_F(SyncTest, AWaitTheServiceAsksForEndsTheRunWhereItMetIt) {
    const QString wait = QStringLiteral("Telegram asked to slow down. Try again in 61 seconds.");
    struct Case {
        const char* name;
        Call limited;
        std::function<void(Device&)> before; // on a drive that holds the folder Docs, unless it is new
        std::function<void(Device&)> change;
        bool newDrive = false;
    };
    const auto more = [](Device& d) { runSync(d.repo->createFolder(QStringLiteral("More"), std::nullopt)); };
    std::optional<QString> imported;
    const Case cases[] = {
        {"the import scan", Call::scanForwarded, {}, more},
        {"the acknowledgement of what it found", Call::acknowledgeScan,
         [&](Device&) { chat->sendToBot(QStringLiteral("m.bin"), "sent to the bot", QStringLiteral("u:m")); }, more},
        {"an edit of the index", Call::editIndex, {}, more},
        {"the pin of an index the owner unpinned", Call::pin, [&](Device&) { chat->pinned.reset(); }, more},
        {"a delete of a file's message", Call::deleteMessages,
         [&](Device& d) {
             chat->postMedia(QStringLiteral("a.txt"), "media");
             d.settle();
             imported = d.state().index.files.value(0).id;
         },
         [&](Device& d) { runSync(d.repo->deleteForever(imported.value_or(QString()))); }},
        {"a look for the index of a new device", Call::lookForIndex, {}, more, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat = std::make_shared<FakeStorageChat>();
        Device& a = caseDevice(c.name);
        if (!c.newDrive) {
            runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
            a.settle();
        }
        if (c.before)
            c.before(a);
        // The calls in the order they go out.
        QList<Call> made;
        std::array<int, int(Call::count)> counted{};
        for (int i = 0; i < int(Call::count); ++i)
            counted[i] = a.backend->calls(Call(i));
        a.backend->setCheckpoint([&] {
            for (int i = 0; i < int(Call::count); ++i)
                for (; counted[i] < a.backend->calls(Call(i)); ++counted[i])
                    made << Call(i);
        });
        a.backend->rateLimit(c.limited, std::chrono::seconds(61));
        c.change(a);
        runSync(a.repo->sync());
        a.backend->setCheckpoint({});
        EXPECT_EQ(a.status().status, SyncStatus::error);
        EXPECT_EQ(a.status().message, wait);
        ASSERT_TRUE(made.contains(c.limited));
        for (qsizetype i = 0; i + 1 < made.size(); ++i) {
            if (made[i] == c.limited) {
                EXPECT_EQ(made[i + 1], Call::scanForwarded) << "call " << int(made[i + 1]) << " went out in the run";
            }
        }
        EXPECT_EQ(made.count(Call::sendIndex), 0) << "an index went out in a new message";

        // Once the wait has passed, the run goes through.
        a.backend->allow(c.limited);
        a.settle();
        EXPECT_EQ(a.status().status, SyncStatus::synced) << a.status().message.value_or(QString()).toStdString();
        EXPECT_EQ(a.state().pendingOps.size(), 0);
    }
}

// A look for the messages of a send whose answer was lost that the chat
// refuses leaves the run's status to its steps: synced. One whose answer
// never comes leaves the run offline, never an empty success.
TEST_F(SyncTest, ALookForStraysThatFailsLeavesTheStatusToTheRunsSteps) {
    struct Case {
        const char* name;
        std::function<void(FakeStorageBackend&)> fail;
        SyncStatus status;
    };
    const Case cases[] = {
        {"refused", [](FakeStorageBackend& b) { b.refuse(Call::listMessages); }, SyncStatus::synced},
        {"out of reach", [](FakeStorageBackend& b) { b.loseAnswer(Call::listMessages, 100); }, SyncStatus::offline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat = std::make_shared<FakeStorageChat>();
        Device& a = caseDevice(c.name);
        runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
        a.settle();
        c.fail(*a.backend);
        QList<SyncStatus> shown;
        const Subscription watching = a.repo->syncState().listen([&shown](const kelpbox::SyncState& s) {
            if (s.status != SyncStatus::syncing)
                shown << s.status;
        });
        // A send whose answer was lost: the run looks for its message.
        a.backend->loseAnswer(Call::uploadPart);
        const QString path = dir.filePath(QStringLiteral("f.bin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("bytes") == 5);
        file.close();
        auto uploading = start(a.repo->uploadFile(UploadSource::fromFile(path), std::nullopt, {}));
        ASSERT_TRUE(waitUntil([&] {
            clock.advance(1s);
            return uploading.isDone();
        }));
        runSyncAwait(uploading);
        a.settle();
        EXPECT_GE(a.backend->calls(Call::listMessages), 1);
        EXPECT_FALSE(shown.contains(SyncStatus::error));
        EXPECT_EQ(a.status().status, c.status);
        EXPECT_EQ(a.status().message, std::nullopt);
        EXPECT_EQ(pinnedIndex().files.size(), 1);
        a.backend->allow(Call::listMessages);
    }
}

// A call that went a whole call's deadline without an answer leaves the chat
// out of reach for the rest of the run: the run starts no other call (each
// would wait out a deadline of its own) and ends offline. A call that fails
// at once, or is answered however late, does not end the run.
TEST_F(SyncTest, ARunThatHearsNothingForACallsDeadlineStartsNoOtherCall) {
    struct Case {
        const char* name;
        std::chrono::milliseconds unanswered; // how long the scan waits before it ends
        bool reached;                         // whether the chat answers it in the end
        int fetches;                          // fetches of the pinned index the run goes on to
        SyncStatus status;
    };
    const std::chrono::milliseconds deadline = FakeStorageBackend().callDeadline();
    const Case cases[] = {
        {"unanswered for its whole deadline", deadline, false, 0, SyncStatus::offline},
        {"out of reach at once", 0ms, false, 1, SyncStatus::offline},
        {"answered after its deadline", deadline + 1s, true, 1, SyncStatus::synced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device& a = caseDevice(c.name);
        runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
        a.settle();
        const int scans = a.backend->calls(Call::scanForwarded);
        const int fetches = a.backend->calls(Call::fetchPinnedIndex);
        a.backend->hold(Call::scanForwarded);
        auto running = start(a.repo->sync());
        ASSERT_TRUE(waitUntil([&] { return a.backend->calls(Call::scanForwarded) == scans + 1; }));
        a.backend->setOffline(!c.reached);
        clock.advance(c.unanswered);
        a.backend->release(Call::scanForwarded);
        runSyncAwait(running);
        EXPECT_EQ(a.backend->calls(Call::fetchPinnedIndex) - fetches, c.fetches);
        EXPECT_EQ(a.status().status, c.status);
        a.backend->setOffline(false);
        a.settle();
        EXPECT_EQ(a.status().status, SyncStatus::synced);
    }
}

// A chat looked through to its start with no index in it is not looked
// through again on every sync of an empty drive (on the bot road each look
// posts a message to find where the chat ends); the first change looks again
// before anything goes out over a drive it might not see.
TEST_F(SyncTest, AnEmptyDriveLooksThroughTheChatOnceUntilItHasSomethingToPublish) {
    Device& a = device();
    a.settle();
    const int looks = a.backend->calls(Call::lookForIndex);
    EXPECT_GE(looks, 1);
    for (int i = 0; i < 3; ++i) {
        runSync(a.repo->sync());
        a.settle();
    }
    EXPECT_EQ(a.backend->calls(Call::lookForIndex), looks) << "looked again with nothing changed";
    EXPECT_EQ(a.status().status, SyncStatus::synced);

    runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
    EXPECT_EQ(a.backend->calls(Call::lookForIndex), looks + 1);
    EXPECT_EQ(namesOf(pinnedIndex().folders), QStringList{QStringLiteral("Docs")});
}

TEST_F(SyncTest, ARefusedFetchEndsInErrorWithoutPublishing) {
    Device& a = device();
    runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
    const QByteArray before = chat->pinnedBytes();
    const int edits = a.backend->calls(Call::editIndex), sends = a.backend->calls(Call::sendIndex);

    a.backend->refuse(Call::fetchPinnedIndex, QStringLiteral("Forbidden: bot was kicked"));
    runSync(a.repo->createFolder(QStringLiteral("More"), std::nullopt));
    a.settle();
    EXPECT_EQ(a.status(), (kelpbox::SyncState{SyncStatus::error, true, QStringLiteral("Forbidden: bot was kicked")}));
    EXPECT_EQ(a.backend->calls(Call::editIndex), edits);
    EXPECT_EQ(a.backend->calls(Call::sendIndex), sends);
    EXPECT_EQ(chat->pinnedBytes(), before);
    EXPECT_EQ(a.state().pendingOps.size(), 1);

    // Offline is its own status; the log still waits.
    a.backend->allow(Call::fetchPinnedIndex);
    a.backend->setOffline(true);
    a.settle();
    EXPECT_EQ(a.status(), (kelpbox::SyncState{SyncStatus::offline, true, std::nullopt}));
    a.backend->setOffline(false);
    a.settle();
    EXPECT_EQ(namesOf(pinnedIndex().folders), (QStringList{QStringLiteral("Docs"), QStringLiteral("More")}));
}

TEST_F(SyncTest, ADamagedPinnedDocumentIsNoIndexButADamagedIndexIsAnError) {
    Device& a = device();
    runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
    const std::int64_t first = *chat->pinned;

    // Not JSON: the chat has no readable index, so this device's is published again.
    chat->editable(first)->bytes = "not json";
    runSync(a.repo->createFolder(QStringLiteral("More"), std::nullopt));
    a.settle();
    EXPECT_EQ(a.status().status, SyncStatus::synced);
    EXPECT_EQ(pinnedIndex().folders.size(), 2);

    // An index without "updatedAt" is damaged: nothing is published over it.
    chat->editable(*chat->pinned)->bytes = R"({"app":"kelpbox","version":2,"folders":[],"files":[]})";
    runSync(a.repo->createFolder(QStringLiteral("Third"), std::nullopt));
    a.settle();
    EXPECT_EQ(a.status().status, SyncStatus::error);
    EXPECT_TRUE(a.status().message->contains(QStringLiteral("updatedAt")));
    EXPECT_EQ(chat->pinnedBytes(), QByteArray(R"({"app":"kelpbox","version":2,"folders":[],"files":[]})"));
}

// The pinned index of another writer that carries the index's mark but that
// this reader refuses (here an unknown key nested past the depth it reads)
// is a failed read: the device that holds the drive publishes nothing over
// it and says so, and a new device lists nothing and starts no drive of its
// own at its first change. The message stays as it is.
TEST_F(SyncTest, APinnedIndexThisReaderRefusesIsAFailedReadNeverWrittenOver) {
    Device& a = device();
    runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
    const std::int64_t message = *chat->pinned;
    QByteArray refused = pinnedIndex().toDocument();
    refused.insert(1, R"("junk":)" + QByteArray(70, '[') + QByteArray(70, ']') + ",");
    chat->editable(message)->bytes = refused;
    const int edits = a.backend->calls(Call::editIndex), sends = a.backend->calls(Call::sendIndex),
              pins = a.backend->calls(Call::pin);
    const auto unreadable = [](const Device& d) {
        return d.status().status == SyncStatus::error && d.status().message &&
               d.status().message->startsWith(kUnreadableIndex.arg(QString()));
    };

    runSync(a.repo->createFolder(QStringLiteral("More"), std::nullopt));
    a.settle();
    EXPECT_TRUE(unreadable(a)) << a.status().message.value_or(QString()).toStdString();
    EXPECT_EQ(a.backend->calls(Call::editIndex), edits);
    EXPECT_EQ(a.backend->calls(Call::sendIndex), sends);
    EXPECT_EQ(a.backend->calls(Call::pin), pins);
    EXPECT_EQ(a.state().pendingOps.size(), 1) << "the change waits for a read";

    Device& b = device(QStringLiteral("b"));
    b.settle();
    EXPECT_TRUE(unreadable(b)) << b.status().message.value_or(QString()).toStdString();
    EXPECT_TRUE(runSync(b.repo->getFolders()).isEmpty());
    runSync(b.repo->createFolder(QStringLiteral("Mine"), std::nullopt));
    b.settle();
    EXPECT_TRUE(unreadable(b)) << b.status().message.value_or(QString()).toStdString();
    for (Call call : {Call::sendIndex, Call::editIndex, Call::pin})
        EXPECT_EQ(b.backend->calls(call), 0) << int(call);

    EXPECT_EQ(chat->pinned, message);
    EXPECT_EQ(chat->pinnedBytes(), refused);
    EXPECT_EQ(chat->ids(), QList<std::int64_t>{message});
}

// A name another writer put in the index as an escape of half a surrogate
// pair (as a common writer does for a name that is not UTF-8) is read, the
// odd character replaced: the drive goes on, its other items kept.
TEST_F(SyncTest, APinnedIndexWithAnEscapedHalfSurrogateIsRead) {
    Device& a = device();
    const Folder docs = runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    runSync(a.repo->createFolder(QStringLiteral("Keep"), std::nullopt));
    a.settle();
    const std::int64_t message = *chat->pinned;
    DriveIndex other = pinnedIndex();
    other.revision += 5;
    QByteArray written = other.toDocument();
    written.replace(R"("name":"Docs")", R"("name":"bad\udc80name")");
    chat->editable(message)->bytes = written;
    const QString read = QStringLiteral("bad") + QChar(0xfffd) + QStringLiteral("name");

    Device& b = device(QStringLiteral("b"));
    for (Device* d : {&a, &b}) {
        d->settle();
        EXPECT_EQ(d->status().status, SyncStatus::synced) << d->status().message.value_or(QString()).toStdString();
        EXPECT_EQ(namesOf(runSync(d->repo->getFolders())), (QStringList{read, QStringLiteral("Keep")}));
    }
    runSync(b.repo->renameFolder(docs.id, QStringLiteral("Papers")));
    b.settle();
    a.settle();
    EXPECT_EQ(namesOf(pinnedIndex().folders), (QStringList{QStringLiteral("Papers"), QStringLiteral("Keep")}));
    EXPECT_EQ(chat->pinned, message);
}

TEST_F(SyncTest, AnOlderRemoteIsNotAdoptedAndANewerOneIs) {
    Device& a = device();
    runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
    const std::int64_t message = *chat->pinned;
    const DriveIndex older = pinnedIndex();
    runSync(a.repo->renameFolder(older.folders[0].id, QStringLiteral("Papers")));
    a.settle();
    // A read that does not show this device's last publish: whether it is
    // late or another device's older publish landed over it, the rename is
    // published again over what the chat shows, never dropped.
    chat->editable(message)->bytes = older.toDocument();
    a.settle();
    EXPECT_EQ(a.status().status, SyncStatus::synced);
    EXPECT_EQ(pinnedIndex().folders[0].name, QStringLiteral("Papers"));
    EXPECT_GT(pinnedIndex().revision, older.revision + 1);
    const DriveIndex local = a.state().index;
    EXPECT_EQ(pinnedIndex(), local);

    DriveIndex newer = local;
    newer.revision = local.revision + 1;
    newer.folders[0].name = QStringLiteral("Newer");
    const std::int64_t moved = chat->post(FakeMessage{0, FakeMessage::index, newer.toDocument(), {}, {}, {}, {}, {}});
    chat->pinned = moved;
    a.settle();
    // Adopted, then republished in place with the new message's id counted as examined.
    EXPECT_EQ(a.state().index.folders, newer.folders);
    EXPECT_GE(a.state().index.revision, newer.revision);
    EXPECT_EQ(a.state().indexMessageId, moved);
    EXPECT_EQ(chat->pinned, moved);
}

// Another device fetched before this one published, was answered late and
// published a lower revision over it: its index was built later and is pinned.
TEST_F(SyncTest, ALowerRevisionBuiltLaterIsTakenWhenNothingIsPending) {
    Device& a = device();
    runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
    runSync(a.repo->createFolder(QStringLiteral("Mine"), std::nullopt));
    a.settle();
    const DriveIndex local = a.state().index;

    DriveIndex raced = local;
    raced.revision = local.revision - 1;
    raced.updatedAt = local.updatedAt + 1s;
    raced.folders.removeLast();
    raced.folders[0].name = QStringLiteral("Theirs");
    chat->editable(*chat->pinned)->bytes = raced.toDocument();
    a.settle();
    EXPECT_EQ(a.state().index, raced);
    EXPECT_EQ(namesOf(runSync(a.repo->getFolders())), QStringList{QStringLiteral("Theirs")});
}

TEST_F(SyncTest, RemoteRevisionSevenOverLocalFiveIsPublishedAsEightByAnEdit) {
    Device& a = device();
    runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();
    DriveIndex remote = a.state().index;
    remote.revision = 7;
    remote.folders[0].name = QStringLiteral("Remote name");
    chat->editable(*chat->pinned)->bytes = remote.toDocument();

    runSync(a.repo->createFolder(QStringLiteral("Local"), std::nullopt));
    a.settle();
    const DriveIndex published = pinnedIndex();
    EXPECT_EQ(published.revision, 8);
    EXPECT_EQ(namesOf(published.folders), (QStringList{QStringLiteral("Remote name"), QStringLiteral("Local")}));
    EXPECT_EQ(a.backend->calls(Call::sendIndex), 1);
    EXPECT_EQ(a.backend->calls(Call::pin), 1);
}

TEST_F(SyncTest, AnEncryptedIndexNeedsTheKeyAndAStaleKeyIsForgotten) {
    Device& a = device(QStringLiteral("a"));
    runSync(a.repo->createFolder(QStringLiteral("Secret"), std::nullopt));
    runSync(a.repo->enableEncryption(QStringLiteral("correct horse")));
    a.settle();
    EXPECT_EQ(a.repo->encryptionState(), EncryptionState::on);
    const Json envelope = jsonParseObject(chat->pinnedBytes());
    ASSERT_TRUE(IndexEnvelope::isEnvelope(envelope));
    EXPECT_FALSE(chat->pinnedBytes().contains("Secret"));
    EXPECT_THROW(runSync(a.repo->enableEncryption(QStringLiteral("again"))), StateError);

    // Another device without the key: locked, nothing published.
    Device& b = device(QStringLiteral("b"));
    const QByteArray published = chat->pinnedBytes();
    b.settle();
    EXPECT_EQ(chat->pinnedBytes(), published);
    EXPECT_EQ(b.status().status, SyncStatus::locked);
    EXPECT_EQ(b.repo->encryptionState(), EncryptionState::locked);
    EXPECT_TRUE(runSync(b.repo->getFolders()).isEmpty());
    EXPECT_THROW(runSync(b.repo->unlock(QStringLiteral("wrong"))), DriveCryptoException);
    runSync(b.repo->unlock(QStringLiteral("correct horse")));
    EXPECT_EQ(b.status().status, SyncStatus::synced);
    EXPECT_EQ(b.repo->encryptionState(), EncryptionState::on);
    EXPECT_EQ(namesOf(runSync(b.repo->getFolders())), QStringList{QStringLiteral("Secret")});
    // What this device publishes is sealed too.
    EXPECT_TRUE(IndexEnvelope::isEnvelope(jsonParseObject(chat->pinnedBytes())));
    EXPECT_FALSE(chat->pinnedBytes().contains("Secret"));

    // A key that no longer opens the index is dropped from the key storage.
    Device& c = device(QStringLiteral("c"));
    const QString entry = QStringLiteral("drive_key_%1").arg(kChatId);
    c.keys->setValue(entry, QString::fromLatin1(QByteArray(32, '\x11').toBase64()));
    c.settle();
    EXPECT_EQ(c.status().status, SyncStatus::locked);
    EXPECT_FALSE(c.keys->contains(entry));
    EXPECT_EQ(c.repo->encryptionState(), EncryptionState::locked);
}

// Every file below `root`, with its size and modification time.
QStringList snapshot(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        out << QStringLiteral("%1 %2 %3").arg(info.filePath()).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

TEST_F(SyncTest, ADisposedRepositoryWritesNothingWhileItsChainRunsOut) {
    Device& a = device();
    const Folder docs = runSync(a.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
    a.settle();

    const int fetches = a.backend->calls(Call::fetchPinnedIndex);
    a.backend->hold(Call::fetchPinnedIndex);
    auto edit = start(a.repo->renameFolder(docs.id, QStringLiteral("Renamed")));
    ASSERT_TRUE(waitUntil([&] { return a.backend->calls(Call::fetchPinnedIndex) == fetches + 1; }));
    auto queued = start(a.repo->deleteForever(docs.id));
    const QStringList support = snapshot(a.support), cache = snapshot(a.cache);

    auto disposed = start(a.repo->dispose());
    a.backend->release(Call::fetchPinnedIndex);
    runSyncAwait(disposed);
    EXPECT_TRUE(a.backend->isClosed());
    EXPECT_TRUE(edit.isDone());
    EXPECT_TRUE(queued.isDone());
    VirtualClock::drain();
    EXPECT_EQ(snapshot(a.support), support);
    EXPECT_EQ(snapshot(a.cache), cache);
    EXPECT_TRUE(a.repo->syncState().isDisposed());

    // Nothing left behind starts a run or writes later either.
    runSync(a.repo->sync());
    a.backend->chatChanges().notify();
    clock.advance(3s);
    VirtualClock::drain();
    EXPECT_EQ(snapshot(a.support), support);
}

// Offline, a call can wait on a connect that never ends, even past the back
// end's closing. Reopening the drive then must not leave the old repository
// held by the caller that waits on its sync or its first load.
TEST_F(SyncTest, ADriveReopenedWhileItsSyncWaitsOnANetworkThatNeverAnswersIsReleased) {
    struct Case {
        const char* name;
        bool loaded; // a drive loaded before, or a fresh device's first load
    };
    for (const Case c : {Case{"sync", true}, Case{"first load", false}}) {
        SCOPED_TRACE(c.name);
        Device& d = device(QString::fromUtf8(c.name));
        if (c.loaded) {
            runSync(d.repo->createFolder(QStringLiteral("Docs"), std::nullopt));
            d.settle();
        }
        const auto hung = d.backend;
        const int fetches = hung->calls(Call::fetchPinnedIndex);
        hung->hang(Call::fetchPinnedIndex);
        // As the app's providers call it: the caller holds the repository until the call ends.
        auto call = [](std::shared_ptr<TelegramFileRepository> r, bool loaded) -> QCoro::Task<> {
            if (loaded)
                co_await r->sync();
            else
                co_await r->getFiles();
        };
        auto waiting = start(call(d.repo, c.loaded));
        ASSERT_TRUE(waitUntil([&] { return hung->calls(Call::fetchPinnedIndex) == fetches + 1; }));

        const std::weak_ptr<TelegramFileRepository> old = d.repo;
        reopen(d);
        EXPECT_TRUE(waitUntil([&] { return waiting.isDone(); }));
        EXPECT_TRUE(old.expired());

        // The reopened drive syncs; the old call, answered at last, changes nothing.
        d.settle();
        EXPECT_EQ(d.status().status, SyncStatus::synced);
        hung->release(Call::fetchPinnedIndex);
        VirtualClock::drain();
        EXPECT_EQ(d.status().status, SyncStatus::synced);
    }
}

} // namespace
