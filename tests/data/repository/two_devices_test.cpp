// Two devices on one storage chat: each replays its own operations over what
// the other published.

#include "repository_fixture.h"

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace std::chrono_literals;

namespace {

class TwoDevicesTest : public RepositoryTest {
protected:
    // Both devices hold the same drive of three folders and are in step.
    void SetUp() override {
        a = &device(QStringLiteral("a"));
        for (const char* name : {"One", "Two", "Three"})
            ids << runSync(a->repo->createFolder(QString::fromLatin1(name), std::nullopt)).id;
        a->settle();
        b = &device(QStringLiteral("b"));
        b->settle();
        a->settle();
        ASSERT_EQ(namesOf(runSync(b->repo->getFolders())), namesOf(runSync(a->repo->getFolders())));
    }

    QStringList folderNames(Device& d) { return namesOf(runSync(d.repo->getFolders())); }

    Device* a = nullptr;
    Device* b = nullptr;
    QStringList ids;
};

TEST_F(TwoDevicesTest, EditsMadeOfflineOnBothEndOnBoth) {
    a->backend->setOffline(true);
    b->backend->setOffline(true);
    runSync(a->repo->renameFolder(ids[0], QStringLiteral("One by A")));
    clock.advance(1s);
    runSync(b->repo->renameFolder(ids[1], QStringLiteral("Two by B")));
    runSync(b->repo->createFolder(QStringLiteral("Made by B"), std::nullopt));
    a->settle();
    b->settle();
    EXPECT_EQ(a->status(), (kelpbox::SyncState{SyncStatus::offline, true, std::nullopt}));
    EXPECT_EQ(b->status().status, SyncStatus::offline);

    a->backend->setOffline(false);
    b->backend->setOffline(false);
    a->settle();
    b->settle();
    a->settle();
    const QStringList both{QStringLiteral("One by A"), QStringLiteral("Two by B"), QStringLiteral("Three"),
                           QStringLiteral("Made by B")};
    EXPECT_EQ(folderNames(*a), both);
    EXPECT_EQ(folderNames(*b), both);
    EXPECT_EQ(namesOf(pinnedIndex().folders), both);
    EXPECT_FALSE(a->status().pending);
    EXPECT_FALSE(b->status().pending);
}

TEST_F(TwoDevicesTest, TheSameFolderRenamedOnBothTakesTheLaterPublishAndLosesNothingElse) {
    a->backend->setOffline(true);
    b->backend->setOffline(true);
    runSync(a->repo->renameFolder(ids[0], QStringLiteral("A's name")));
    runSync(a->repo->setFavorite(ids[2], true));
    runSync(b->repo->renameFolder(ids[0], QStringLiteral("B's name")));
    runSync(b->repo->deleteFolder(ids[1]));

    a->backend->setOffline(false);
    a->settle();
    b->backend->setOffline(false);
    b->settle(); // publishes later: its rename replays over A's
    a->settle();
    for (Device* d : {a, b}) {
        const DriveIndex& index = d->state().index;
        EXPECT_EQ(index.folder(ids[0])->name, QStringLiteral("B's name"));
        EXPECT_TRUE(index.folder(ids[2])->fav);
        EXPECT_TRUE(index.folder(ids[1])->trashed);
    }
    EXPECT_EQ(a->state().index, b->state().index);
    EXPECT_EQ(pinnedIndex(), b->state().index);
}

TEST_F(TwoDevicesTest, AChatChangeBringsTheOtherDevicesEditAfterTheDebounce) {
    runSync(a->repo->renameFolder(ids[2], QStringLiteral("Renamed on A")));
    a->settle();
    b->backend->chatChanges().notify();
    clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] {
        return b->status().status == SyncStatus::synced &&
               b->state().index.folder(ids[2])->name == QStringLiteral("Renamed on A");
    }));
}

} // namespace

namespace {

// Both publish the same revision at once: B's edit lands last but was built
// earlier, so its index carries the earlier time. What is pinned is what every
// other device sees, so A takes it instead of keeping a drive nobody else has.
TEST_F(TwoDevicesTest, APublishOfTheSameRevisionThatLandedLastIsTakenWhateverItsTime) {
    runSync(b->repo->renameFolder(ids[1], QStringLiteral("B's name")));
    b->backend->hold(Call::editIndex);
    const int edits = b->backend->calls(Call::editIndex);
    auto racing = start(b->repo->sync());
    ASSERT_TRUE(waitUntil([&] { return b->backend->calls(Call::editIndex) == edits + 1; }));

    clock.advance(1s);
    runSync(a->repo->renameFolder(ids[0], QStringLiteral("A's name")));
    a->settle();
    b->backend->release(Call::editIndex);
    runSyncAwait(racing);
    ASSERT_EQ(pinnedIndex().revision, a->state().index.revision);
    ASSERT_EQ(pinnedIndex().folder(ids[1])->name, QStringLiteral("B's name"));

    a->settle();
    b->settle();
    EXPECT_EQ(a->state().index, pinnedIndex());
    EXPECT_EQ(b->state().index, pinnedIndex());
    EXPECT_EQ(folderNames(*a), folderNames(*b));
}

} // namespace
