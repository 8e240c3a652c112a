// Media that arrive in the storage chat become files; sort rules place them;
// items too big to import are remembered.

#include "repository_fixture.h"

#include "data/repository/drive_import.h"

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

class ImportTest : public RepositoryTest {
protected:
    static QString tg(std::int64_t messageId) { return QStringLiteral("tg-%1").arg(messageId); }
    static std::optional<QString> folderOf(const Device& d, std::int64_t messageId) {
        return d.state().index.file(tg(messageId))->folderId;
    }
    const QString inbox = TelegramFileRepository::kFromTelegramId;
};

TEST_F(ImportTest, CopiesOfOneItemBecomeOneFileInFromTelegram) {
    Device& a = device();
    a.settle();
    const DateTime sent = DateTime{std::chrono::seconds{1'650'000'000}};
    const std::int64_t first = chat->postMedia(QStringLiteral("Photo 1.jpg"), "abc", QStringLiteral("p:1"), sent);
    const std::int64_t copy = chat->postMedia(QStringLiteral("Photo 1 (2).jpg"), "abc", QStringLiteral("p:1"));
    const std::int64_t note = chat->postMedia(QStringLiteral("notes.txt"), "hello");
    a.settle();

    const DriveIndex& index = a.state().index;
    const auto photo = index.file(tg(first));
    ASSERT_TRUE(photo);
    EXPECT_FALSE(index.file(tg(copy)));
    ASSERT_TRUE(index.file(tg(note)));
    EXPECT_EQ(photo->folderId, inbox);
    EXPECT_EQ(photo->name, QStringLiteral("Photo 1.jpg"));
    EXPECT_EQ(photo->size, 3);
    EXPECT_EQ(photo->modified, sent);
    EXPECT_EQ(photo->src, QStringLiteral("p:1"));
    EXPECT_EQ(photo->parts.size(), 1);
    EXPECT_EQ(photo->parts[0].messageId, first);
    EXPECT_EQ(index.folder(inbox)->name, QStringLiteral("From Telegram"));
    EXPECT_FALSE(index.folder(inbox)->parentId);
    EXPECT_GE(index.importedUpTo, note);
    // The same run published it.
    EXPECT_EQ(pinnedIndex().files.size(), 2);
    EXPECT_TRUE(a.state().pendingOps.isEmpty());

    // The drive's own index message is examined but never imported; after it
    // a scan starts at the last message and records nothing.
    a.settle();
    EXPECT_EQ(a.state().index.importedUpTo, chat->highestId());
    EXPECT_EQ(a.backend->scanStarts().last(), chat->highestId());
    EXPECT_EQ(a.state().index.files.size(), 2);
    EXPECT_TRUE(a.state().pendingOps.isEmpty());
}

// Of two media of one scan with one stamp only the first comes in. The
// second goes when it is the bot's copy, made by the scan's own call; the
// owner's post of the same item in the chat stays where it is.
TEST(ImportOfOneScan, TheSecondOfTwoLikeMediaGoesOnlyWhenTheBotMadeIt) {
    struct Case {
        const char* name;
        bool copyFirst;
        QList<std::int64_t> deleted;
    } cases[] = {
        {"the bot's copy after the owner's post", false, {11}},
        {"the owner's post after the bot's copy", true, {}},
    };
    VirtualClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForwardedMedia posted;
        posted.messageId = posted.part.messageId = c.copyFirst ? 11 : 10;
        posted.name = QStringLiteral("Photo.jpg");
        posted.date = clock.now();
        posted.source = QStringLiteral("u:p1");
        ForwardedMedia copy = posted;
        copy.messageId = copy.part.messageId = c.copyFirst ? 10 : 11;
        copy.origin = QStringLiteral("42:7");
        ForwardedScan scan;
        scan.media = c.copyFirst ? QList<ForwardedMedia>{copy, posted} : QList<ForwardedMedia>{posted, copy};
        scan.lastMessageId = 11;
        const LocalDriveState next = withImported(LocalDriveState{}, scan, clock);
        EXPECT_EQ(next.pendingDeletes, c.deleted);
        ASSERT_EQ(next.index.files.size(), 1);
        EXPECT_EQ(next.index.files.first().parts.first().messageId, 10);
    }
}

TEST_F(ImportTest, AMessageImportedOnceNeverComesBackButATrashedItemForwardedAgainDoes) {
    const std::int64_t old = chat->postMedia(QStringLiteral("cat.jpg"), "meow", QStringLiteral("p:7"));
    StoredFile imported = storedFile(tg(old), QStringLiteral("cat.jpg"), inbox, {old});
    imported.src = QStringLiteral("p:7");
    imported.trashed = clock.now();
    DriveIndex index;
    index.folders = {storedFolder(inbox, QStringLiteral("From Telegram"))};
    index.files = {imported}; // importedUpTo left at 0: the old message is scanned again
    Device& a = seeded(index);
    const std::int64_t again = chat->postMedia(QStringLiteral("cat (again).jpg"), "meow", QStringLiteral("p:7"));
    a.settle();

    QStringList ids;
    for (const StoredFile& f : a.state().index.files)
        ids << f.id;
    EXPECT_EQ(ids, (QStringList{tg(old), tg(again)}));
    EXPECT_TRUE(a.state().index.file(tg(old))->trashed);
    EXPECT_FALSE(a.state().index.file(tg(again))->trashed);
}

TEST_F(ImportTest, SortRulesPlaceImportsAndSortNowMovesWhatWaits) {
    DriveIndex index;
    index.folders = {storedFolder(QStringLiteral("pics"), QStringLiteral("Pictures"))};
    Device& a = seeded(index);
    a.settle();
    const std::int64_t earlyClip = chat->postMedia(QStringLiteral("early.mp4"), "v");
    a.settle();
    EXPECT_EQ(folderOf(a, earlyClip), inbox);

    runSync(a.repo->setSortRule(FileKind::photos, QStringLiteral("pics")));
    runSync(a.repo->setSortRule(FileKind::videos, std::nullopt, true));
    runSync(a.repo->setSortRule(FileKind::audio, QStringLiteral("pics")));
    runSync(a.repo->setSortRule(FileKind::audio, std::nullopt)); // removed again
    const SortRules rules = runSync(a.repo->getSortRules());
    EXPECT_EQ(rules, (SortRules{{FileKind::photos, QStringLiteral("pics")}, {FileKind::videos, std::nullopt}}));

    const std::int64_t photo = chat->postMedia(QStringLiteral("a.JPG"), "p");
    const std::int64_t clip = chat->postMedia(QStringLiteral("b.mov"), "v");
    const std::int64_t doc = chat->postMedia(QStringLiteral("c.pdf"), "d");
    const std::int64_t song = chat->postMedia(QStringLiteral("d.mp3"), "s");
    a.settle();
    EXPECT_EQ(folderOf(a, photo), QStringLiteral("pics"));
    EXPECT_EQ(folderOf(a, clip), std::nullopt);
    EXPECT_EQ(folderOf(a, doc), inbox);
    EXPECT_EQ(folderOf(a, song), inbox);

    // The clip that came before the rule moves now; nothing else has a rule that applies.
    EXPECT_EQ(runSync(a.repo->sortForwardedNow()), 1);
    EXPECT_EQ(folderOf(a, earlyClip), std::nullopt);
    a.settle();
    const int opsBefore = int(a.state().pendingOps.size());
    EXPECT_EQ(runSync(a.repo->sortForwardedNow()), 0);
    EXPECT_EQ(a.state().pendingOps.size(), opsBefore);

    // A rule whose folder is trashed falls back to "From Telegram", and sorting leaves those photos there.
    runSync(a.repo->deleteFolder(QStringLiteral("pics")));
    const std::int64_t later = chat->postMedia(QStringLiteral("e.png"), "p");
    a.settle();
    EXPECT_EQ(folderOf(a, later), inbox);
    EXPECT_EQ(runSync(a.repo->sortForwardedNow()), 0);
    EXPECT_EQ(folderOf(a, later), inbox);
}

TEST_F(ImportTest, ATrashedFromTelegramSendsImportsToTheTopAndADeletedOneComesBack) {
    Device& a = device();
    a.settle();
    const std::int64_t first = chat->postMedia(QStringLiteral("one.txt"), "1");
    a.settle();
    runSync(a.repo->deleteFolder(inbox));

    const std::int64_t second = chat->postMedia(QStringLiteral("two.txt"), "2");
    a.settle();
    EXPECT_EQ(folderOf(a, second), std::nullopt);
    EXPECT_TRUE(a.state().index.folder(inbox)->trashed); // not made again

    runSync(a.repo->deleteForever(inbox));
    EXPECT_FALSE(a.state().index.file(tg(first)));
    const std::int64_t third = chat->postMedia(QStringLiteral("three.txt"), "3");
    a.settle();
    EXPECT_EQ(folderOf(a, third), inbox);
    ASSERT_TRUE(a.state().index.folder(inbox));
    EXPECT_FALSE(a.state().index.folder(inbox)->trashed);
}

TEST_F(ImportTest, SixtySkippedItemsKeepTheLastFifty) {
    Device& a = device();
    a.settle();
    QList<QList<SkippedImport>> seen;
    auto listening = a.repo->skippedImports().listen([&](const QList<SkippedImport>& list) { seen.append(list); });
    QList<std::int64_t> ids;
    for (int i = 0; i < 30; ++i)
        ids << chat->postTooBig(QStringLiteral("big%1.mkv").arg(i), 30'000'000 + i);
    a.settle();
    for (int i = 30; i < 60; ++i)
        ids << chat->postTooBig(QStringLiteral("big%1.mkv").arg(i), 30'000'000 + i);
    a.settle();

    const QList<SkippedImport> skipped = a.repo->skippedImports().value();
    ASSERT_EQ(skipped.size(), 50);
    EXPECT_EQ(skipped.first().name, QStringLiteral("big10.mkv"));
    EXPECT_EQ(skipped.last().name, QStringLiteral("big59.mkv"));
    EXPECT_EQ(skipped.last().size, 30'000'059);
    EXPECT_EQ(a.state().skippedImports, skipped);
    EXPECT_FALSE(seen.isEmpty());
    EXPECT_TRUE(a.state().index.files.isEmpty());

    // They survive a restart and go when dismissed.
    reopen(a);
    runSync(a.repo->getFiles());
    EXPECT_EQ(a.repo->skippedImports().value().size(), 50);
    runSync(a.repo->dismissSkippedImports());
    EXPECT_TRUE(a.repo->skippedImports().value().isEmpty());
    EXPECT_TRUE(a.store().load()->skippedImports.isEmpty());
}

TEST_F(ImportTest, AFailedScanRecordsNothingAndTheNextRunScansAgain) {
    Device& a = device();
    a.settle();
    const std::int64_t start = a.state().index.importedUpTo;
    const std::int64_t media = chat->postMedia(QStringLiteral("late.txt"), "x");
    a.backend->refuse(Call::scanForwarded);
    a.settle();
    EXPECT_EQ(a.status().status, SyncStatus::error);
    EXPECT_EQ(a.state().index.importedUpTo, start);
    EXPECT_TRUE(a.state().pendingOps.isEmpty());

    a.backend->allow(Call::scanForwarded);
    const qsizetype scans = a.backend->scanStarts().size();
    a.settle();
    EXPECT_EQ(a.backend->scanStarts()[scans], start);
    EXPECT_TRUE(a.state().index.file(tg(media)));
}

// Items sent to the bot privately, scanned by two devices before either
// acknowledged them: each device copies every item into the chat. However
// their runs interleave, each item is listed once and no copy is left in the
// chat with nothing referring to it, but those whose answer never came.
class BacklogTest;

struct BacklogCase {
    const char* name;
    // Runs both devices over the queued items in some order.
    std::function<void(BacklogTest&)> race;
    // What else holds once both are in step.
    std::function<void(BacklogTest&)> check = {};
    // Items the user deleted for good: listed nowhere.
    QStringList deleted = {};
    // Copies whose answer never came: nothing shows them to be Kelpbox's, and they stay.
    int lostCopies = 0;
};

void PrintTo(const BacklogCase& c, std::ostream* out) { *out << c.name; }

class BacklogTest : public RepositoryTest, public ::testing::WithParamInterface<BacklogCase> {
public:
    using RepositoryTest::chat;
    using RepositoryTest::pinnedIndex;

    void SetUp() override {
        // A drive with a pinned index, which the devices' publishes edit.
        a = &device(QStringLiteral("a"));
        runSync(a->repo->createFolder(QStringLiteral("Kept"), std::nullopt));
        a->settle();
        b = &device(QStringLiteral("b"));
        b->settle();
        for (const QString& name : names)
            chat->sendToBot(name, name.toUtf8(), QStringLiteral("u:") + name);
    }

    // Starts a sync on `d` that waits once it reaches a held `call`.
    SharedFuture<void> runUntil(Device& d, Call call) {
        d.backend->hold(call);
        const int before = d.backend->calls(call);
        SharedFuture<void> run = start(d.repo->sync());
        EXPECT_TRUE(waitUntil([&] { return d.backend->calls(call) > before; }));
        return run;
    }
    void finish(Device& d, Call call, const SharedFuture<void>& run) {
        d.backend->release(call);
        runSyncAwait(run);
    }
    // Both devices have scanned and copied every item; neither acknowledged.
    std::pair<SharedFuture<void>, SharedFuture<void>> bothCopied() {
        auto first = runUntil(*a, Call::acknowledgeScan);
        auto second = runUntil(*b, Call::acknowledgeScan);
        EXPECT_EQ(chat->ids(FakeMessage::copy).size(), 2 * names.size());
        return {first, second};
    }

    // A saves its copies and the user takes the first item away there
    // (`forGood`: deleted for good, else trashed); then B's copies arrive.
    void removedOnABeforeBsCopiesArrive(bool forGood) {
        auto [first, second] = bothCopied();
        finish(*a, Call::acknowledgeScan, first);
        const QString id = filesNamed(a->state().index, names[0]).value(0).id;
        runSync(forGood ? a->repo->deleteForever(id) : a->repo->deleteFile(id));
        a->settle();
        finish(*b, Call::acknowledgeScan, second);
    }

    QList<StoredFile> filesNamed(const DriveIndex& index, const QString& name) const {
        QList<StoredFile> out;
        for (const StoredFile& f : index.files)
            if (f.name == name)
                out.append(f);
        return out;
    }

    Device* a = nullptr;
    Device* b = nullptr;
    const QStringList names{QStringLiteral("one.jpg"), QStringLiteral("two.jpg"), QStringLiteral("three.jpg")};
};

const BacklogCase kBacklogCases[] = {
    {"ThePublishOfTheFirstCopiesLandsFirst",
     [](BacklogTest& t) {
         auto [first, second] = t.bothCopied();
         t.finish(*t.a, Call::acknowledgeScan, first);
         t.finish(*t.b, Call::acknowledgeScan, second);
     }},
    {"ThePublishOfTheLaterCopiesLandsFirst",
     [](BacklogTest& t) {
         auto [first, second] = t.bothCopied();
         t.finish(*t.b, Call::acknowledgeScan, second);
         t.finish(*t.a, Call::acknowledgeScan, first);
     }},
    // Both plan over the same pinned index; the second edit lands over the first.
    {"ThePublishesLandOverEachOther",
     [](BacklogTest& t) {
         auto [first, second] = t.bothCopied();
         t.a->backend->hold(Call::editIndex);
         t.b->backend->hold(Call::editIndex);
         t.a->backend->release(Call::acknowledgeScan);
         t.b->backend->release(Call::acknowledgeScan);
         ASSERT_TRUE(waitUntil([&] {
             return t.a->backend->calls(Call::editIndex) > 0 && t.b->backend->calls(Call::editIndex) > 0;
         }));
         t.finish(*t.a, Call::editIndex, first);
         t.finish(*t.b, Call::editIndex, second);
     }},
    // The user trashes one item on A before B's copies arrive: it stays a single trashed file.
    {"AnItemTrashedBeforeTheOtherCopiesArrive", [](BacklogTest& t) { t.removedOnABeforeBsCopiesArrive(false); },
     [](BacklogTest& t) { EXPECT_TRUE(t.filesNamed(t.pinnedIndex(), t.names[0]).value(0).trashed); }},
    // A's acknowledgement fails and the user trashes an item: its stamp no
    // longer counts, so the next scan copies it again.
    {"AnItemTrashedWhileItsScanWasNotAcknowledged",
     [](BacklogTest& t) {
         t.a->backend->refuse(Call::acknowledgeScan);
         t.a->settle();
         const StoredFile one = t.filesNamed(t.a->state().index, t.names[0]).value(0);
         runSync(t.a->repo->deleteFile(one.id));
         // The run ends after its import: the drive shows one file all the same.
         t.a->backend->allow(Call::acknowledgeScan);
         t.a->backend->refuse(Call::fetchPinnedIndex);
         t.a->settle();
         EXPECT_TRUE(t.chat->botQueue().isEmpty());
         EXPECT_EQ(t.filesNamed(t.a->state().index, t.names[0]).size(), 1);
         t.a->backend->allow(Call::fetchPinnedIndex);
     },
     [](BacklogTest& t) { EXPECT_TRUE(t.filesNamed(t.pinnedIndex(), t.names[0]).value(0).trashed); }},
    // The user deletes one item for good on A before B's copies arrive: B's
    // copy of it does not bring it back.
    {"AnItemDeletedForGoodBeforeTheOtherCopiesArrive",
     [](BacklogTest& t) { t.removedOnABeforeBsCopiesArrive(true); },
     {},
     {QStringLiteral("one.jpg")}},
    // Only B copied the items; A's publish, with a later chat post, lands before B fetches.
    {"CopiesOnlyOneDeviceMadeOutliveTheOthersHigherWatermark",
     [](BacklogTest& t) {
         auto run = t.runUntil(*t.b, Call::fetchPinnedIndex);
         t.chat->postMedia(QStringLiteral("later.txt"), "later");
         t.a->settle();
         EXPECT_GT(t.a->state().index.importedUpTo, t.chat->ids(FakeMessage::copy).last());
         t.finish(*t.b, Call::fetchPinnedIndex, run);
     }},
    // A's scan copied the items and its answer never came, as when the
    // process dies there; B copies them too and acknowledges them, so A never
    // reads them again.
    {"AScanWhoseAnswerWasLostWhileTheOtherTookTheItemsOver",
     [](BacklogTest& t) {
         t.a->backend->loseAnswer(Call::scanForwarded);
         runSync(t.a->repo->sync());
         EXPECT_EQ(t.chat->ids(FakeMessage::copy).size(), t.names.size());
         t.b->settle();
     },
     {},
     {},
     3},
};

TEST_P(BacklogTest, EachItemIsListedOnceAndNoCopyIsLeft) {
    GetParam().race(*this);
    ASSERT_FALSE(HasFatalFailure());
    for (Device* d : {a, b, a, b})
        d->settle();

    const DriveIndex pinned = pinnedIndex();
    for (const QString& name : names)
        EXPECT_EQ(filesNamed(pinned, name).size(), GetParam().deleted.contains(name) ? 0 : 1) << name.toStdString();
    for (Device* d : {a, b})
        EXPECT_EQ(idsOf(d->state().index.files), idsOf(pinned.files));
    QSet<std::int64_t> referenced;
    for (const StoredFile& f : pinned.files)
        for (std::int64_t id : f.messageIds())
            referenced.insert(id);
    int unreferenced = 0;
    for (std::int64_t copy : chat->ids(FakeMessage::copy))
        unreferenced += !referenced.contains(copy);
    EXPECT_EQ(unreferenced, GetParam().lostCopies) << "copies left with nothing referring to them";
    if (GetParam().check)
        GetParam().check(*this);
}

INSTANTIATE_TEST_SUITE_P(Races, BacklogTest, ::testing::ValuesIn(kBacklogCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
