// Two devices on one storage chat: each replays its own operations over what
// the other published.

#include "repository_fixture.h"

#include "data/index/index_envelope.h"

#include <QFile>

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

    // B renames folder two and fetches; its edit of the index waits while A
    // makes `change` and publishes it, then lands over A's publish.
    void landOverA(const std::function<void()>& change) {
        // Held before the rename: the sync that the rename starts itself may
        // otherwise publish before the hold.
        b->backend->hold(Call::editIndex);
        const int edits = b->backend->calls(Call::editIndex);
        runSync(b->repo->renameFolder(ids[1], QStringLiteral("B's name")));
        auto racing = start(b->repo->sync());
        ASSERT_TRUE(waitUntil([&] { return b->backend->calls(Call::editIndex) == edits + 1; }));
        clock.advance(1s);
        change();
        a->settle();
        b->backend->release(Call::editIndex);
        runSyncAwait(racing);
        ASSERT_EQ(pinnedIndex().folder(ids[1])->name, QStringLiteral("B's name"));
    }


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
// earlier, so its index carries the earlier time. Both devices end on what is
// pinned, never on a drive nobody else has.
TEST_F(TwoDevicesTest, APublishOfTheSameRevisionThatLandedLastIsTakenWhateverItsTime) {
    landOverA([this] { runSync(a->repo->renameFolder(ids[0], QStringLiteral("A's name"))); });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(pinnedIndex().revision, a->state().index.revision);

    a->settle();
    b->settle();
    EXPECT_EQ(a->state().index, pinnedIndex());
    EXPECT_EQ(b->state().index, pinnedIndex());
    EXPECT_EQ(folderNames(*a), folderNames(*b));
}

// Both publish the same revision at once: B's edit, built before A's change,
// lands after A has published and even read its own index back. A's change
// must not be lost to it: A publishes it again over B's, whatever it was.
class RacedPublishTest;

struct RacedChange {
    const char* name;
    // A's change; the check that it stands on a device.
    std::function<void(RacedPublishTest&, Device&)> make;
    std::function<void(RacedPublishTest&, Device&)> check;
};

void PrintTo(const RacedChange& change, std::ostream* out) { *out << change.name; }

class RacedPublishTest : public TwoDevicesTest, public ::testing::WithParamInterface<RacedChange> {
public:
    const QStringList& folderIds() const { return ids; }
    QByteArray pinnedBytes() const { return chat->pinnedBytes(); }
    QString source(const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral("source.bin"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write the source file";
        return path;
    }
    std::optional<FileItem> uploaded;
};

const QByteArray kUploaded = QByteArray("raced upload ").repeated(50);

const RacedChange kRacedChanges[] = {
    {"rename",
     [](RacedPublishTest& t, Device& a) {
         runSync(a.repo->renameFolder(t.folderIds()[0], QStringLiteral("A's name")));
     },
     [](RacedPublishTest& t, Device& d) {
         EXPECT_EQ(d.state().index.folder(t.folderIds()[0])->name, QStringLiteral("A's name"));
     }},
    {"upload",
     [](RacedPublishTest& t, Device& a) {
         t.uploaded = runSync(a.repo->uploadFile(UploadSource::fromFile(t.source(kUploaded)), std::nullopt, {}));
     },
     [](RacedPublishTest& t, Device& d) {
         const QString path = runSync(d.repo->downloadFile(t.uploaded->id, {}));
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::ReadOnly));
         EXPECT_EQ(file.readAll(), kUploaded);
     }},
    {"sealing", [](RacedPublishTest&, Device& a) { runSync(a.repo->enableEncryption(kPassphrase)); },
     [](RacedPublishTest& t, Device& d) {
         EXPECT_TRUE(IndexEnvelope::isEnvelope(jsonParseObject(t.pinnedBytes())));
         EXPECT_TRUE(d.state().index.crypto);
         EXPECT_EQ(d.repo->encryptionState(), EncryptionState::on);
     }},
};

TEST_P(RacedPublishTest, AChangeThatAnOlderPublishLandedOverIsPublishedAgain) {
    const RacedChange& change = GetParam();
    landOverA([&] { change.make(*this, *a); });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(IndexEnvelope::isEnvelope(jsonParseObject(chat->pinnedBytes())));

    a->settle();
    b->settle();
    // A sealed drive asks B for the passphrase, as it would after any sealing elsewhere.
    if (b->repo->encryptionState() == EncryptionState::locked)
        runSync(b->repo->unlock(kPassphrase));
    b->settle();
    a->settle();
    for (Device* d : {a, b}) {
        SCOPED_TRACE(d == a ? "device a" : "device b");
        EXPECT_EQ(d->state().index.folder(ids[1])->name, QStringLiteral("B's name"));
        change.check(*this, *d);
        EXPECT_TRUE(d->state().pendingOps.isEmpty());
    }
    EXPECT_EQ(a->state().index, b->state().index);
}

INSTANTIATE_TEST_SUITE_P(Changes, RacedPublishTest, ::testing::ValuesIn(kRacedChanges),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
