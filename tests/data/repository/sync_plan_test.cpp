// The merge as a pure function: from this device's state and the fetched
// index, what goes out, what is taken and what is deleted.

#include "data/repository/sync_plan.h"
#include "data/repository/sync_run.h"

#include "data/repository/drive_edits.h"
#include "data/repository/drive_import.h"

#include "base/virtual_clock.h"
#include "support/storage/parts_writer.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kelpbox;
using namespace std::chrono_literals;

namespace kelpbox {
void PrintTo(const RemovedFile& r, std::ostream* out) {
    *out << r.id.toStdString() << " [";
    for (std::int64_t id : r.messageIds)
        *out << id << ' ';
    *out << ']';
}
} // namespace kelpbox

namespace {

const QString kDevice = QStringLiteral("dev-a");
const DateTime kAt{std::chrono::seconds{1'700'000'000}};

StoredFolder folder(const QString& id, std::optional<QString> parent = std::nullopt) {
    return StoredFolder{id, id, std::move(parent), kAt, std::nullopt, false};
}

StoredFile file(const QString& id, std::optional<QString> folderId = std::nullopt, std::int64_t message = 1) {
    StoredFile f;
    f.id = id;
    f.name = id + QStringLiteral(".bin");
    f.folderId = std::move(folderId);
    f.size = 3;
    f.modified = kAt;
    f.parts = {StoredPart{message, 3, std::nullopt, false, std::nullopt}};
    return f;
}

// A file named `name` (none: its own) that the publish `by` set last.
StoredFile changed(const QString& id, const char* by, const char* name = nullptr) {
    StoredFile f = file(id);
    if (name)
        f.name = QString::fromLatin1(name);
    f.changedBy = QString::fromLatin1(by);
    return f;
}

DriveIndex drive(QList<StoredFolder> folders, QList<StoredFile> files, std::int64_t held = 0) {
    DriveIndex index;
    index.revision = 10;
    index.updatedAt = kAt;
    index.folders = std::move(folders);
    index.files = std::move(files);
    if (held > 0)
        index.lineage.insert(kDevice, held);
    return index;
}

DriveIndex gone(DriveIndex index, QList<QString> removed) {
    index.removed = std::move(removed);
    return index;
}

Json fields(std::initializer_list<std::pair<const char*, Json>> entries) {
    Json j = Json::object();
    for (const auto& [key, value] : entries)
        j[key] = value;
    return j;
}

OwnPublish published(std::int64_t seq, QList<IndexOp> ops, QList<RemovedFile> removed = {}) {
    return OwnPublish{seq, std::move(ops), std::move(removed), true, std::nullopt};
}

LocalDriveState state(DriveIndex local, QList<IndexOp> pending = {}, QList<OwnPublish> own = {}) {
    LocalDriveState s;
    s.index = std::move(local);
    s.pendingOps = std::move(pending);
    s.ownPublishes = std::move(own);
    s.deviceId = kDevice;
    s.publishSeq = s.ownPublishes.isEmpty() ? 0 : s.ownPublishes.last().seq;
    s.indexMessageId = 900;
    return s;
}

// A device at its third publish whose pending delete for good took "f"
// (message 28), which the fetched index lacks.
LocalDriveState deletingUnheld(DriveIndex held, QList<IndexOp> pending) {
    LocalDriveState s = state(std::move(held), std::move(pending));
    s.pendingRemoved = {RemovedFile{"f", {28}}};
    s.publishSeq = 3;
    return s;
}

DriveIndex withLineage(DriveIndex index, QMap<QString, std::int64_t> lineage) {
    index.lineage = std::move(lineage);
    return index;
}

const QString kOther = QStringLiteral("dev-b");

// An entry in the trash (or not) that the publish `by` set last.
StoredFolder folderSetBy(const QString& id, const char* by, bool trashed = false,
                         std::optional<QString> parent = std::nullopt) {
    StoredFolder f = folder(id, std::move(parent));
    f.changedBy = QString::fromLatin1(by);
    if (trashed)
        f.trashed = kAt;
    return f;
}

StoredFile fileSetBy(const QString& id, const char* by, std::optional<QString> folderId, std::int64_t message,
                     bool trashed = false) {
    StoredFile f = file(id, std::move(folderId), message);
    f.changedBy = QString::fromLatin1(by);
    if (trashed)
        f.trashed = kAt;
    return f;
}

// This device's state once it recorded `build` over `held`, as its edits do.
LocalDriveState recording(const DriveIndex& held, const edits::Build& build) {
    VirtualClock clock(kAt);
    return edits::recorded(state(held), build(held), clock);
}

struct PlanCase {
    const char* name;
    LocalDriveState local;
    std::optional<DriveIndex> remote; // none: nothing pinned
    std::function<void(const SyncPlan&)> check;
};

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class SyncPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SyncPlanTest, Plans) {
    const PlanCase& c = GetParam();
    VirtualClock clock(kAt + 1h);
    std::optional<FetchedIndex> remote;
    if (c.remote)
        remote = FetchedIndex{*c.remote, 900};
    c.check(planSync(c.local, remote, clock));
}

const PlanCase kPlans[] = {
    // A publish whose answer never came but that the fetched lineage holds
    // landed: its upload is not added again over a delete for good made since.
    {"ALandedPublishIsNotReplayed",
     state(drive({}, {file("f")}), {}, {published(3, {IndexOp::putFile(file("f"))})}),
     drive({}, {}, 3),
     [](const SyncPlan& p) {
         EXPECT_EQ(p.action, SyncPlan::Action::adopt);
         EXPECT_FALSE(p.next.index.file("f"));
         EXPECT_FALSE(p.next.hasPendingChanges());
     }},
    // One the lineage does not hold goes again, however many publishes the
    // fetched index is ahead by.
    {"APublishTheLineageDoesNotHoldGoesAgainAtAnyDistance",
     state(drive({}, {file("f")}), {}, {published(3, {IndexOp::putFile(file("f"))})}),
     [] {
         DriveIndex far = drive({}, {}, 2);
         far.revision = 10'000;
         return far;
     }(),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_TRUE(p.published.file("f"));
         EXPECT_EQ(p.published.revision, 10'001);
         EXPECT_EQ(p.published.lineage.value(kDevice), 4);
         EXPECT_EQ(p.edit, 900);
         EXPECT_EQ(p.next.ownPublishes.size(), 2) << "the one carried stays until a lineage holds the new one";
         EXPECT_FALSE(p.next.ownPublishes.last().answered);
     }},
    // The messages of a file a landed publish deleted for good go once the
    // fetched index shows the file gone, and never while it is there.
    {"DeletesGoOnceTheFetchedIndexShowsTheRemoval",
     state(drive({}, {file("kept", std::nullopt, 9)}), {},
           {published(3, {IndexOp::deleteForever({"f", "kept"})}, {RemovedFile{"f", {7, 8}}, RemovedFile{"kept", {9}}})}),
     gone(drive({}, {file("kept", std::nullopt, 9)}, 3), {"f"}),
     [](const SyncPlan& p) {
         EXPECT_EQ(p.next.pendingDeletes, (QList<std::int64_t>{7, 8}));
         EXPECT_TRUE(p.next.ownPublishes.isEmpty()) << "settled once, never again";
         ASSERT_EQ(p.next.awaitingRemoval.size(), 1) << "a file still listed keeps its messages until it goes";
         EXPECT_EQ(p.next.awaitingRemoval.first().id, QStringLiteral("kept"));
     }},
    {"AFileDeletedForGoodLosesItsMessagesOnceAnIndexListsItGone",
     [] {
         LocalDriveState s = state(drive({}, {}, 3));
         s.awaitingRemoval = {RemovedFile{"kept", {9}}};
         return s;
     }(),
     gone(drive({}, {}, 3), {"kept"}),
     [](const SyncPlan& p) {
         EXPECT_EQ(p.next.pendingDeletes, (QList<std::int64_t>{9}));
         EXPECT_TRUE(p.next.awaitingRemoval.isEmpty());
     }},
    {"NoDeleteBeforeThePublishLanded",
     state(drive({}, {}), {}, {published(3, {IndexOp::deleteForever({"f"})}, {RemovedFile{"f", {7}}})}),
     drive({}, {}, 2),
     [](const SyncPlan& p) { EXPECT_TRUE(p.next.pendingDeletes.isEmpty()); }},
    // What a landed publish changed is kept, however long ago it landed: an
    // older publish landing over it later gets it again.
    {"ALandedPublishLeavesWhatItChanged",
     state(drive({}, {file("f")}), {},
           {published(3, {IndexOp::patchFile("f", fields({{"name", "a.bin"}})),
                          IndexOp::setSortRule(QStringLiteral("photos"), QStringLiteral("x"))}),
            published(4, {IndexOp::patchFile("f", fields({{"fav", true}}))})}),
     drive({}, {file("f")}, 3),
     [](const SyncPlan& p) {
         ASSERT_FALSE(p.next.ownPublishes.isEmpty());
         EXPECT_EQ(p.next.ownPublishes.first().seq, 4) << "the landed one goes, the one not landed stays";
         EXPECT_EQ(p.next.ownChanges.files.value("f").value("name").value, Json("a.bin"));
         EXPECT_EQ(p.next.ownChanges.files.value("f").value("name").seq, 3);
         EXPECT_EQ(p.next.ownChanges.sortRules.value("photos").value, Json("x"));
     }},
    {"AnOlderPublishLandingLongAfterGetsTheChangesAgain",
     [] {
         StoredFile f = file("f");
         f.name = QStringLiteral("a.bin");
         LocalDriveState s = state(drive({}, {f, file("g")}, 5));
         s.publishSeq = 5;
         s.ownChanges.fold(IndexOp::patchFile("f", fields({{"name", "a.bin"}})), 3);
         s.ownChanges.fold(IndexOp::patchFile("g", fields({{"name", "old.bin"}})), 1);
         return s;
     }(),
     [] {
         DriveIndex older = drive({}, {file("f"), file("g")}, 2);
         older.lineage.insert(QStringLiteral("dev-b"), 9);
         return older;
     }(),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_EQ(p.published.file("f")->name, QStringLiteral("a.bin"));
         EXPECT_EQ(p.published.file("g")->name, QStringLiteral("g.bin")) << "held by the older publish: its own value";
     }},
    {"OwnChangesOfItemsDeletedForGoodGo",
     [] {
         LocalDriveState s = state(drive({}, {file("f")}, 3));
         s.ownChanges.fold(IndexOp::patchFile("f", fields({{"name", "a.bin"}})), 3);
         s.ownChanges.fold(IndexOp::patchFile("gone", fields({{"name", "b.bin"}})), 3);
         return s;
     }(),
     drive({}, {file("f"), file("new")}, 3),
     [](const SyncPlan& p) {
         EXPECT_TRUE(p.next.ownChanges.files.contains("f"));
         EXPECT_FALSE(p.next.ownChanges.files.contains("gone"));
     }},
    // An index from another history (the pin went and a device started
    // over, or an older publish landed after this device forgot its own)
    // is merged with what this device holds, never taken as it stands; the
    // index message that held this device's drive goes once the merge landed.
    {"AnIndexOfAnotherHistoryIsMergedNotTaken",
     [] {
         DriveIndex mine = drive({folder("x")}, {file("f1", QStringLiteral("x"), 4), file("gone", std::nullopt, 5)}, 3);
         mine.removed = {QStringLiteral("dropped")};
         LocalDriveState s = state(mine);
         s.indexMessageId = 800;
         return s;
     }(),
     [] {
         DriveIndex fresh = drive({}, {file("f2", std::nullopt, 6), file("dropped", std::nullopt, 7)});
         fresh.lineage = {{QStringLiteral("dev-b"), 1}};
         fresh.removed = {QStringLiteral("gone")};
         return fresh;
     }(),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_TRUE(p.published.file("f1"));
         EXPECT_EQ(p.published.file("f1")->folderId, QStringLiteral("x"));
         EXPECT_TRUE(p.published.file("f2"));
         EXPECT_FALSE(p.published.file("gone")) << "deleted on the other side";
         EXPECT_FALSE(p.published.file("dropped")) << "deleted on this side";
         EXPECT_EQ(p.published.lineage.value(QStringLiteral("dev-b")), 1);
         EXPECT_FALSE(p.next.pendingDeletes.contains(800)) << "the old index message records f1 until the merge lands";
         EXPECT_EQ(p.next.ownPublishes.last().retired, (QList<std::int64_t>{800}));
     }},
    // Of an item both histories hold differently, the change the other
    // history never saw wins: a device that started over holds a rename
    // whose only other record went with the deleted index message.
    {"OfTwoHistoriesTheChangeTheOtherNeverSawWins",
     [] {
         StoredFolder starred = folder("x");
         starred.fav = true;
         starred.changedBy = QStringLiteral("dev-old:2");
         DriveIndex mine = drive({starred},
                                 {changed("f", "dev-old:2", "renamed.bin"), changed("g", "dev-b:1"),
                                  changed("tg-1", "dev-old:2", "holiday.jpg")},
                                 1);
         mine.lineage.insert(QStringLiteral("dev-old"), 2);
         mine.lineage.insert(QStringLiteral("dev-b"), 2);
         return state(mine);
     }(),
     [] {
         // Imported again by a device that started over: an import sets nothing.
         DriveIndex fresh = drive({folder("x")},
                                  {changed("f", "dev-old:1"), changed("g", "dev-b:3", "theirs.bin"), file("tg-1")});
         fresh.lineage = {{QStringLiteral("dev-old"), 1}, {QStringLiteral("dev-b"), 3}};
         return fresh;
     }(),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_EQ(p.published.file("f")->name, QStringLiteral("renamed.bin")) << "a change the fetched history lacks";
         EXPECT_TRUE(p.published.folder("x")->fav) << "a change the fetched history lacks";
         EXPECT_EQ(p.published.file("g")->name, QStringLiteral("theirs.bin")) << "a change this side never saw";
         EXPECT_EQ(p.published.file("tg-1")->name, QStringLiteral("holiday.jpg")) << "renamed before it came again";
     }},
    // The import's folder, deleted for good and made again by a later import:
    // an index that still lists it as deleted takes changes to it, and a
    // merge that keeps it does not list it deleted.
    {"TheImportsFolderMadeAgainTakesARename",
     [] {
         const DriveIndex both = gone(drive({folder(kFromTelegramId)}, {}), {kFromTelegramId});
         return state(both, {IndexOp::patchFolder(kFromTelegramId, fields({{"name", "Inbox"}}))});
     }(),
     gone(drive({folder(kFromTelegramId)}, {}), {kFromTelegramId}),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         ASSERT_TRUE(p.published.folder(kFromTelegramId));
         EXPECT_EQ(p.published.folder(kFromTelegramId)->name, QStringLiteral("Inbox"));
     }},
    {"AMergeThatKeepsTheImportsFolderDoesNotListItDeleted",
     [] {
         // This side deleted it for good in a publish the fetched history lacks.
         DriveIndex mine = gone(drive({}, {}, 1), {kFromTelegramId});
         mine.lineage.insert(QStringLiteral("dev-b"), 2);
         return state(mine);
     }(),
     [] {
         DriveIndex fresh = drive({folder(kFromTelegramId)}, {file("tg-5", kFromTelegramId)});
         fresh.lineage = {{QStringLiteral("dev-b"), 1}};
         return fresh;
     }(),
     [](const SyncPlan& p) {
         ASSERT_TRUE(p.next.index.folder(kFromTelegramId));
         EXPECT_FALSE(p.next.index.isRemoved(kFromTelegramId));
     }},
    // Over another history this device's own changes go again only where it
    // still holds them: a rename another device made later, and this one
    // took, is not set back.
    {"OverAnotherHistoryOwnChangesGoAgainOnlyWhereStillHeld",
     [] {
         StoredFile mine = changed("g", "dev-a:1", "mine.bin");
         mine.fav = true;
         DriveIndex held = drive({}, {changed("f", "dev-b:2", "later.bin"), mine}, 1);
         held.lineage.insert(QStringLiteral("dev-b"), 2);
         LocalDriveState s = state(held);
         s.publishSeq = 1;
         s.ownChanges.fold(IndexOp::patchFile("f", fields({{"name", "early.bin"}})), 1);
         s.ownChanges.fold(IndexOp::patchFile("g", fields({{"name", "mine.bin"}, {"fav", true}})), 1);
         return s;
     }(),
     [] {
         DriveIndex fresh = drive({}, {file("f"), file("g")});
         fresh.lineage = {{QStringLiteral("dev-c"), 1}};
         return fresh;
     }(),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_EQ(p.published.file("f")->name, QStringLiteral("later.bin")) << "set back to an older own value";
         EXPECT_EQ(p.published.file("g")->name, QStringLiteral("mine.bin"));
         EXPECT_TRUE(p.published.file("g")->fav);
     }},
    // The entries a publish's operations set carry it; the rest keep theirs.
    {"APublishStampsTheEntriesItsOperationsSet",
     state(drive({}, {file("f"), file("g"), file("tg-2")}),
           {IndexOp::patchFile("f", fields({{"name", "a.bin"}})), IndexOp::addFileIfAbsent(file("tg-2"))},
           {published(4, {})}),
     [] {
         DriveIndex r = drive({}, {file("f"), changed("g", "dev-b:7")}, 4);
         r.lineage.insert(QStringLiteral("dev-b"), 7);
         return r;
     }(),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_EQ(p.published.file("f")->changedBy, QStringLiteral("dev-a:5"));
         EXPECT_EQ(p.published.file("g")->changedBy, QStringLiteral("dev-b:7"));
         EXPECT_FALSE(p.published.file("tg-2")->changedBy) << "an import sets nothing that is there";
     }},
    // Each history imported one item sent to the bot: the merge keeps the
    // copy the chat's index lists, and the other copy's message goes.
    {"TwoHistoriesThatEachCopiedOneItemKeepOneCopy",
     [] {
         StoredFile mine = file("copy-a", std::nullopt, 4);
         mine.origin = QStringLiteral("77:12");
         return state(drive({}, {mine}, 3));
     }(),
     [] {
         StoredFile theirs = file("copy-b", std::nullopt, 6);
         theirs.origin = QStringLiteral("77:12");
         DriveIndex fresh = drive({}, {theirs});
         fresh.lineage = {{QStringLiteral("dev-b"), 1}};
         return fresh;
     }(),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_TRUE(p.published.file("copy-b"));
         EXPECT_FALSE(p.published.file("copy-a")) << "one item listed twice";
         const QList<RemovedFile>& removed = p.next.ownPublishes.last().removed;
         ASSERT_EQ(removed.size(), 1) << "the dropped copy's message would be left in the chat";
         EXPECT_EQ(removed[0].id, QStringLiteral("copy-a"));
     }},
    // The other device's copy of one item was deleted for good there: this
    // device's copy of it goes too, message and all.
    {"ACopyOfAnItemDeletedForGoodElsewhereGoesToo",
     [] {
         StoredFile mine = file("copy-a", std::nullopt, 4);
         mine.origin = QStringLiteral("77:12");
         return state(drive({}, {mine}), {IndexOp::addFileIfAbsent(mine), IndexOp::importedUpTo(4)});
     }(),
     [] {
         StoredFile theirs = file("copy-b", std::nullopt, 6);
         theirs.origin = QStringLiteral("77:12");
         DriveIndex there = drive({}, {theirs});
         there.lineage = {{QStringLiteral("dev-b"), 2}};
         return IndexOp::deleteForever({"copy-b"}).apply(there, SystemClock::instance());
     }(),
     [](const SyncPlan& p) {
         EXPECT_FALSE(p.published.file("copy-a")) << "an item deleted for good came back";
         ASSERT_FALSE(p.next.ownPublishes.isEmpty());
         const QList<RemovedFile>& removed = p.next.ownPublishes.last().removed;
         ASSERT_EQ(removed.size(), 1) << "the copy's message would be left in the chat";
         EXPECT_EQ(removed[0].id, QStringLiteral("copy-a"));
     }},
    {"AnIndexMessageRetiredByALandedMergeGoes",
     [] {
         LocalDriveState s = state(drive({}, {file("f1")}), {}, {published(3, {})});
         s.ownPublishes[0].retired = {800};
         return s;
     }(),
     drive({}, {file("f1")}, 3),
     [](const SyncPlan& p) { EXPECT_EQ(p.next.pendingDeletes, (QList<std::int64_t>{800})); }},
    // The merge went under another device's publish, which holds all it
    // held all the same: nothing goes out again, so nothing would ever land
    // to settle it, and the message it retired goes now.
    {"AnIndexMessageRetiredByALostMergeGoesOnceAnotherHistoryHoldsAllOfIt",
     [] {
         LocalDriveState s = state(withLineage(drive({}, {file("f1")}), {{kDevice, 4}, {kOther, 1}}), {},
                                   {published(4, {})});
         s.ownPublishes[0].retired = {800};
         s.publishSeq = 4;
         return s;
     }(),
     withLineage(drive({}, {file("f1"), file("f2")}), {{kDevice, 2}, {kOther, 2}}),
     [](const SyncPlan& p) {
         EXPECT_EQ(p.action, SyncPlan::Action::adopt);
         EXPECT_EQ(p.next.pendingDeletes, (QList<std::int64_t>{800}));
     }},
    // ... but not while the merge holds something the other history lacks.
    {"AnIndexMessageRetiredByALostMergeWaitsWhileItHoldsMore",
     [] {
         LocalDriveState s = state(withLineage(drive({}, {file("f1"), file("f3")}), {{kDevice, 4}, {kOther, 1}}), {},
                                   {published(4, {})});
         s.ownPublishes[0].retired = {800};
         s.publishSeq = 4;
         return s;
     }(),
     withLineage(drive({}, {file("f1"), file("f2")}), {{kDevice, 2}, {kOther, 2}}),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_TRUE(p.published.file("f3"));
         EXPECT_FALSE(p.next.pendingDeletes.contains(800));
     }},
    {"AnIndexOfThisHistoryIsTakenAndTheOldMessageGoes",
     [] {
         LocalDriveState s = state(drive({}, {file("f1")}, 3));
         s.indexMessageId = 800;
         return s;
     }(),
     drive({}, {file("f1"), file("f2")}, 3),
     [](const SyncPlan& p) {
         EXPECT_EQ(p.action, SyncPlan::Action::adopt);
         EXPECT_EQ(p.next.pendingDeletes, (QList<std::int64_t>{800}));
     }},
    // A replayed upload never brings back what the fetched index shows deleted for good.
    {"AnUploadReplayedOverItsDeleteStaysDeleted",
     state(drive({}, {file("f")}), {IndexOp::putFile(file("f"))}),
     [] {
         DriveIndex r = drive({}, {});
         r.removed = {"f"};
         return r;
     }(),
     [](const SyncPlan& p) { EXPECT_FALSE(p.published.file("f")); }},
    // An import is no operation once the pinned index examined its message.
    {"AnImportTheFetchedIndexCoversIsSkipped",
     state(drive({}, {file("tg-10")}), {IndexOp::addFileIfAbsent(file("tg-10")), IndexOp::importedUpTo(10)}),
     [] {
         DriveIndex r = drive({}, {});
         r.importedUpTo = 12;
         return r;
     }(),
     [](const SyncPlan& p) {
         EXPECT_FALSE(p.published.file("tg-10"));
         EXPECT_EQ(p.published.importedUpTo, 12);
     }},
    // Folder edits merge to a tree a user can walk.
    {"AMoveThatWouldCloseACycleIsLeftOut",
     state(drive({folder("p", "q"), folder("q")}, {}),
           {IndexOp::patchFolder("p", fields({{"parentId", "q"}, {"modified", "2024-01-01T00:00:00.000Z"}}))}),
     drive({folder("p"), folder("q", "p")}, {}),
     [](const SyncPlan& p) {
         EXPECT_FALSE(p.published.folder("p")->parentId);
         EXPECT_EQ(p.published.folder("q")->parentId, QStringLiteral("p"));
     }},
    {"AFileMovedIntoAFolderDeletedForGoodGoesToTheTop",
     state(drive({folder("x")}, {file("f", QStringLiteral("x"))}),
           {IndexOp::patchFile("f", fields({{"folderId", "x"}}))}),
     [] {
         DriveIndex r = drive({}, {file("f")});
         r.removed = {"x"};
         return r;
     }(),
     [](const SyncPlan& p) {
         ASSERT_TRUE(p.published.file("f"));
         EXPECT_FALSE(p.published.file("f")->folderId);
     }},
    // A delete for good takes what its device saw in the folder and is still
    // there; what another device put there since stays, at the top level.
    {"ADeleteForGoodTakesOnlyWhatItsDeviceSawInTheFolder",
     [] {
         const DriveIndex seen = drive({folder("x"), folder("sub", QStringLiteral("x"))},
                                       {file("seen", QStringLiteral("sub"), 4), file("out", QStringLiteral("x"), 6)});
         return state(seen, edits::deleteForever({"x"})(seen));
     }(),
     drive({folder("x"), folder("sub", QStringLiteral("x")), folder("made", QStringLiteral("x"))},
           {file("seen", QStringLiteral("sub"), 4), file("out", std::nullopt, 6), file("new", QStringLiteral("sub"), 5),
            file("inMade", QStringLiteral("made"), 7)}),
     [](const SyncPlan& p) {
         EXPECT_FALSE(p.published.file("seen"));
         EXPECT_FALSE(p.published.folder("sub"));
         EXPECT_TRUE(p.published.file("out")) << "moved out elsewhere before: it stays";
         ASSERT_TRUE(p.published.file("new")) << "put in elsewhere: it stays";
         EXPECT_FALSE(p.published.file("new")->folderId) << "at the top level";
         ASSERT_TRUE(p.published.folder("made"));
         EXPECT_FALSE(p.published.folder("made")->parentId);
         EXPECT_EQ(p.published.file("inMade")->folderId, QStringLiteral("made"));
         EXPECT_TRUE(p.published.isRemoved("x"));
         EXPECT_FALSE(p.published.isRemoved("new"));
         EXPECT_EQ(p.next.ownPublishes.last().removed, (QList<RemovedFile>{RemovedFile{"seen", {4}}}));
     }},
    // A delete for good takes an item only at the version its device saw:
    // a folder another device restored since stays, with what it holds,
    // and none of their messages go.
    {"AStaleDeleteForGoodLeavesAFolderAnotherDeviceRestored",
     recording(withLineage(drive({folderSetBy("P", "dev-b:1", true)}, {fileSetBy("base", "dev-b:1", "P", 4)}),
                           {{kDevice, 1}, {kOther, 1}}),
               edits::deleteForever({"P"})),
     withLineage(drive({folderSetBy("P", "dev-b:2")}, {fileSetBy("base", "dev-b:1", "P", 4)}),
                 {{kDevice, 1}, {kOther, 2}}),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         ASSERT_TRUE(p.published.folder("P")) << "a restore its device never saw";
         EXPECT_FALSE(p.published.folder("P")->trashed);
         ASSERT_TRUE(p.published.file("base")) << "restored with its folder";
         EXPECT_EQ(p.published.file("base")->folderId, QStringLiteral("P"));
         EXPECT_FALSE(p.published.isRemoved("P"));
         EXPECT_FALSE(p.published.isRemoved("base"));
         EXPECT_TRUE(p.next.ownPublishes.last().removed.isEmpty()) << "its parts would go once the publish lands";
     }},
    // The same with the trash emptied: what another device restored from it
    // stays, what is still there as its device saw it goes.
    {"AStaleEmptyTrashLeavesWhatAnotherDeviceRestored",
     recording(withLineage(drive({folderSetBy("P", "dev-b:1", true), folderSetBy("Q", "dev-b:1", true)},
                                 {fileSetBy("base", "dev-b:1", "P", 4), fileSetBy("q", "dev-b:1", "Q", 5),
                                  fileSetBy("t", "dev-b:1", std::nullopt, 6, true)}),
                           {{kDevice, 1}, {kOther, 1}}),
               edits::emptyTrash()),
     withLineage(drive({folderSetBy("P", "dev-b:2"), folderSetBy("Q", "dev-b:1", true)},
                       {fileSetBy("base", "dev-b:1", "P", 4), fileSetBy("q", "dev-b:1", "Q", 5),
                        fileSetBy("t", "dev-b:2", std::nullopt, 6)}),
                 {{kDevice, 1}, {kOther, 2}}),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_TRUE(p.published.folder("P"));
         EXPECT_TRUE(p.published.file("base"));
         EXPECT_TRUE(p.published.file("t"));
         EXPECT_FALSE(p.published.folder("Q"));
         EXPECT_FALSE(p.published.file("q"));
         EXPECT_EQ(p.next.ownPublishes.last().removed, (QList<RemovedFile>{RemovedFile{"q", {5}}}));
     }},
    // In a folder that goes, an item changed since its device saw it stays,
    // at the top level, with what it holds; one as a publish its device
    // knew left it goes, even where its own later change has yet to land.
    {"InAFolderThatGoesWhatChangedSinceStaysAtTheTop",
     [] {
         const DriveIndex held = withLineage(
             drive({folderSetBy("X", "dev-b:1"), folderSetBy("S", "dev-b:1", false, QStringLiteral("X"))},
                   {fileSetBy("s", "dev-b:1", "S", 4), fileSetBy("u", "dev-b:1", "X", 5),
                    fileSetBy("mine", "dev-a:2", "X", 6)}),
             {{kDevice, 2}, {kOther, 1}});
         LocalDriveState s = recording(held, edits::deleteForever({"X"}));
         s.ownPublishes = {published(2, {IndexOp::patchFile("mine", fields({{"name", "mine.bin"}}))})};
         s.publishSeq = 2;
         return s;
     }(),
     withLineage(drive({folderSetBy("X", "dev-b:1"), folderSetBy("S", "dev-b:2", false, QStringLiteral("X"))},
                       {fileSetBy("s", "dev-b:1", "S", 4), fileSetBy("u", "dev-b:1", "X", 5),
                        fileSetBy("mine", "dev-b:1", "X", 6)}),
                 {{kDevice, 1}, {kOther, 2}}),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_FALSE(p.published.folder("X"));
         EXPECT_FALSE(p.published.file("u"));
         EXPECT_FALSE(p.published.file("mine"));
         ASSERT_TRUE(p.published.folder("S")) << "renamed by a publish its device never saw";
         EXPECT_FALSE(p.published.folder("S")->parentId);
         EXPECT_EQ(p.published.file("s")->folderId, QStringLiteral("S"));
         EXPECT_FALSE(p.published.isRemoved("S"));
         EXPECT_EQ(p.next.ownPublishes.last().removed,
                   (QList<RemovedFile>{RemovedFile{"u", {5}}, RemovedFile{"mine", {6}}}));
     }},
    // As recorded by an older device, with no word of what it saw: the whole folder goes.
    {"AnOlderDeleteForGoodTakesWhatTheFolderHoldsOnTheMergedIndex",
     state(drive({}, {}), {IndexOp::deleteForever({"x"})}),
     drive({folder("x")}, {file("out"), file("new", QStringLiteral("x"), 5)}),
     [](const SyncPlan& p) {
         EXPECT_TRUE(p.published.file("out"));
         EXPECT_FALSE(p.published.file("new"));
         EXPECT_EQ(p.next.ownPublishes.last().removed, (QList<RemovedFile>{RemovedFile{"new", {5}}}));
     }},
    // This device's upload, and its rename of a folder, landed; then an
    // older publish landed over them: neither history holds what the delete
    // saw. A rename not yet out is the same. The publish still lists them
    // deleted, so the file's messages go once it lands and no stale history
    // brings any back.
    {"WhatAnOwnDeleteSawAndAnOlderPublishHidIsListedDeleted",
     deletingUnheld(gone(drive({}, {}, 3), {"x", "f", "sub", "sub2"}),
                    {IndexOp::patchFolder("sub2", fields({{"name", "renamed"}})),
                     IndexOp::deleteForever({"x"}, QList<QString>{"f", "sub", "sub2"},
                                            {{"f", "dev-a:2"}, {"sub", "dev-a:3"}, {"sub2", "dev-b:1"}})}),
     drive({folder("x")}, {}, 1),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_FALSE(p.published.file("f"));
         EXPECT_TRUE(p.published.isRemoved("f"));
         EXPECT_TRUE(p.published.isRemoved("sub"));
         EXPECT_TRUE(p.published.isRemoved("sub2"));
         EXPECT_EQ(p.next.ownPublishes.last().removed, (QList<RemovedFile>{RemovedFile{"f", {28}}}));
         VirtualClock clock(kAt + 2h);
         const SyncPlan landed = planSync(p.next, FetchedIndex{p.published, 900}, clock);
         EXPECT_EQ(landed.next.pendingDeletes, QList<std::int64_t>{28});
         EXPECT_TRUE(landed.next.awaitingRemoval.isEmpty());
     }},
    // Another device's upload the older publish hid is left to that device,
    // which puts it out again: the delete takes only what is still there.
    {"AnotherDevicesUploadAnOlderPublishHidIsLeftToIt",
     [] {
         DriveIndex mine = gone(drive({}, {}, 3), {"x", "f"});
         mine.lineage.insert(QStringLiteral("dev-b"), 1);
         return deletingUnheld(mine, {IndexOp::deleteForever({"x"}, QList<QString>{"f"}, {{"f", "dev-b:1"}})});
     }(),
     drive({folder("x")}, {}, 1),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_FALSE(p.published.isRemoved("f"));
     }},
    // An older publish hid a file this device renamed: it comes back from
    // here with the new name, rather than the rename going nowhere.
    {"AnItemAnOlderPublishHidComesBackWithTheChange",
     state(drive({}, {file("f")}, 1), {IndexOp::patchFile("f", fields({{"name", "renamed.bin"}}))}),
     drive({}, {}, 1),
     [](const SyncPlan& p) {
         ASSERT_TRUE(p.published.file("f"));
         EXPECT_EQ(p.published.file("f")->name, QStringLiteral("renamed.bin"));
     }},
    // Encryption turned on twice at once: the first settings stay the
    // drive's, the other key's settings are kept for the files it sealed.
    {"SecondSettingsJoinTheKeys",
     state(drive({}, {}), {IndexOp::setCrypto(CryptoConfig{QByteArray(16, 'b'), 210'000, "check b"})}),
     [] {
         DriveIndex r = drive({}, {});
         r.crypto = CryptoConfig{QByteArray(16, 'a'), 210'000, "check a"};
         return r;
     }(),
     [](const SyncPlan& p) {
         EXPECT_EQ(p.published.crypto->salt, QByteArray(16, 'a'));
         ASSERT_EQ(p.published.keys.size(), 1);
         EXPECT_EQ(p.published.keys[0].salt, QByteArray(16, 'b'));
     }},
    // A device that joined after a writer of the Parts' keys alone dropped
    // another key's settings publishes without them: this device keeps them,
    // as files are sealed under that key, and puts them out again.
    {"KeySettingsThisDeviceKnowsStayThroughAnIndexWithout",
     [] {
         DriveIndex held = withLineage(drive({}, {}), {{kDevice, 3}});
         held.crypto = CryptoConfig{QByteArray(16, 'a'), 210'000, "check a"};
         held.keys = {CryptoConfig{QByteArray(16, 'b'), 210'000, "check b"}};
         return state(held);
     }(),
     [] {
         DriveIndex r = withLineage(drive({folder("x")}, {}), {{kDevice, 3}, {kOther, 1}});
         r.crypto = CryptoConfig{QByteArray(16, 'a'), 210'000, "check a"};
         return r;
     }(),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_TRUE(p.published.folder("x"));
         ASSERT_EQ(p.published.keys.size(), 1);
         EXPECT_EQ(p.published.keys[0].salt, QByteArray(16, 'b'));
         EXPECT_EQ(p.next.index, p.published);
     }},
    // ... and an index from a writer that never read the sealed one does not
    // turn encryption off: what goes up next is sealed still.
    {"AnIndexWithoutEncryptionLeavesTheDriveSealed",
     [] {
         DriveIndex held = withLineage(drive({}, {}), {{kDevice, 3}});
         held.crypto = CryptoConfig{QByteArray(16, 'a'), 210'000, "check a"};
         return state(held);
     }(),
     withLineage(drive({folder("x")}, {}), {{kDevice, 3}, {kOther, 1}}),
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_TRUE(p.published.folder("x"));
         ASSERT_TRUE(p.published.crypto);
         EXPECT_EQ(p.published.crypto->salt, QByteArray(16, 'a'));
         EXPECT_TRUE(p.published.keys.isEmpty());
     }},
    // Nothing pinned: this device's drive is the chat's index again, pinned.
    {"WithNothingPinnedTheDriveIsPublishedAndPinned",
     state(drive({folder("x")}, {})),
     std::nullopt,
     [](const SyncPlan& p) {
         ASSERT_EQ(p.action, SyncPlan::Action::publish);
         EXPECT_EQ(p.edit, 900);
         EXPECT_TRUE(p.pinAfterEdit);
     }},
    {"AnEmptyDriveWithNothingPinnedStaysUnpublished",
     state(drive({}, {})),
     std::nullopt,
     [](const SyncPlan& p) { EXPECT_EQ(p.action, SyncPlan::Action::nothing); }},
};

INSTANTIATE_TEST_SUITE_P(Merge, SyncPlanTest, ::testing::ValuesIn(kPlans),
                         [](const auto& info) { return std::string(info.param.name); });

// The phases of the plan, each on its own.

DriveIndex revised(DriveIndex index, std::int64_t revision) {
    index.revision = revision;
    return index;
}

// A device whose publish `seq` went out as `revision` and was seen landed,
// with `own` still to land.
LocalDriveState landedAt(std::int64_t seq, std::int64_t revision, QList<OwnPublish> own = {}) {
    LocalDriveState s = state(drive({}, {}, seq), {}, std::move(own));
    s.ownChanges.revisions.insert(seq, revision);
    for (OwnPublish& p : s.ownPublishes)
        p.revision = revision + p.seq - seq;
    return s;
}

// What a fetched index is to this device: nothing, the next index of the
// history it holds, or another history.
struct ReadingCase {
    const char* name;
    LocalDriveState local;
    std::optional<FetchedIndex> remote;
    FetchedReading::Relation relation;
    std::int64_t held;
    std::optional<std::int64_t> retired;
};

void PrintTo(const ReadingCase& c, std::ostream* out) { *out << c.name; }

class ReadFetchedTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ReadFetchedTest, Reads) {
    const ReadingCase& c = GetParam();
    const FetchedReading r = readFetched(c.local, c.remote);
    EXPECT_EQ(r.relation, c.relation);
    EXPECT_EQ(r.held, c.held);
    EXPECT_EQ(r.retired, c.retired);
    EXPECT_EQ(r.fetched.has_value(), c.remote.has_value());
}

using Relation = FetchedReading::Relation;

const ReadingCase kReadings[] = {
    {"NothingPinned", state(drive({}, {}, 3)), std::nullopt, Relation::nothingPinned, 0, std::nullopt},
    {"BuiltOverWhatThisDeviceHoldsIsASuccessor",
     state(withLineage(drive({}, {}), {{kDevice, 3}, {kOther, 2}})),
     FetchedIndex{withLineage(drive({}, {}), {{kDevice, 3}, {kOther, 4}, {QStringLiteral("dev-c"), 1}}), 900},
     Relation::successor, 3, std::nullopt},
    {"MissingAPublishOfAnotherDeviceIsAnotherHistory",
     state(withLineage(drive({}, {}), {{kDevice, 3}, {kOther, 2}})),
     FetchedIndex{withLineage(drive({}, {}), {{kDevice, 5}, {kOther, 1}}), 900}, Relation::anotherHistory, 5,
     std::nullopt},
    {"MissingALandedPublishOfItsOwnIsAnotherHistory", state(drive({}, {}, 3)), FetchedIndex{drive({}, {}, 2), 900},
     Relation::anotherHistory, 2, std::nullopt},
    {"ADeviceThatKnowsNoDriveTakesAnyIndex", state(drive({}, {})),
     FetchedIndex{withLineage(drive({}, {}), {{kOther, 7}}), 900}, Relation::successor, 0, std::nullopt},
    {"AnotherMessageRetiresTheOneThisDeviceKnew", state(drive({}, {}, 3)), FetchedIndex{drive({}, {}, 3), 901},
     Relation::successor, 3, 900},
    // An index with no lineage holds every publish its writer could read:
    // in the message this device knew, or above its last landed publish, it
    // is the next index, holding this device's publishes of a lower revision.
    {"ABareIndexInTheMessageThisDeviceKnewIsTheNext", landedAt(3, 11, {published(4, {}), published(5, {})}),
     FetchedIndex{revised(drive({}, {}), 13), 900}, Relation::successor, 4, std::nullopt},
    {"ABareIndexElsewhereAboveTheLastLandedPublishIsTheNext", landedAt(3, 11),
     FetchedIndex{revised(drive({}, {}), 12), 901}, Relation::successor, 3, 900},
    {"ABareIndexElsewhereWithNoHigherRevisionIsAnotherHistory", landedAt(3, 11),
     FetchedIndex{revised(drive({}, {}), 11), 901}, Relation::anotherHistory, 0, 900},
    // One built over a bare index by another device carries its revision.
    {"AnIndexBuiltOverABareOneIsReadByThatRevision", landedAt(3, 11),
     FetchedIndex{withLineage(revised(drive({}, {}), 13), {{kBareBase, 12}, {kOther, 1}}), 900}, Relation::successor, 3,
     std::nullopt},
    {"AnIndexBuiltOverTheSameBareOneButMissingAPublishIsAnotherHistory",
     [] {
         LocalDriveState s = landedAt(3, 11);
         s.index.lineage = {{kBareBase, 12}, {kDevice, 3}, {kOther, 2}};
         return s;
     }(),
     FetchedIndex{withLineage(revised(drive({}, {}), 14), {{kBareBase, 12}, {kDevice, 3}, {kOther, 1}}), 900},
     Relation::anotherHistory, 3, std::nullopt},
    // ... what that bare one held of this device's publishes it holds still,
    // though its writer never read this device's later ones.
    {"AnIndexBuiltOverTheSameBareOneHoldsWhatThatOneHeld",
     [] {
         LocalDriveState s = landedAt(5, 14);
         s.ownChanges.revisions.insert(3, 9);
         s.index.lineage = {{kBareBase, 12}, {kDevice, 5}};
         return s;
     }(),
     FetchedIndex{withLineage(revised(drive({}, {}), 15), {{kBareBase, 12}, {kOther, 1}}), 900},
     Relation::anotherHistory, 3, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Phases, ReadFetchedTest, ::testing::ValuesIn(kReadings),
                         [](const auto& info) { return std::string(info.param.name); });

// What goes and when, and which of this device's publishes go again.
struct SettleCase {
    const char* name;
    LocalDriveState local;
    std::optional<DriveIndex> remote;
    std::function<void(const Settlement&)> check;
};

void PrintTo(const SettleCase& c, std::ostream* out) { *out << c.name; }

class SettleTest : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettleTest, Settles) {
    const SettleCase& c = GetParam();
    std::optional<FetchedIndex> remote;
    if (c.remote)
        remote = FetchedIndex{*c.remote, 901};
    c.check(settle(c.local, readFetched(c.local, remote)));
}

const SettleCase kSettles[] = {
    // A file deleted for good keeps its messages while the fetched index
    // lists it, or does not yet list it deleted.
    {"AFileAwaitingRemovalGoesOnlyOnceListedDeletedAndNotListed",
     [] {
         LocalDriveState s = state(drive({}, {}, 3));
         s.awaitingRemoval = {RemovedFile{"gone", {5}}, RemovedFile{"listed", {6}}, RemovedFile{"unsaid", {7}}};
         return s;
     }(),
     gone(drive({}, {file("listed", std::nullopt, 6)}, 3), {"gone", "listed"}),
     [](const Settlement& s) {
         EXPECT_EQ(s.next.pendingDeletes, QList<std::int64_t>{5});
         EXPECT_EQ(s.next.awaitingRemoval, (QList<RemovedFile>{RemovedFile{"listed", {6}}, RemovedFile{"unsaid", {7}}}));
         EXPECT_EQ(s.next.indexMessageId, 901);
     }},
    // Index messages whose pin went unanswered: the one pinned is the index,
    // the others go once a successor is pinned. Under another history they
    // wait: what they hold goes out again in the merge first.
    {"UnpinnedIndexMessagesGoOnceASuccessorIsPinned",
     [] {
         LocalDriveState s = state(withLineage(drive({}, {}, 3), {{kDevice, 3}}));
         s.unpinnedIndexes = {880, 901};
         return s;
     }(),
     withLineage(drive({}, {}, 4), {{kDevice, 3}, {kOther, 1}}),
     [](const Settlement& s) {
         EXPECT_EQ(s.next.pendingDeletes, QList<std::int64_t>{880});
         EXPECT_TRUE(s.next.unpinnedIndexes.isEmpty());
     }},
    {"UnpinnedIndexMessagesWaitUnderAnotherHistory",
     [] {
         LocalDriveState s = state(withLineage(drive({}, {}, 3), {{kDevice, 3}, {kOther, 2}}));
         s.unpinnedIndexes = {880, 901};
         return s;
     }(),
     withLineage(drive({}, {}, 4), {{kOther, 1}}),
     [](const Settlement& s) {
         EXPECT_TRUE(s.next.pendingDeletes.isEmpty());
         EXPECT_EQ(s.next.unpinnedIndexes, QList<std::int64_t>{880});
     }},
    // A landed publish leaves: the files it deleted for good as above, the
    // index messages it retired (never the one pinned now), and what it
    // changed. One not landed goes again, with the files it deleted.
    {"ALandedPublishSettlesAndOneNotLandedGoesAgain",
     [] {
         LocalDriveState s = state(drive({}, {file("f")}, 3), {},
                                   {published(3, {IndexOp::patchFile("f", fields({{"name", "a.bin"}})),
                                                  IndexOp::deleteForever({"x"})},
                                              {RemovedFile{"x", {11}}}),
                                    published(4, {IndexOp::patchFile("f", fields({{"fav", true}}))},
                                              {RemovedFile{"y", {12}}})});
         s.ownPublishes[0].retired = {800, 901};
         return s;
     }(),
     gone(drive({}, {file("f")}, 3), {"x"}),
     [](const Settlement& s) {
         EXPECT_EQ(s.next.pendingDeletes, (QList<std::int64_t>{11, 800}));
         ASSERT_EQ(s.next.ownPublishes.size(), 1);
         EXPECT_EQ(s.next.ownPublishes[0].seq, 4);
         EXPECT_EQ(s.next.ownChanges.files.value("f").value("name").value, Json("a.bin"));
         EXPECT_FALSE(s.next.ownChanges.files.value("f").contains("fav")) << "not landed: not a change kept yet";
         EXPECT_EQ(s.carried, (QList<IndexOp>{IndexOp::patchFile("f", fields({{"fav", true}}))}));
         EXPECT_EQ(s.carriedRemoved, (QList<RemovedFile>{RemovedFile{"y", {12}}}));
     }},
    // With nothing pinned nothing is known to have landed or gone: all waits.
    {"WithNothingPinnedAllWaits",
     [] {
         LocalDriveState s = state(drive({}, {}, 3), {}, {published(4, {IndexOp::deleteForever({"x"})}, {RemovedFile{"x", {11}}})});
         s.awaitingRemoval = {RemovedFile{"y", {12}}};
         s.ownChanges.fold(IndexOp::patchFile("f", fields({{"name", "a.bin"}})), 2);
         return s;
     }(),
     std::nullopt,
     [](const Settlement& s) {
         EXPECT_TRUE(s.next.pendingDeletes.isEmpty());
         EXPECT_EQ(s.next.awaitingRemoval.size(), 1);
         EXPECT_EQ(s.next.ownPublishes.size(), 1);
         EXPECT_TRUE(s.carried.isEmpty());
     }},
    // A landed change that the fetched index lacks goes again; over another
    // history only where this device still holds its value.
    {"LandedChangesTheFetchedIndexLacksGoAgainWhereStillHeld",
     [] {
         StoredFile f = changed("f", "dev-b:9", "theirs.bin");
         StoredFile g = changed("g", "dev-a:3", "mine.bin");
         LocalDriveState s = state(withLineage(drive({}, {f, g}), {{kDevice, 3}, {kOther, 9}}));
         s.publishSeq = 3;
         s.ownChanges.fold(IndexOp::patchFile("f", fields({{"name", "mine-first.bin"}})), 2);
         s.ownChanges.fold(IndexOp::patchFile("g", fields({{"name", "mine.bin"}})), 3);
         return s;
     }(),
     withLineage(drive({}, {file("f"), file("g")}), {{kDevice, 1}}),
     [](const Settlement& s) {
         EXPECT_EQ(s.carried, (QList<IndexOp>{IndexOp::patchFile("g", fields({{"name", "mine.bin"}}))}));
     }},
};

INSTANTIATE_TEST_SUITE_P(Phases, SettleTest, ::testing::ValuesIn(kSettles),
                         [](const auto& info) { return std::string(info.param.name); });

// Another history merged with what this device holds: what this device knows
// deleted counts only when the fetched index misses a publish whose deletes
// cannot be made again.
struct MergeCase {
    const char* name;
    LocalDriveState local;
    DriveIndex remote;
    std::function<void(const MergedHistories&)> check;
};

void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.name; }

class MergeHistoriesTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeHistoriesTest, Merges) {
    const MergeCase& c = GetParam();
    VirtualClock clock(kAt + 1h);
    const FetchedReading reading = readFetched(c.local, FetchedIndex{c.remote, 901});
    c.check(mergeHistories(c.local, reading, settle(c.local, reading), clock));
}

// This device holds f1 and deleted "x" for good, which the fetched index lists.
LocalDriveState holdingF1WithoutX(QMap<QString, std::int64_t> lineage, QList<OwnPublish> own = {}) {
    LocalDriveState s = state(gone(withLineage(drive({}, {file("f1", std::nullopt, 4)}), std::move(lineage)), {"x"}),
                              {}, std::move(own));
    s.publishSeq = 3;
    return s;
}

const DriveIndex kFreshWithX = withLineage(drive({}, {file("x", std::nullopt, 5), file("f2", std::nullopt, 6)}),
                                           {{QStringLiteral("dev-c"), 1}});

const MergeCase kMerges[] = {
    {"ADeleteFromAPublishTheFetchedIndexMissesCounts", holdingF1WithoutX({{kDevice, 3}, {kOther, 2}}), kFreshWithX,
     [](const MergedHistories& m) {
         ASSERT_TRUE(m.index);
         EXPECT_TRUE(m.index->file("f1"));
         EXPECT_TRUE(m.index->file("f2"));
         EXPECT_FALSE(m.index->file("x"));
         EXPECT_TRUE(m.index->isRemoved("x"));
     }},
    // Its own delete, in a publish it still carries, is made again by the
    // replay: the merge leaves "x" to it.
    {"ADeleteThisDeviceMakesAgainIsLeftToTheReplay",
     holdingF1WithoutX({{kDevice, 3}}, {published(1, {}), published(2, {}), published(3, {IndexOp::deleteForever({"x"})})}),
     kFreshWithX,
     [](const MergedHistories& m) {
         ASSERT_TRUE(m.index);
         EXPECT_TRUE(m.index->file("x"));
         EXPECT_FALSE(m.index->isRemoved("x"));
     }},
    {"AFetchedIndexThatHoldsAllThisDeviceKnowsNeedsNoMerge",
     state(withLineage(drive({}, {file("f2", std::nullopt, 6)}), {{kDevice, 1}})),
     withLineage(drive({}, {file("f2", std::nullopt, 6)}), {{kOther, 1}}),
     [](const MergedHistories& m) { EXPECT_FALSE(m.index); }},
};

INSTANTIATE_TEST_SUITE_P(Phases, MergeHistoriesTest, ::testing::ValuesIn(kMerges),
                         [](const auto& info) { return std::string(info.param.name); });

// Operations replayed over an index that moved on.
struct ReplayCase {
    const char* name;
    DriveIndex base;
    QList<IndexOp> ops;
    DriveIndex local;
    std::function<void(const Replay&)> check;
};

void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.name; }

class ReplayTest : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(ReplayTest, Replays) {
    const ReplayCase& c = GetParam();
    VirtualClock clock(kAt + 1h);
    c.check(replayOver(c.base, c.ops, c.local, clock));
}

StoredFile copyOf(const QString& id, const char* origin, std::int64_t message) {
    StoredFile f = file(id, std::nullopt, message);
    f.origin = QString::fromLatin1(origin);
    return f;
}

StoredFile stamped(StoredFile f, const char* src) {
    f.src = QString::fromLatin1(src);
    return f;
}

StoredFile trashedFile(StoredFile f) {
    f.trashed = kAt;
    return f;
}

const ReplayCase kReplays[] = {
    {"AnUploadOrImportNeverBringsBackWhatWasDeletedForGood",
     gone(drive({}, {}), {"f", "tg-3", "x"}),
     {IndexOp::putFile(file("f")), IndexOp::addFileIfAbsent(file("tg-3", std::nullopt, 3)),
      IndexOp::putFolder(folder("x"))},
     drive({}, {}),
     [](const Replay& r) {
         EXPECT_TRUE(r.index.files.isEmpty());
         EXPECT_TRUE(r.index.folders.isEmpty());
     }},
    // An import the base examined already is skipped; a copy the back end
    // made is told by its origin instead, and comes in.
    {"AnImportTheBaseExaminedIsSkippedButNotACopy",
     [] {
         DriveIndex b = drive({}, {});
         b.importedUpTo = 20;
         return b;
     }(),
     {IndexOp::addFileIfAbsent(file("tg-10", std::nullopt, 10)), IndexOp::addFileIfAbsent(copyOf("tg-12", "77:1", 12))},
     drive({}, {}),
     [](const Replay& r) {
         EXPECT_FALSE(r.index.file("tg-10"));
         EXPECT_TRUE(r.index.file("tg-12"));
     }},
    // A change to an item the base lacks (an older publish landed over the
    // one that made it) brings it back from the local index, in its folder,
    // which comes back too.
    {"AChangedItemTheBaseLacksComesBackWithItsFolder", drive({}, {}),
     {IndexOp::patchFile("f", fields({{"name", "renamed.bin"}}))},
     drive({folder("x")}, {file("f", QStringLiteral("x"))}),
     [](const Replay& r) {
         ASSERT_TRUE(r.index.file("f"));
         EXPECT_EQ(r.index.file("f")->name, QStringLiteral("renamed.bin"));
         EXPECT_EQ(r.index.file("f")->folderId, QStringLiteral("x"));
         EXPECT_TRUE(r.index.folder("x"));
     }},
    {"AMoveIntoAFolderDeletedForGoodGoesToTheTopAndACycleIsLeftOut",
     gone(drive({folder("p"), folder("q", "p")}, {file("f")}), {"gone"}),
     {IndexOp::patchFile("f", fields({{"folderId", "gone"}})), IndexOp::patchFolder("p", fields({{"parentId", "q"}}))},
     drive({}, {}),
     [](const Replay& r) {
         EXPECT_FALSE(r.index.file("f")->folderId);
         EXPECT_FALSE(r.index.folder("p")->parentId);
     }},
    // What a delete for good took is reported with its messages as the base
    // had them; two copies of one item leave one.
    {"ADeleteReportsWhatWentAndOneCopyOfAnItemStays",
     drive({folder("x")}, {file("in", QStringLiteral("x"), 8), copyOf("copy-a", "77:1", 4)}),
     {IndexOp::deleteForever({"x"}), IndexOp::addFileIfAbsent(copyOf("copy-b", "77:1", 6))},
     drive({}, {}),
     [](const Replay& r) {
         EXPECT_FALSE(r.index.file("in"));
         EXPECT_TRUE(r.index.file("copy-a"));
         EXPECT_FALSE(r.index.file("copy-b"));
         EXPECT_EQ(r.removed, (QList<RemovedFile>{RemovedFile{"in", {8}}, RemovedFile{"copy-b", {6}}}));
     }},
};

INSTANTIATE_TEST_SUITE_P(Phases, ReplayTest, ::testing::ValuesIn(kReplays),
                         [](const auto& info) { return std::string(info.param.name); });

// One file per imported item wherever two devices' copies meet.
struct SingleCase {
    const char* name;
    DriveIndex index;
    DriveIndex base;
    QList<QString> kept;
    QList<QString> dropped;
};

void PrintTo(const SingleCase& c, std::ostream* out) { *out << c.name; }

class SingleImportsTest : public ::testing::TestWithParam<SingleCase> {};

TEST_P(SingleImportsTest, KeepsOneCopy) {
    const SingleCase& c = GetParam();
    VirtualClock clock(kAt + 1h);
    const SingleImports single = withSingleImports(c.index, c.base, clock);
    QList<QString> kept, dropped;
    for (const StoredFile& f : single.index.files)
        kept.append(f.id);
    for (const RemovedFile& r : single.dropped)
        dropped.append(r.id);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(dropped, c.dropped);
    for (const QString& id : c.dropped)
        EXPECT_TRUE(single.index.isRemoved(id));
    for (const RemovedFile& r : single.dropped)
        EXPECT_EQ(r.messageIds.isEmpty(), !c.index.file(r.id)->origin) << "only a copy's messages go";
    if (c.dropped.isEmpty()) {
        EXPECT_EQ(single.index, c.index) << "nothing to drop: the index as it was";
    }
}

const SingleCase kSingles[] = {
    {"TheCopyTheBaseListsIsKept", drive({}, {copyOf("early", "77:1", 4), copyOf("listed", "77:1", 6), file("f")}),
     drive({}, {copyOf("listed", "77:1", 6)}), {"listed", "f"}, {"early"}},
    {"ElseTheCopyStoredFirst", drive({}, {copyOf("late", "77:1", 9), copyOf("early", "77:1", 4)}), drive({}, {}),
     {"early"}, {"late"}},
    {"ACopyOfAnItemDeletedForGoodGoes", gone(drive({}, {copyOf("c", "77:1", 4), file("tg-5")}), {"77:1"}),
     drive({}, {}), {"tg-5"}, {"c"}},
    {"OneCopyOfEachItemStaysAsItIs", drive({}, {copyOf("a", "77:1", 4), copyOf("b", "77:2", 5), file("f")}),
     drive({}, {}), {"a", "b", "f"}, {}},
    // The owner posted a document in the chat and sent it to the bot too;
    // one device took in the post, another the bot's copy.
    {"OfOneSourceTheFirstStoredStays",
     drive({}, {stamped(file("tg-248", std::nullopt, 248), "u:doc"), stamped(copyOf("tg-249", "5:16", 249), "u:doc"), file("f")}),
     drive({}, {stamped(copyOf("tg-249", "5:16", 249), "u:doc")}), {"tg-248", "f"}, {"tg-249"}},
    {"OfOneSourceAPostLaterThanTheCopyGoesFromTheIndexOnly",
     drive({}, {stamped(file("tg-250", std::nullopt, 250), "u:doc"), stamped(copyOf("tg-249", "5:16", 249), "u:doc")}),
     drive({}, {}), {"tg-249"}, {"tg-250"}},
    // The first came back from the trash after the second came in.
    {"ImportsOfOneSourceListedTogetherStay",
     drive({}, {stamped(file("tg-3", std::nullopt, 3), "u:doc"), stamped(file("tg-9", std::nullopt, 9), "u:doc")}),
     drive({}, {stamped(file("tg-3", std::nullopt, 3), "u:doc"), stamped(file("tg-9", std::nullopt, 9), "u:doc")}),
     {"tg-3", "tg-9"}, {}},
    {"AnImportOfTheSameSourceInTheTrashStays",
     drive({}, {trashedFile(stamped(file("tg-3", std::nullopt, 3), "u:doc")), stamped(file("tg-9", std::nullopt, 9), "u:doc")}),
     drive({}, {}), {"tg-3", "tg-9"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Phases, SingleImportsTest, ::testing::ValuesIn(kSingles),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that follows the written rules alone shares the drive: it keeps
// only their keys, so its index carries no lineage, and its changes must hold
// once this device reads them, as this device's must over its index.
class PartsPeer {
public:
    explicit PartsPeer(VirtualClock& clock) : clock_(clock) {}

    // This device's drive as it holds it, with `held` published and pinned.
    LocalDriveState start(DriveIndex held) {
        held.revision = 10;
        held.lineage = {{kDevice, 1}};
        LocalDriveState s = state(held);
        s.publishSeq = 1;
        pinned = held;
        return s;
    }
    // One sync of this device: a publish lands, and its answer comes.
    LocalDriveState sync(const LocalDriveState& s) {
        last = planSync(s, FetchedIndex{pinned, message}, clock_);
        LocalDriveState next = last.next;
        if (last.action == SyncPlan::Action::publish) {
            pinned = last.published;
            for (OwnPublish& p : next.ownPublishes)
                p.answered = true;
        }
        return next;
    }
    // Two syncs: this device's publish lands, and the next read sees it.
    LocalDriveState landed(const LocalDriveState& s) { return sync(sync(s)); }
    // One publish of `s` over `read` (none: nothing pinned) sent in message
    // `at`, which lands and is pinned there.
    LocalDriveState sendIn(const LocalDriveState& s, const std::optional<FetchedIndex>& read, std::int64_t at) {
        last = planSync(s, read, clock_);
        EXPECT_EQ(last.action, SyncPlan::Action::publish);
        LocalDriveState next = last.next;
        next.indexMessageId = at;
        for (OwnPublish& p : next.ownPublishes)
            p.answered = true;
        pin(last.published, at);
        return next;
    }
    // The chat pins `index` in message `at`: this system's drive going on in
    // a message of its own, or an older message pinned again.
    void pin(const DriveIndex& index, std::int64_t at) {
        pinned = index;
        message = at;
    }
    // Another device of this system holding what `s` holds, yet to publish.
    static LocalDriveState another(LocalDriveState s) {
        s.deviceId = kOther;
        s.publishSeq = 0;
        return s;
    }
    // The other device publishes its operations over what it read.
    void publish(const DriveIndex& read, const QList<IndexOp>& ops) {
        pinned = kelpbox::testing::partsPublish(read, ops, 0, clock_);
    }

    DriveIndex pinned;
    std::int64_t message = 900;
    SyncPlan last;

private:
    VirtualClock& clock_;
};

struct PartsCase {
    const char* name;
    std::function<void(PartsPeer&, VirtualClock&)> run;
};

void PrintTo(const PartsCase& c, std::ostream* out) { *out << c.name; }

class PartsPeerTest : public ::testing::TestWithParam<PartsCase> {};

TEST_P(PartsPeerTest, ChangesHold) {
    VirtualClock clock(kAt + 1h);
    PartsPeer peer(clock);
    GetParam().run(peer, clock);
}

const DriveIndex kShared = drive({folder("x")}, {file("f", QStringLiteral("x"), 4), file("c", std::nullopt, 7), file("g", std::nullopt, 8)});

Json renamed(const char* name) { return fields({{"name", name}, {"modified", "2024-01-01T00:00:00.000Z"}}); }

// This device renames g and uploads u; the other device reads that publish
// (seen landed here or not) and renames g again and deletes u for good: its
// changes stand, though the index shows none of this device's.
void changesOverThisDevicesPublishHold(PartsPeer& peer, VirtualClock& clock, bool readBack) {
    LocalDriveState a = peer.start(kShared);
    a = edits::recorded(a, {IndexOp::patchFile("g", renamed("mine.bin")), IndexOp::putFile(file("u", std::nullopt, 9))},
                        clock);
    a = peer.sync(a);
    if (readBack)
        a = peer.sync(a);
    peer.publish(peer.pinned, {IndexOp::patchFile("g", renamed("theirs.bin")), IndexOp::removeFile("u")});
    a = peer.sync(a);
    EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("theirs.bin"));
    EXPECT_FALSE(peer.pinned.file("u"));
    EXPECT_EQ(a.index.file("g")->name, QStringLiteral("theirs.bin"));
    EXPECT_FALSE(a.index.file("u"));
}

// The shared drive with folder x (holding f, message 4) and file c (message
// 7) in the trash, published by this device and pinned.
DriveIndex sharedTrash() {
    DriveIndex held = kShared;
    for (StoredFolder& f : held.folders)
        if (f.id == QLatin1String("x"))
            f.trashed = kAt;
    for (StoredFile& f : held.files)
        if (f.id == QLatin1String("c"))
            f.trashed = kAt;
    return held;
}

// The other device changes what this device still sees in the trash; this
// device, not having synced since, deletes for good from it (`forget`) and
// syncs: what the other device changed stays, with its messages, and what
// is still there as this device saw it goes.
void staleDeleteAgainstItsChange(PartsPeer& peer, VirtualClock& clock, const QList<IndexOp>& theirs,
                                 const edits::Build& forget, const QList<QString>& kept,
                                 const QList<QString>& taken = {}) {
    LocalDriveState a = peer.start(sharedTrash());
    peer.publish(peer.pinned, theirs);
    const DriveIndex changed = peer.pinned;
    a = edits::recorded(a, forget(a.index), clock);
    a = peer.sync(a);
    ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
    a = peer.sync(a); // seen landed: the messages of what went are due
    for (const QString& id : kept) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_FALSE(peer.pinned.isRemoved(id));
        if (const auto f = changed.file(id)) {
            ASSERT_TRUE(peer.pinned.file(id)) << "changed there since this device saw it";
            EXPECT_EQ(peer.pinned.file(id)->name, f->name);
            EXPECT_EQ(peer.pinned.file(id)->trashed, f->trashed);
            EXPECT_EQ(peer.pinned.file(id)->folderId, f->folderId);
            EXPECT_EQ(a.index.file(id)->name, f->name);
            for (std::int64_t m : f->messageIds())
                EXPECT_FALSE(a.pendingDeletes.contains(m)) << "its message " << m << " would go";
        } else {
            ASSERT_TRUE(peer.pinned.folder(id)) << "changed there since this device saw it";
            EXPECT_EQ(peer.pinned.folder(id)->trashed, changed.folder(id)->trashed);
            EXPECT_EQ(peer.pinned.folder(id)->name, changed.folder(id)->name);
        }
    }
    for (const QString& id : taken) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_FALSE(peer.pinned.file(id) || peer.pinned.folder(id)) << "still there as this device saw it";
        if (const auto f = changed.file(id)) {
            for (std::int64_t m : f->messageIds())
                EXPECT_TRUE(a.pendingDeletes.contains(m)) << "its message " << m << " stays";
        }
    }
}

Json restored() { return fields({{"trashed", nullptr}}); }

const PartsCase kPartsCases[] = {
    // It renames f and deletes c for good; this device, with a change of its
    // own or none, keeps both, and lists c deleted so that no stale history
    // brings it back.
    {"ItsRenameAndDeleteForGoodHoldUnderThisDevicesPublish",
     [](PartsPeer& peer, VirtualClock&) {
         LocalDriveState a = peer.start(kShared);
         peer.publish(peer.pinned, {IndexOp::patchFile("f", renamed("theirs.bin")), IndexOp::removeFile("c")});
         VirtualClock clock(kAt + 2h);
         a = edits::recorded(a, {IndexOp::patchFile("g", renamed("mine.bin"))}, clock);
         a = peer.sync(a);
         ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("theirs.bin"));
         EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("mine.bin"));
         EXPECT_FALSE(peer.pinned.file("c"));
         EXPECT_TRUE(peer.pinned.isRemoved("c"));
         EXPECT_EQ(peer.pinned.revision, 12);
         a = peer.sync(a);
         EXPECT_EQ(a.index.file("f")->name, QStringLiteral("theirs.bin"));
         EXPECT_FALSE(a.index.file("c"));
     }},
    {"ItsChangesAreTakenAsTheyStand",
     [](PartsPeer& peer, VirtualClock&) {
         LocalDriveState a = peer.start(kShared);
         peer.publish(peer.pinned, {IndexOp::patchFile("f", renamed("theirs.bin")), IndexOp::removeFile("c"),
                                    IndexOp::patchFile("g", fields({{"folderId", "x"}}))});
         a = peer.sync(a);
         EXPECT_EQ(peer.last.action, SyncPlan::Action::adopt);
         EXPECT_EQ(a.index.file("f")->name, QStringLiteral("theirs.bin"));
         EXPECT_EQ(a.index.file("g")->folderId, QStringLiteral("x"));
         EXPECT_FALSE(a.index.file("c"));
         EXPECT_FALSE(a.hasPendingChanges());
         a = peer.sync(a);
         EXPECT_EQ(peer.last.action, SyncPlan::Action::nothing) << "read again, it is the same drive";
     }},
    // Its publish went to a new message of a higher revision: the same drive.
    {"InAnotherMessageAboveThisDevicesLastPublishItIsTheNextIndex",
     [](PartsPeer& peer, VirtualClock&) {
         LocalDriveState a = peer.start(kShared);
         a = peer.sync(a); // its publish is seen landed
         peer.publish(peer.pinned, {IndexOp::removeFile("c")});
         peer.message = 901;
         a = peer.sync(a);
         EXPECT_EQ(peer.last.action, SyncPlan::Action::adopt);
         EXPECT_FALSE(a.index.file("c"));
         EXPECT_TRUE(a.pendingDeletes.contains(900)) << "the message that lost its pin";
     }},
    // One in another message that cannot have read this device's publishes
    // is another history: what either side holds stays.
    {"InAnotherMessageWithNoHigherRevisionItIsAnotherHistory",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         a = edits::recorded(a, {IndexOp::putFile(file("u", std::nullopt, 9))}, clock);
         a = peer.sync(a); // revision 11, landed below
         a = peer.sync(a);
         peer.publish(kelpbox::testing::partsOnly(drive({}, {file("other", std::nullopt, 20)})), {});
         peer.message = 901;
         a = peer.sync(a);
         ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
         EXPECT_TRUE(peer.pinned.file("other"));
         EXPECT_TRUE(peer.pinned.file("u"));
         EXPECT_TRUE(peer.pinned.file("f"));
     }},
    // It read the index before this device's publish landed and published
    // over it: that publish goes again, whether or not this device saw it
    // land. What an earlier publish listed and its index lacks, it deleted.
    {"APublishOfThisDeviceItDidNotReadGoesAgain",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         const DriveIndex read = peer.pinned;
         a = edits::recorded(a, {IndexOp::putFile(file("u", std::nullopt, 9)), IndexOp::patchFile("f", renamed("mine.bin"))},
                             clock);
         a = peer.sync(a);
         peer.publish(read, {IndexOp::removeFile("c")});
         a = peer.sync(a);
         ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
         EXPECT_TRUE(peer.pinned.file("u"));
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("mine.bin"));
         EXPECT_FALSE(peer.pinned.file("c"));
     }},
    {"ItsChangesOverThisDevicesPublishHold",
     [](PartsPeer& peer, VirtualClock& clock) { changesOverThisDevicesPublishHold(peer, clock, false); }},
    {"ItsChangesOverThisDevicesLandedPublishHold",
     [](PartsPeer& peer, VirtualClock& clock) { changesOverThisDevicesPublishHold(peer, clock, true); }},
    {"ALandedPublishOfThisDeviceItDidNotReadGoesAgain",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         const DriveIndex read = peer.pinned;
         a = edits::recorded(a,
                             {IndexOp::putFile(file("u", std::nullopt, 9)), IndexOp::patchFile("f", renamed("mine.bin")),
                              IndexOp::patchFile("c", renamed("mine-c.bin"))},
                             clock);
         a = edits::recorded(a, edits::deleteForever({"g"})(a.index), clock);
         a = peer.sync(a);
         a = peer.sync(a); // seen landed: only what it changed is kept
         ASSERT_TRUE(a.ownPublishes.isEmpty());
         peer.publish(read, {IndexOp::removeFile("c")});
         a = peer.sync(a);
         ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
         EXPECT_TRUE(peer.pinned.file("u"));
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("mine.bin"));
         EXPECT_FALSE(peer.pinned.file("g")) << "deleted for good here";
         EXPECT_FALSE(peer.pinned.file("c")) << "deleted for good there, its messages with it";
     }},
    // Its revision alone does not tell what it read: a publish whose answer
    // never came may never have gone out, and one that deleted for good an
    // item it lists was never read, nor any later one.
    // Two devices of this system took its index; the other one published
    // over it without reading this device's publish since: what this device
    // changed before that index it held, and a later change there stands.
    {"AnotherDevicesPublishOverItsIndexKeepsALaterChange",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         a = edits::recorded(a, {IndexOp::patchFile("g", renamed("mine.bin"))}, clock);
         a = peer.sync(a);
         a = peer.sync(a); // seen landed
         peer.publish(peer.pinned, {IndexOp::patchFile("f", renamed("theirs.bin"))});
         const DriveIndex bare = peer.pinned;
         LocalDriveState b = PartsPeer::another(peer.start(kShared));
         peer.pinned = bare;
         b = peer.sync(b);
         a = peer.sync(a);
         a = edits::recorded(a, {IndexOp::patchFile("c", fields({{"fav", true}}))}, clock);
         a = peer.sync(a); // goes under the other one's below
         peer.pinned = bare;
         b = edits::recorded(b, {IndexOp::patchFile("g", renamed("b.bin"))}, clock);
         b = peer.sync(b);
         a = peer.sync(a);
         EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("b.bin"));
         EXPECT_TRUE(peer.pinned.file("c")->fav) << "its own change that went under goes again";
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("theirs.bin"));
     }},
    // A publish that went under another device's goes again with the next
    // one: as that one's revision it is judged, here a send whose answer
    // never came.
    {"APublishThatWentUnderAnotherIsJudgedAsItWentAgain",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         DriveIndex theirs = peer.pinned;
         a = edits::recorded(a, {IndexOp::patchFile("g", renamed("mine.bin"))}, clock);
         a = peer.sync(a); // revision 11
         theirs.revision = 11;
         theirs.lineage.insert(kOther, 1);
         peer.pinned = theirs; // another device's, built on the read before it
         a = peer.sync(a);
         ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
         a.ownPublishes.last().answered = false;
         peer.pinned = theirs; // it never went out
         peer.publish(peer.pinned, {IndexOp::patchFile("f", renamed("theirs.bin"))});
         a = peer.sync(a);
         EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("mine.bin"));
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("theirs.bin"));
     }},
    {"APublishWhoseAnswerNeverCameGoesAgainWhateverItsRevision",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         a = edits::recorded(a, {IndexOp::putFile(file("u", std::nullopt, 9))}, clock);
         const DriveIndex before = peer.pinned;
         a = peer.sync(a);
         a.ownPublishes.last().answered = false;
         peer.pinned = before; // it never went out
         peer.publish(peer.pinned, {IndexOp::removeFile("c")});
         peer.publish(peer.pinned, {IndexOp::patchFile("f", renamed("theirs.bin"))});
         a = peer.sync(a);
         EXPECT_TRUE(peer.pinned.file("u"));
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("theirs.bin"));
     }},
    {"APublishWhoseDeleteItStillListsWasNeverRead",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         const DriveIndex read = peer.pinned;
         a = edits::recorded(a, {IndexOp::putFile(file("u", std::nullopt, 9))}, clock);
         a = edits::recorded(a, edits::deleteForever({"g"})(a.index), clock);
         a = peer.sync(a);
         a = peer.sync(a); // seen landed
         peer.publish(read, {IndexOp::patchFile("f", renamed("theirs.bin"))});
         peer.publish(peer.pinned, {IndexOp::removeFile("c")}); // once more, above this device's revision
         a = peer.sync(a);
         EXPECT_FALSE(peer.pinned.file("g"));
         EXPECT_TRUE(peer.pinned.file("u"));
         EXPECT_FALSE(peer.pinned.file("c"));
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("theirs.bin"));
     }},
    // This device's change to an item it deleted for good there does not
    // bring the item back.
    {"AChangeToAnItemItDeletedForGoodDoesNotBringItBack",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         peer.publish(peer.pinned, {IndexOp::removeFile("c"), IndexOp::removeFolder("x"), IndexOp::removeFile("f")});
         a = edits::recorded(a, {IndexOp::patchFile("c", renamed("mine.bin")), IndexOp::patchFile("f", fields({{"fav", true}}))},
                             clock);
         a = peer.sync(a);
         EXPECT_FALSE(peer.pinned.file("c"));
         EXPECT_FALSE(peer.pinned.file("f"));
         EXPECT_FALSE(peer.pinned.folder("x"));
     }},
    // Nor does a change to another device's item it lacks, though this
    // device held an index newer than it read: what comes back from this
    // device is only what it made.
    {"AChangeToAnotherDevicesItemItLacksDoesNotBringItBack",
     [](PartsPeer& peer, VirtualClock& clock) {
         DriveIndex held = kShared;
         held.files[1].changedBy = QStringLiteral("dev-b:4");
         LocalDriveState a = peer.start(held);
         const DriveIndex read = peer.pinned;
         a = edits::recorded(a, {IndexOp::patchFile("g", renamed("mine.bin"))}, clock);
         a = peer.sync(a); // revision 11, which it never reads
         peer.publish(read, {IndexOp::removeFile("c")});
         a = edits::recorded(a, {IndexOp::patchFile("c", renamed("mine-c.bin"))}, clock);
         a = peer.sync(a);
         EXPECT_FALSE(peer.pinned.file("c"));
         EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("mine.bin"));
     }},
    // What this system adds and such a device drops stays: the settings of
    // another key that sealed files, an imported copy's item.
    {"WhatItDropsIsKeptFromThisDevice",
     [](PartsPeer& peer, VirtualClock&) {
         DriveIndex held = kShared;
         held.files[1].origin = QStringLiteral("77:1");
         held.keys = {CryptoConfig{QByteArray(16, 'b'), 210'000, "check b"}};
         LocalDriveState a = peer.start(held);
         peer.publish(peer.pinned, {IndexOp::patchFile("c", renamed("theirs.bin"))});
         a = peer.sync(a);
         EXPECT_EQ(a.index.file("c")->origin, QStringLiteral("77:1"));
         EXPECT_EQ(a.index.keys, held.keys);
     }},
    // This device and another Kelpbox device each copied one item sent to the
    // bot. The other device read this copy only through that device's index,
    // which dropped its item, so it kept both. Reading that index, this device
    // knows its own copy's item again and leaves one copy: the one stored
    // first, its own, whatever it had to publish.
    {"ACopyWhoseItemItDroppedIsToldAgainAndOneCopyStays",
     [](PartsPeer& peer, VirtualClock& clock) {
         for (const bool ownChange : {false, true}) {
             SCOPED_TRACE(ownChange ? "with a change of its own" : "with nothing to publish");
             DriveIndex held = kShared;
             held.files.append(copyOf("tg-59", "77:1", 59));
             LocalDriveState a = peer.start(held);
             peer.publish(peer.pinned, {IndexOp::patchFile("f", renamed("theirs.bin"))});
             ASSERT_FALSE(peer.pinned.file("tg-59")->origin);
             LocalDriveState b = state(kShared, {IndexOp::addFileIfAbsent(copyOf("tg-60", "77:1", 60))});
             b.deviceId = kOther;
             const SyncPlan theirs = planSync(b, FetchedIndex{peer.pinned, peer.message}, clock);
             ASSERT_EQ(theirs.action, SyncPlan::Action::publish);
             ASSERT_TRUE(theirs.published.file("tg-59"));
             ASSERT_TRUE(theirs.published.file("tg-60"));
             peer.pinned = theirs.published;
             if (ownChange)
                 a = edits::recorded(a, {IndexOp::patchFile("g", renamed("mine.bin"))}, clock);
             a = peer.sync(a);
             ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
             EXPECT_TRUE(peer.pinned.file("tg-59"));
             EXPECT_EQ(peer.pinned.file("tg-59")->origin, QStringLiteral("77:1"));
             EXPECT_FALSE(peer.pinned.file("tg-60"));
             EXPECT_TRUE(peer.pinned.isRemoved("tg-60"));
             EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("theirs.bin"));
             a = peer.sync(a); // seen landed: the dropped copy's message is due
             EXPECT_TRUE(a.pendingDeletes.contains(60));
             EXPECT_FALSE(a.pendingDeletes.contains(59));
         }
     }},
    // A delete for good or an emptied trash from this device, made before it
    // read the other device's restore or rename, takes only what is still as
    // this device saw it: that device keeps no stamp of who changed what.
    {"ItsRestoreOutlivesAStaleDeleteForGood",
     [](PartsPeer& peer, VirtualClock& clock) {
         staleDeleteAgainstItsChange(peer, clock, {IndexOp::patchFile("c", restored())}, edits::deleteForever({"c"}),
                                     {"c"});
     }},
    {"ItsRenameInTheTrashOutlivesAStaleDeleteForGood",
     [](PartsPeer& peer, VirtualClock& clock) {
         staleDeleteAgainstItsChange(peer, clock, {IndexOp::patchFile("c", renamed("theirs.bin"))},
                                     edits::deleteForever({"c"}), {"c"});
     }},
    {"ItsRestoredFolderOutlivesAStaleDeleteForGoodWithWhatItHolds",
     [](PartsPeer& peer, VirtualClock& clock) {
         staleDeleteAgainstItsChange(peer, clock, {IndexOp::patchFolder("x", restored())}, edits::deleteForever({"x"}),
                                     {"x", "f"});
     }},
    {"ItsRestoreOutlivesAStaleEmptyTrash",
     [](PartsPeer& peer, VirtualClock& clock) {
         staleDeleteAgainstItsChange(peer, clock, {IndexOp::patchFile("c", restored())}, edits::emptyTrash(), {"c"},
                                     {"x", "f"});
     }},
    {"ItsRenameInTheTrashOutlivesAStaleEmptyTrash",
     [](PartsPeer& peer, VirtualClock& clock) {
         staleDeleteAgainstItsChange(peer, clock, {IndexOp::patchFile("c", renamed("theirs.bin"))},
                                     edits::emptyTrash(), {"c"}, {"x", "f"});
     }},
    {"ItsRestoredFolderOutlivesAStaleEmptyTrashWithWhatItHolds",
     [](PartsPeer& peer, VirtualClock& clock) {
         staleDeleteAgainstItsChange(peer, clock, {IndexOp::patchFolder("x", restored())}, edits::emptyTrash(),
                                     {"x", "f"}, {"c"});
     }},
    // What it left as this device saw it goes, beside a change of its elsewhere.
    {"AStaleDeleteForGoodTakesWhatItLeftAsThisDeviceSawIt",
     [](PartsPeer& peer, VirtualClock& clock) {
         staleDeleteAgainstItsChange(peer, clock, {IndexOp::patchFile("g", renamed("theirs.bin"))},
                                     edits::emptyTrash(), {"g"}, {"c", "x", "f"});
     }},
    // This device deleted c for good and that publish landed; the other
    // device read it and published over it without the file and, keeping no
    // list of deleted ids, without its delete. Another device of this system,
    // which held the file in the trash in an index of that same revision,
    // publishes over that. Whether this device reads that index or the
    // other device's own, c's message goes at last: there once this device's
    // next publish, which lists c deleted again, is read.
    {"ADeleteForGoodThatLandedTakesItsMessagesThoughItsRecordWasDropped",
     [](PartsPeer& peer, VirtualClock& clock) {
         for (const bool throughAnother : {true, false}) {
             SCOPED_TRACE(throughAnother ? "through another device's index" : "read directly");
             LocalDriveState a = peer.start(sharedTrash());
             const DriveIndex before = peer.pinned;
             a = edits::recorded(a, edits::deleteForever({"c"})(a.index), clock);
             a = peer.sync(a);
             ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
             ASSERT_TRUE(peer.pinned.isRemoved("c"));
             peer.publish(peer.pinned, {IndexOp::patchFile("g", renamed("theirs.bin"))});
             ASSERT_FALSE(peer.pinned.isRemoved("c"));
             if (throughAnother) {
                 DriveIndex held = before;
                 held.revision = peer.pinned.revision;
                 held.lineage = {{kDevice, 1}, {kOther, 1}};
                 LocalDriveState b = state(held);
                 b.deviceId = kOther;
                 b.publishSeq = 1;
                 b.indexMessageId = 800;
                 b = edits::recorded(b, {IndexOp::patchFile("f", renamed("b.bin"))}, clock);
                 b = peer.sync(b);
                 ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
                 ASSERT_FALSE(peer.pinned.file("c"));
                 a = peer.sync(a);
                 ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
                 EXPECT_TRUE(peer.pinned.isRemoved("c")) << "listed deleted again";
                 EXPECT_FALSE(a.pendingDeletes.contains(7)) << "before any index lists it deleted";
             }
             for (int i = 0; i < 3 && !a.pendingDeletes.contains(7); ++i)
                 a = peer.sync(a);
             EXPECT_TRUE(a.pendingDeletes.contains(7)) << "left in the chat for ever";
             EXPECT_TRUE(a.awaitingRemoval.isEmpty());
             EXPECT_FALSE(peer.pinned.file("c"));
             EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("theirs.bin"));
             a = peer.sync(a);
             EXPECT_FALSE(a.hasPendingChanges());
             EXPECT_EQ(peer.last.action, SyncPlan::Action::nothing);
         }
     }},
    // Another device of this system published over its index first: its
    // changes hold there too.
    {"ItsChangesHoldThroughAnotherDevicesPublish",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         LocalDriveState b = PartsPeer::another(a);
         peer.publish(peer.pinned, {IndexOp::patchFile("f", renamed("theirs.bin")), IndexOp::removeFile("c")});
         b = edits::recorded(b, {IndexOp::patchFile("g", renamed("b.bin"))}, clock);
         b = peer.sync(b);
         ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
         a = peer.sync(a);
         EXPECT_EQ(a.index.file("f")->name, QStringLiteral("theirs.bin"));
         EXPECT_EQ(a.index.file("g")->name, QStringLiteral("b.bin"));
         EXPECT_FALSE(a.index.file("c"));
         EXPECT_FALSE(a.hasPendingChanges());
     }},
    // The owner deleted the index message, and the other device publishes
    // in a new one, one revision above the index it read there: another
    // history, as it cannot have read this device's last publish. Its change
    // stands beside that publish's, which goes again.
    {"ItsChangeInANewMessageStandsBesideThisDevicesLaterOne",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         const DriveIndex read = peer.pinned;
         a = edits::recorded(a, edits::trashFile("c", kAt)(a.index), clock);
         a = peer.landed(a); // revision 11
         peer.publish(read, edits::setFavorite("c", true)(read));
         peer.message = 901;
         a = peer.sync(a);
         ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
         EXPECT_TRUE(peer.pinned.file("c")->fav);
         EXPECT_TRUE(peer.pinned.file("c")->trashed);
         a = peer.sync(a);
         EXPECT_TRUE(a.index.file("c")->fav);
         EXPECT_TRUE(a.index.file("c")->trashed);
     }},
    // There, it read a rename of this device's and renamed the file again:
    // its name stands, and only what it cannot have read goes again.
    {"ItsChangeInANewMessageOverAnOlderOneOfThisDeviceStands",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         a = edits::recorded(a, {IndexOp::patchFile("g", renamed("mine.bin"))}, clock);
         a = peer.landed(a); // revision 11
         const DriveIndex read = peer.pinned;
         a = edits::recorded(a, edits::setFavorite("c", true)(a.index), clock);
         a = peer.landed(a); // revision 12
         peer.publish(read, {IndexOp::patchFile("g", renamed("theirs.bin"))});
         peer.message = 901;
         a = peer.sync(a);
         EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("theirs.bin"));
         EXPECT_TRUE(peer.pinned.file("c")->fav);
         a = peer.sync(a);
         EXPECT_EQ(a.index.file("g")->name, QStringLiteral("theirs.bin"));
     }},
    // The same for another device of this system that reads the merge of it
    // next: its rename that the other device read and changed is not set
    // back, and its later one, which the other device cannot have read,
    // goes again.
    {"ItsChangeInANewMessageStandsForEveryDeviceOfThisSystem",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         LocalDriveState b = PartsPeer::another(a);
         b = edits::recorded(b, {IndexOp::patchFile("g", renamed("b.bin"))}, clock);
         b = peer.sync(b);
         b = peer.sync(b); // revision 11, seen landed
         a = peer.sync(a);
         const DriveIndex read = peer.pinned;
         a = edits::recorded(a, edits::setFavorite("c", true)(a.index), clock);
         a = peer.sync(a); // revision 12
         b = peer.sync(b);
         b = edits::recorded(b, {IndexOp::patchFile("f", renamed("b-f.bin"))}, clock);
         b = peer.sync(b);
         b = peer.sync(b); // revision 13, seen landed
         a = peer.sync(a);
         peer.publish(read, {IndexOp::patchFile("g", renamed("theirs.bin"))}); // revision 12
         peer.message = 901;
         a = peer.sync(a);
         b = peer.sync(b);
         EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("theirs.bin"));
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("b-f.bin"));
         EXPECT_TRUE(peer.pinned.file("c")->fav);
     }},
    // There, it deleted for good a file it read in the trash, trashed by
    // this device: the file goes here too, and this device's later rename,
    // which it cannot have read, goes again beside it.
    {"ItsDeleteForGoodInANewMessageStandsBesideThisDevicesLaterChange",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         a = edits::recorded(a, edits::trashFile("c", kAt)(a.index), clock);
         a = peer.landed(a); // revision 11
         const DriveIndex read = peer.pinned;
         a = edits::recorded(a, {IndexOp::patchFile("g", renamed("mine.bin"))}, clock);
         a = peer.landed(a); // revision 12
         peer.publish(read, {IndexOp::removeFile("c")});
         peer.message = 901;
         a = peer.sync(a);
         a = peer.sync(a);
         EXPECT_FALSE(peer.pinned.file("c"));
         EXPECT_FALSE(a.index.file("c"));
         EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("mine.bin"));
     }},
    // The same for an upload of this device's that it renamed since: the
    // name is its own, yet the upload was listed in the publish it read.
    {"ItsDeleteForGoodInANewMessageOfAnUploadItRenamedStands",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         a = edits::recorded(a, {IndexOp::putFile(file("u", std::nullopt, 9))}, clock);
         a = peer.landed(a); // revision 11
         peer.publish(peer.pinned, {IndexOp::patchFile("u", renamed("theirs.bin"))}); // revision 12
         a = peer.sync(a);
         ASSERT_EQ(a.index.file("u")->name, QStringLiteral("theirs.bin"));
         a = edits::recorded(a, edits::setFavorite("c", true)(a.index), clock);
         a = peer.landed(a); // revision 13
         const DriveIndex read = peer.pinned;
         a = edits::recorded(a, {IndexOp::patchFile("g", renamed("mine.bin"))}, clock);
         a = peer.landed(a); // revision 14
         peer.publish(read, {IndexOp::removeFile("u")}); // revision 14
         peer.message = 901;
         a = peer.sync(a);
         a = peer.sync(a);
         EXPECT_FALSE(peer.pinned.file("u"));
         EXPECT_FALSE(a.index.file("u"));
         EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("mine.bin"));
         EXPECT_TRUE(peer.pinned.file("c")->fav);
     }},
    // It read this device's publish before the index message went, and in
    // its new one renamed the file again: its name stands, though this
    // device never saw that publish land.
    {"ItsChangeInANewMessageOverThisDevicesUnseenPublishStands",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         a = edits::recorded(a, {IndexOp::patchFile("g", renamed("mine.bin"))}, clock);
         a = peer.sync(a); // revision 11, into 900
         peer.publish(peer.pinned, {IndexOp::patchFile("g", renamed("theirs.bin"))}); // revision 12
         peer.message = 901;
         a = peer.sync(a);
         EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("theirs.bin"));
         a = peer.sync(a);
         EXPECT_EQ(a.index.file("g")->name, QStringLiteral("theirs.bin"));
     }},
    // A delete for good of this device's left an item named in it, which
    // the other device had restored meanwhile. That the other device lists
    // the item tells nothing of what it read: its later delete for good of
    // an upload of this device stands.
    {"ItsDeleteForGoodStandsBesideAnItemAnEarlierDeleteLeft",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(sharedTrash());
         peer.publish(peer.pinned, {IndexOp::patchFile("c", restored())});
         a = edits::recorded(a, edits::emptyTrash()(a.index), clock);
         a = peer.sync(a);
         a = peer.sync(a); // x and f went, c stayed
         ASSERT_TRUE(peer.pinned.file("c"));
         a = edits::recorded(a, {IndexOp::putFile(file("u", std::nullopt, 9))}, clock);
         a = peer.sync(a);
         a = peer.sync(a); // seen landed
         peer.publish(peer.pinned, kelpbox::testing::partsDeleteForever(peer.pinned, {"u"}).ops);
         a = peer.sync(a);
         EXPECT_FALSE(peer.pinned.file("u"));
         EXPECT_FALSE(a.index.file("u"));
         EXPECT_TRUE(a.index.file("c"));
     }},
    // It sent its index in a new message, and this system's drive went on
    // in a later one, which the owner then deleted: its old message is
    // pinned again. What it changed there still stands, but what another
    // device set since, over its later index in the newer message, is not
    // set back to what the old message held.
    {"AnOlderMessageOfItsPinnedAgainDoesNotSetBackWhatWasSetSince",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         LocalDriveState b = PartsPeer::another(a);
         a = peer.sync(a);
         b = peer.sync(b);
         peer.publish(peer.pinned, edits::setFavorite("c", true)(peer.pinned)); // revision 11
         peer.message = 901;
         const DriveIndex old = peer.pinned;
         // This system's drive goes on in a message of its own, never having
         // read that one.
         peer.pin(a.index, 902);
         a = peer.sync(a);
         b = peer.sync(b);
         peer.publish(peer.pinned, {IndexOp::patchFile("f", renamed("theirs.bin"))}); // revision 11
         a = peer.sync(a);
         b = peer.sync(b);
         b = edits::recorded(b, {IndexOp::patchFile("g", renamed("b.bin")), IndexOp::patchFile("f", renamed("b-f.bin"))},
                             clock);
         b = peer.sync(b);
         b = peer.sync(b); // seen landed
         a = peer.sync(a);
         ASSERT_EQ(a.index.file("g")->name, QStringLiteral("b.bin"));
         a = edits::recorded(a, edits::setFavorite("g", true)(a.index), clock);
         a = peer.landed(a); // revision 13
         peer.pin(old, 901);
         a = peer.sync(a);
         a = peer.sync(a);
         EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("b.bin"));
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("b-f.bin"));
         EXPECT_TRUE(peer.pinned.file("c")->fav);
         EXPECT_TRUE(peer.pinned.file("g")->fav);
         EXPECT_EQ(a.index.file("g")->name, QStringLiteral("b.bin"));
     }},
    // The same when its old message holds a revision above every index of
    // its that this device took: what it changed there still stands, yet a
    // mark another device of this system set in the later message, which it
    // cannot have read, is not set back.
    {"AnOlderMessageOfItsOfAHigherRevisionDoesNotSetBackWhatWasSetSince",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         LocalDriveState b = PartsPeer::another(a);
         peer.publish(peer.pinned, edits::setFavorite("c", true)(peer.pinned)); // revision 11
         a = peer.sync(a);
         b = peer.sync(b);
         ASSERT_TRUE(a.index.file("c")->fav);
         // The owner deletes that message; it sends its next change in a new one.
         peer.publish(peer.pinned, {IndexOp::patchFile("f", renamed("theirs.bin"))}); // revision 12
         peer.message = 901;
         const DriveIndex old = peer.pinned;
         // This system's drive goes on in a later message of its own, never
         // having read that one.
         peer.pin(a.index, 902);
         a = peer.sync(a);
         b = peer.sync(b);
         b = edits::recorded(b, edits::setFavorite("g", true)(b.index), clock);
         b = peer.landed(b); // revision 12
         a = peer.sync(a);
         ASSERT_TRUE(a.index.file("g")->fav);
         a = edits::recorded(a, {IndexOp::patchFile("c", renamed("a.bin"))}, clock);
         a = peer.landed(a); // revision 13
         // The owner deletes the later message: the old one is pinned again.
         peer.pin(old, 901);
         a = peer.sync(a);
         a = peer.sync(a);
         EXPECT_TRUE(peer.pinned.file("g")->fav);
         EXPECT_TRUE(a.index.file("g")->fav);
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("theirs.bin"));
         EXPECT_EQ(peer.pinned.file("c")->name, QStringLiteral("a.bin"));
         EXPECT_TRUE(peer.pinned.file("c")->fav);
     }},
    // Its old message is pinned again after it read this device's upload in
    // a later one, and it publishes there, over what that message held, a
    // revision above the upload's yet below this device's last. The upload
    // was never in that message's line: it stays beside its change.
    {"AnOlderMessageOfItsOfALowerRevisionDoesNotDropAnUploadMadeSince",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         peer.publish(peer.pinned, edits::setFavorite("c", true)(peer.pinned)); // revision 11
         peer.message = 901;
         const DriveIndex old = peer.pinned;
         a = peer.sync(a);
         peer.pin(a.index, 902);
         a = peer.sync(a);
         a = edits::recorded(a, {IndexOp::putFile(file("u", std::nullopt, 9))}, clock);
         a = peer.landed(a); // revision 12
         const std::int64_t knew = peer.pinned.revision;
         // The owner deletes that one too: the drive goes on in a third.
         peer.message = 903;
         a = peer.sync(a);
         a = edits::recorded(a, {IndexOp::patchFile("g", renamed("a.bin"))}, clock);
         a = peer.landed(a); // revision 13
         a = edits::recorded(a, edits::setFavorite("g", true)(a.index), clock);
         a = peer.landed(a); // revision 14
         // The owner deletes the third: it publishes over its old one.
         peer.pinned = kelpbox::testing::partsPublish(old, {IndexOp::patchFile("f", renamed("theirs.bin"))}, knew,
                                                      clock); // revision 13
         peer.message = 901;
         a = peer.sync(a);
         a = peer.sync(a);
         EXPECT_TRUE(peer.pinned.file("u")) << "this device's upload was dropped";
         EXPECT_TRUE(a.index.file("u"));
         EXPECT_FALSE(a.index.isRemoved("u"));
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("theirs.bin"));
         EXPECT_TRUE(peer.pinned.file("c")->fav);
         EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("a.bin"));
         EXPECT_TRUE(peer.pinned.file("g")->fav);
     }},
    // The same when what it changed in the later message reached this device
    // through a device that started over: that one took its index knowing
    // nothing, so its publish lists the change with no one's stamp. Its old
    // message pinned again does not set that change back.
    {"AnOlderMessageOfItsDoesNotSetBackItsChangeTakenThroughANewDevice",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         a = peer.sync(a);
         peer.publish(peer.pinned, edits::setFavorite("c", true)(peer.pinned)); // revision 11
         peer.message = 901;
         const DriveIndex old = peer.pinned;
         // This system's drive goes on in a later message of its own.
         peer.pin(a.index, 902);
         a = peer.sync(a);
         // It publishes one above the larger of what it read and its own.
         peer.pinned = kelpbox::testing::partsPublish(peer.pinned, {IndexOp::patchFile("f", renamed("theirs.bin"))},
                                                      old.revision, clock); // revision 12
         a = peer.sync(a);
         ASSERT_EQ(a.index.file("f")->name, QStringLiteral("theirs.bin"));
         // A device that started over takes its index and publishes over it.
         LocalDriveState n = state(DriveIndex{});
         n.deviceId = QStringLiteral("dev-new");
         n.indexMessageId.reset();
         n = peer.sync(n);
         ASSERT_EQ(n.index.file("f")->name, QStringLiteral("theirs.bin"));
         n = edits::recorded(n, edits::setFavorite("g", true)(n.index), clock);
         n = peer.landed(n); // revision 13
         a = peer.sync(a);
         ASSERT_TRUE(a.index.file("g")->fav);
         a = edits::recorded(a, {IndexOp::patchFile("g", renamed("a.bin"))}, clock);
         a = peer.landed(a); // revision 14
         // The owner deletes the later message: the old one is pinned again.
         peer.pin(old, 901);
         a = peer.sync(a);
         a = peer.sync(a);
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("theirs.bin"));
         EXPECT_EQ(a.index.file("f")->name, QStringLiteral("theirs.bin"));
         EXPECT_TRUE(peer.pinned.file("c")->fav);
         EXPECT_TRUE(peer.pinned.file("g")->fav);
         EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("a.bin"));
     }},
    // A device that started over took the drive in a later message, and has
    // published nothing yet. The owner deletes that message: the old one of
    // its is pinned again. It never read the later one, so what was set
    // there stays beside the new device's change, and so does what it
    // changed in the old one.
    {"AnOlderMessageOfItsPinnedAgainDoesNotSetBackWhatANewDeviceTook",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         a = peer.sync(a);
         peer.publish(peer.pinned, {IndexOp::patchFile("f", renamed("theirs.bin"))}); // revision 11
         peer.message = 901;
         const DriveIndex old = peer.pinned;
         peer.pin(a.index, 902);
         a = peer.sync(a);
         peer.pinned = kelpbox::testing::partsPublish(peer.pinned, edits::setFavorite("g", true)(peer.pinned),
                                                      old.revision, clock); // revision 12
         a = peer.sync(a);
         ASSERT_TRUE(a.index.file("g")->fav);
         a = edits::recorded(a, {IndexOp::patchFile("c", renamed("a.bin"))}, clock);
         a = peer.landed(a); // revision 13
         LocalDriveState n = state(DriveIndex{});
         n.deviceId = QStringLiteral("dev-new");
         n.indexMessageId.reset();
         n = peer.sync(n);
         ASSERT_TRUE(n.index.file("g")->fav);
         peer.pin(old, 901);
         n = edits::recorded(n, {IndexOp::patchFile("c", fields({{"trashed", "2024-01-01T00:00:00.000Z"}}))}, clock);
         n = peer.sync(n);
         ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
         EXPECT_TRUE(peer.pinned.file("g")->fav) << "set in the message it never read";
         EXPECT_TRUE(peer.pinned.file("c")->trashed);
         EXPECT_EQ(peer.pinned.file("c")->name, QStringLiteral("a.bin"));
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("theirs.bin"));
         a = peer.sync(a);
         a = peer.sync(a);
         EXPECT_TRUE(peer.pinned.file("g")->fav);
         EXPECT_TRUE(peer.pinned.file("c")->trashed);
         EXPECT_EQ(peer.pinned.file("c")->name, QStringLiteral("a.bin"));
     }},
    // A device that started over found nothing pinned and began a drive of
    // its own with an upload, which another device took in. The peer,
    // finding nothing pinned either, sends its drive of a far higher revision
    // in a new message; the other device builds over it, keeping the upload,
    // and this device reads that: the upload stays. (Read straight, the
    // peer's index is above this device's publish and is taken as having
    // read it, as the peer's own delete for good would be.)
    {"ABareIndexOfAnotherDriveDoesNotDropANewDrivesUpload",
     [](PartsPeer& peer, VirtualClock& clock) {
         {
             const bool joined = true;
             SCOPED_TRACE("through the index another device built over it");
             LocalDriveState n = state(DriveIndex{});
             n.deviceId = QStringLiteral("dev-new");
             n.indexMessageId.reset();
             n = edits::recorded(n, {IndexOp::putFile(file("u", std::nullopt, 9))}, clock);
             n = peer.sendIn(n, std::nullopt, 950);
             LocalDriveState b;
             if (joined) {
                 DriveIndex held = kShared;
                 held.revision = 224;
                 held.lineage = {{kOther, 5}};
                 b = state(held);
                 b.deviceId = kOther;
                 b.publishSeq = 5;
                 b.ownChanges.revisions.insert(5, 224);
                 b.indexMessageId = 940;
                 b = peer.sync(b);
                 ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
                 ASSERT_EQ(peer.pinned.revision, 225);
             }
             n = peer.sync(n); // seen landed
             ASSERT_TRUE(n.ownPublishes.isEmpty());
             DriveIndex theirs = kelpbox::testing::partsOnly(kShared);
             theirs.revision = 222;
             peer.pin(theirs, 960);
             if (joined) {
                 b = peer.sync(b);
                 ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
                 ASSERT_TRUE(peer.pinned.file("u"));
             }
             n = peer.sync(n);
             EXPECT_TRUE(n.index.file("u")) << "the new drive's upload was taken as deleted there";
             EXPECT_FALSE(n.index.isRemoved("u"));
             EXPECT_TRUE(peer.pinned.file("u"));
             EXPECT_TRUE(peer.pinned.file("f"));
         }
     }},
    // The owner deletes the index message this device's rename and upload
    // landed in. A device that started over finds nothing pinned and begins
    // a drive of its own from the chat, with the file's first name; the
    // device of the written rules, which had read this device's publish,
    // publishes over that one revision above it, and the new device over
    // that. The revision its writer knew spans messages, but what it holds
    // is only what it read in that message: the rename and the upload stay.
    // A device of this system that carried this device's drive on to the
    // new message is read as ever: what the other writer deleted there goes.
    {"ABareRevisionOverADriveBegunAfreshDoesNotDropWhatThisDevicePublished",
     [](PartsPeer& peer, VirtualClock& clock) {
         for (const bool afresh : {true, false}) {
             SCOPED_TRACE(afresh ? "a drive begun afresh" : "this device's drive carried on");
             LocalDriveState a = peer.start(kShared);
             a = edits::recorded(a, {IndexOp::patchFile("g", renamed("mine.bin")),
                                     IndexOp::putFile(file("u", std::nullopt, 9))},
                                 clock);
             a = peer.landed(a); // revision 11
             ASSERT_TRUE(a.ownPublishes.isEmpty());
             const std::int64_t knew = peer.pinned.revision;
             LocalDriveState n;
             if (afresh) {
                 n = state(DriveIndex{});
                 n.deviceId = QStringLiteral("dev-new");
                 n.indexMessageId.reset();
                 // Its import of the chat's post lists it by its first name.
                 n = edits::recorded(n, {IndexOp::addFileIfAbsent(file("g", std::nullopt, 8))}, clock);
             } else {
                 n = peer.sync(PartsPeer::another(a));
             }
             // The owner deletes message 900: nothing is pinned.
             n = peer.sendIn(n, std::nullopt, 950);
             n = peer.sync(n); // seen landed
             QList<IndexOp> theirs = {IndexOp::putFile(file("p", std::nullopt, 12))};
             if (!afresh)
                 theirs.append(IndexOp::removeFile("u"));
             peer.pinned = kelpbox::testing::partsPublish(peer.pinned, theirs, knew, clock);
             ASSERT_GT(peer.pinned.revision, knew);
             n = peer.sync(n);
             ASSERT_TRUE(n.index.file("p"));
             n = edits::recorded(n, edits::setFavorite("p", true)(n.index), clock);
             n = peer.sync(n);
             ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
             a = peer.sync(a);
             a = peer.sync(a);
             n = peer.sync(n);
             EXPECT_TRUE(peer.pinned.file("p"));
             EXPECT_TRUE(a.index.file("p"));
             EXPECT_TRUE(peer.pinned.file("p")->fav);
             ASSERT_TRUE(peer.pinned.file("g"));
             EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("mine.bin")) << "its rename was set back";
             EXPECT_EQ(a.index.file("g")->name, QStringLiteral("mine.bin"));
             EXPECT_EQ(n.index.file("g")->name, QStringLiteral("mine.bin"));
             if (afresh) {
                 EXPECT_TRUE(peer.pinned.file("u")) << "its upload was taken as deleted there";
                 EXPECT_TRUE(a.index.file("u"));
                 EXPECT_FALSE(a.index.isRemoved("u"));
                 EXPECT_TRUE(n.index.file("u"));
             } else {
                 EXPECT_FALSE(peer.pinned.file("u")) << "deleted there";
                 EXPECT_FALSE(a.index.file("u"));
                 EXPECT_FALSE(n.index.file("u"));
             }
         }
     }},
    // This device marks g, and another device reads that. The owner deletes
    // the index message; a device that started over begins a drive afresh.
    // Both devices merge it, this one's publish landing over the other's;
    // the other unmarks g. The owner deletes that message too: the other
    // device sends what it holds in a new one. It held this device's mark
    // and undid it: reading it, this device keeps the mark off.
    {"AMergeOverADriveBegunAfreshNamesWhatItHeld",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         a = edits::recorded(a, edits::setFavorite("g", true)(a.index), clock);
         a = peer.landed(a);
         LocalDriveState b = peer.sync(PartsPeer::another(a));
         ASSERT_TRUE(b.index.file("g")->fav);
         LocalDriveState n = state(DriveIndex{});
         n.deviceId = QStringLiteral("dev-new");
         n.indexMessageId.reset();
         n = edits::recorded(n, {IndexOp::putFile(file("n", std::nullopt, 20))}, clock);
         n = peer.sendIn(n, std::nullopt, 950);
         const DriveIndex begun = peer.pinned;
         b = peer.sync(b);
         ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
         a = peer.sendIn(a, FetchedIndex{begun, 950}, 950); // over b's, unread
         b = edits::recorded(b, edits::setFavorite("g", false)(b.index), clock);
         b = peer.sendIn(b, std::nullopt, 960);
         a = peer.sync(a);
         b = peer.sync(b);
         a = peer.sync(a);
         EXPECT_FALSE(peer.pinned.file("g")->fav) << "an undone mark put out again";
         EXPECT_FALSE(a.index.file("g")->fav);
         EXPECT_FALSE(b.index.file("g")->fav);
         EXPECT_TRUE(peer.pinned.file("n"));
     }},
    // The peer, finding nothing pinned, sent its index in a message of its
    // own that nobody read, and the drive went on in this device's message.
    // The owner deletes that one: the peer's older message is pinned again.
    // Its writer never read the drive as it went on, so a file another
    // device made and this device only moved since is no delete of its.
    {"APeersOlderMessagePinnedAgainKeepsAFileThisDeviceOnlyChanged",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         const DriveIndex theirs =
             kelpbox::testing::partsPublish(peer.pinned, {IndexOp::putFile(file("p", std::nullopt, 12))}, 0, clock);
         LocalDriveState b = peer.sync(PartsPeer::another(a));
         b = edits::recorded(b, {IndexOp::putFile(file("u", std::nullopt, 9))}, clock);
         b = peer.landed(b); // revision 11
         a = peer.sync(a);
         ASSERT_TRUE(a.index.file("u"));
         a = edits::recorded(a, {IndexOp::patchFile("u", fields({{"folderId", "x"}}))}, clock);
         a = peer.landed(a); // revision 12
         a = edits::recorded(a, edits::setFavorite("g", true)(a.index), clock);
         a = peer.landed(a); // revision 13
         ASSERT_GT(a.index.revision, theirs.revision);
         peer.pin(theirs, 899);
         a = peer.sync(a);
         ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
         EXPECT_TRUE(peer.pinned.file("p"));
         ASSERT_TRUE(peer.pinned.file("u")) << "taken as deleted by a writer that never read it";
         EXPECT_EQ(peer.pinned.file("u")->folderId, QStringLiteral("x"));
         EXPECT_TRUE(peer.pinned.file("g")->fav);
         b = peer.sync(b);
         a = peer.sync(a);
         EXPECT_TRUE(peer.pinned.file("u"));
         EXPECT_TRUE(a.index.file("u"));
         EXPECT_TRUE(b.index.file("u"));
     }},
    // A drive begun afresh long ago goes on. This device puts a folder in
    // the trash; another device of this system, its edit refused, sends the
    // drive on in a new message. The peer reads it there and deletes the
    // folder for good, with the file's parts; the other device takes that.
    // This device reads the drive in the new message: the same drive, not
    // one begun afresh beside it, so the folder and file stay deleted.
    {"TheDriveSentOnInANewMessageIsNoDriveBegunAfresh",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         a.index.lineage.insert(kBegunAfresh, 1);
         peer.pinned.lineage.insert(kBegunAfresh, 1);
         a = edits::recorded(a, {IndexOp::patchFolder("x", fields({{"trashed", "2024-01-01T00:00:00.000Z"}}))},
                             clock);
         a = peer.landed(a); // revision 11
         LocalDriveState b = peer.sync(PartsPeer::another(a));
         b = edits::recorded(b, edits::setFavorite("g", true)(b.index), clock);
         // Its edit refused, it sends the drive anew: revision 12.
         b = peer.sendIn(b, FetchedIndex{peer.pinned, peer.message}, 901);
         // Its next publish goes under the peer's, built on the one before.
         const DriveIndex read = peer.pinned;
         b = edits::recorded(b, edits::setFavorite("c", true)(b.index), clock);
         b = peer.sync(b);
         ASSERT_EQ(peer.last.action, SyncPlan::Action::publish); // revision 13
         const auto deletion = kelpbox::testing::partsDeleteForever(read, {"x"});
         peer.pinned = kelpbox::testing::partsPublish(read, deletion.ops, 0, clock); // revision 13
         ASSERT_FALSE(peer.pinned.file("f"));
         b = peer.sync(b);
         ASSERT_EQ(peer.last.action, SyncPlan::Action::publish);
         ASSERT_FALSE(peer.pinned.folder("x"));
         for (int i = 0; i < 2; ++i) {
             a = peer.sync(a);
             b = peer.sync(b);
         }
         EXPECT_FALSE(peer.pinned.folder("x")) << "deleted for good, brought back";
         EXPECT_FALSE(peer.pinned.file("f")) << "its parts are gone";
         EXPECT_FALSE(a.index.file("f"));
         EXPECT_TRUE(peer.pinned.file("g")->fav);
     }},
    // The drive goes on in its message without this device: another device
    // of this system takes the peer's bare index there. The owner deletes
    // that message; this device, behind, finds it gone and sends its upload
    // in a new message, at a revision below the bare index's. The other
    // device sends the drive on in a message of its own, pinned over it.
    // The bare index was written in the message that was gone before the
    // upload went out: it never read it, and the upload stays.
    {"ABareIndexInAMessageFoundDeletedNeverReadAPublishSentAfter",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         LocalDriveState b = peer.sync(PartsPeer::another(a));
         b = edits::recorded(b, {IndexOp::patchFile("g", renamed("b.bin"))}, clock);
         b = peer.landed(b); // revision 11
         peer.publish(peer.pinned, {IndexOp::patchFile("c", renamed("p.bin"))}); // revision 12
         b = edits::recorded(b, edits::setFavorite("g", true)(b.index), clock);
         b = peer.landed(b); // revision 13, over the peer's
         ASSERT_EQ(peer.pinned.revision, 13);
         ASSERT_EQ(peer.pinned.lineage.value(kBareBase), 12);

         a = edits::recorded(a, {IndexOp::putFile(file("u", std::nullopt, 9))}, clock);
         a.indexGone(900, a.publishSeq + 1); // its pin gone, the message deleted
         a.indexMessageId.reset();
         SyncPlan plan = planSync(a, std::nullopt, clock);
         ASSERT_EQ(plan.action, SyncPlan::Action::publish);
         ASSERT_LT(plan.published.revision, 12);
         a = plan.next;
         a.indexMessageId = 901;
         for (OwnPublish& p : a.ownPublishes)
             p.answered = true;

         b = edits::recorded(b, {IndexOp::patchFile("f", renamed("f2.bin"))}, clock);
         plan = planSync(b, std::nullopt, clock);
         ASSERT_EQ(plan.action, SyncPlan::Action::publish);
         b = plan.next;
         b.indexMessageId = 902;
         peer.pin(plan.published, 902); // pinned after this device's
         ASSERT_FALSE(peer.pinned.file("u"));

         for (int i = 0; i < 2; ++i) {
             a = peer.sync(a);
             b = peer.sync(b);
         }
         EXPECT_TRUE(peer.pinned.file("u")) << "the upload was taken as the bare index's delete";
         EXPECT_TRUE(a.index.file("u"));
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("f2.bin"));
         EXPECT_EQ(peer.pinned.file("c")->name, QStringLiteral("p.bin"));
     }},
    // The pin vanishes and the peer sends what it held in a message of its
    // own; the drive goes on in another device's new message, where that
    // device renames a file, then in a second one, this device following it
    // both times. That device starts over and never carries its rename
    // again. Both messages deleted, the peer's is pinned again: written
    // before the drive's first move, it never read the rename, however many
    // moves ago this device took it.
    {"APeersMessagePinnedAgainAfterTwoMovesKeepsWhatWasTakenInSince",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         LocalDriveState b = peer.sync(PartsPeer::another(a));
         const DriveIndex older =
             kelpbox::testing::partsPublish(peer.pinned, edits::setFavorite("c", true)(peer.pinned), 0, clock);
         auto sendOn = [&](LocalDriveState& s, const IndexOp& op, std::int64_t at) {
             s = peer.sendIn(edits::recorded(s, {op}, clock), std::nullopt, at);
         };
         sendOn(b, IndexOp::patchFile("f", renamed("b.bin")), 902);
         a = peer.sync(a);
         a = edits::recorded(a, edits::setFavorite("f", true)(a.index), clock);
         a = peer.landed(a); // above the peer's revision
         b = peer.sync(b);
         b = edits::recorded(b, {IndexOp::patchFile("g", renamed("theirs.bin"))}, clock);
         b = peer.landed(b);
         a = peer.sync(a);
         ASSERT_EQ(a.index.file("g")->name, QStringLiteral("theirs.bin"));
         sendOn(b, IndexOp::patchFile("f", renamed("b2.bin")), 903);
         a = peer.sync(a);
         ASSERT_EQ(a.indexMessageId, 903);
         peer.pin(older, 901);
         a = peer.sync(a);
         a = peer.sync(a);
         EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("theirs.bin")) << "set back by an index from before it";
         EXPECT_EQ(peer.pinned.file("f")->name, QStringLiteral("b2.bin"));
         EXPECT_TRUE(peer.pinned.file("c")->fav) << "the peer's own change";
         EXPECT_TRUE(peer.pinned.file("f")->fav);
     }},
    // The pin gone, another device sends its rename in a new message and
    // this device what it held in one pinned after it; the peer renames the
    // file again there. The owner deletes that message: the other device's
    // is pinned again. Its rename, of a revision below the peer's, never
    // read by this side, is not taken over the peer's later one.
    {"AMessageOfAnotherDevicePinnedAgainDoesNotSetBackAPeersLaterChange",
     [](PartsPeer& peer, VirtualClock& clock) {
         LocalDriveState a = peer.start(kShared);
         LocalDriveState b = peer.sync(PartsPeer::another(a));
         b = peer.sendIn(edits::recorded(b, {IndexOp::patchFile("g", renamed("b.bin"))}, clock), std::nullopt, 901);
         const DriveIndex older = peer.pinned;
         a = peer.sendIn(a, std::nullopt, 902);
         peer.publish(peer.pinned, {IndexOp::patchFile("g", renamed("theirs.bin"))});
         a = peer.sync(a);
         ASSERT_EQ(a.index.file("g")->name, QStringLiteral("theirs.bin"));
         a = edits::recorded(a, edits::setFavorite("f", true)(a.index), clock);
         a = peer.landed(a);
         peer.pin(older, 901);
         a = peer.sync(a);
         a = peer.sync(a);
         EXPECT_EQ(peer.pinned.file("g")->name, QStringLiteral("theirs.bin")) << "set back by an index from before it";
         EXPECT_TRUE(peer.pinned.file("f")->fav);
     }},
    // This device deletes a folder in the trash for good; another device of
    // this system, having read that, empties the trash. Its restore of the
    // folder, built on a read from before both, lands over that publish at
    // the same revision, after this device read it and let the file's
    // messages go. The race ends either way, but the file whose messages
    // went is never listed again.
    {"ARestoreThatLandsAfterTheFilesMessagesWentDoesNotListItAgain",
     [](PartsPeer& peer, VirtualClock& clock) {
       for (const bool deleterFirst : {false, true}) {
         SCOPED_TRACE(deleterFirst ? "this device reads the restore first" : "the other device reads it first");
         LocalDriveState a = peer.start(sharedTrash());
         LocalDriveState b = PartsPeer::another(a);
         b = peer.sync(b);
         const DriveIndex read = peer.pinned;
         a = edits::recorded(a, edits::deleteForever({"x"})(a.index), clock);
         a = peer.sync(a); // revision 11
         b = peer.sync(b);
         b = edits::recorded(b, edits::emptyTrash()(b.index), clock);
         b = peer.sync(b); // revision 12
         ASSERT_TRUE(peer.pinned.isRemoved("f"));
         a = peer.sync(a);
         ASSERT_TRUE(a.pendingDeletes.contains(4)) << "the file's message goes once its delete is listed";
         peer.pinned = kelpbox::testing::partsPublish(read, edits::restore("x")(read), 11, clock); // revision 12
         ASSERT_TRUE(peer.pinned.file("f"));
         for (int i = 0; i < 3; ++i) {
             if (!deleterFirst)
                 b = peer.sync(b);
             a = peer.sync(a);
             if (deleterFirst)
                 b = peer.sync(b);
         }
         EXPECT_FALSE(peer.pinned.file("f")) << "listed with its message gone";
         EXPECT_FALSE(a.index.file("f"));
         EXPECT_FALSE(b.index.file("f"));
       }
     }},
};

INSTANTIATE_TEST_SUITE_P(Peers, PartsPeerTest, ::testing::ValuesIn(kPartsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Broken trees from older publishes come out walkable, alike on every device.
TEST(Walkable, DanglingParentsGoToTheTopAndCyclesBreakAtTheSmallestId) {
    VirtualClock clock;
    const DriveIndex broken = drive({folder("b", "c"), folder("c", "b"), folder("d", "gone")}, {file("f", "lost")});
    const DriveIndex fixed = walkable(broken, clock);
    EXPECT_FALSE(fixed.folder("b")->parentId);
    EXPECT_EQ(fixed.folder("c")->parentId, QStringLiteral("b"));
    EXPECT_FALSE(fixed.folder("d")->parentId);
    EXPECT_FALSE(fixed.file("f")->folderId);
    EXPECT_EQ(walkable(fixed, clock), fixed);
}

} // namespace

namespace {

// A file deleted for good keeps its messages until an index shows the
// delete: a look for its upload's strays, wherever the file waits, takes
// only what nothing records.
struct WaitingRemoval {
    const char* name;
    std::function<void(LocalDriveState&, const RemovedFile&)> keep;
};

void PrintTo(const WaitingRemoval& c, std::ostream* out) { *out << c.name; }

class StrayLookTest : public ::testing::TestWithParam<WaitingRemoval> {};

TEST_P(StrayLookTest, LeavesTheMessagesOfAFileWaitingForItsDelete) {
    VirtualClock clock;
    LocalDriveState state;
    state.deviceId = kDevice;
    state.hunts = {StrayHunt{edits::captionTag(QStringLiteral("u1")), 10}};
    GetParam().keep(state, RemovedFile{QStringLiteral("u1"), {11, 12}});
    SyncRun run(state, clock, {});
    const QString caption = edits::captionTag(QStringLiteral("u1")) + QStringLiteral("p=1/2;");
    run.listed(DriveListing{{DriveMessage{11, caption}, DriveMessage{12, caption}, DriveMessage{13, caption}}}, {});
    EXPECT_EQ(run.state().pendingDeletes, QList<std::int64_t>{13});
}

const WaitingRemoval kWaitingRemovals[] = {
    {"NotYetPublished", [](LocalDriveState& s, const RemovedFile& r) { s.pendingRemoved = {r}; }},
    {"PublishedNotYetSeen",
     [](LocalDriveState& s, const RemovedFile& r) {
         s.ownPublishes = {OwnPublish{1, {IndexOp::deleteForever({r.id})}, {r}, true, std::nullopt}};
     }},
    {"LandedNotYetListedDeleted", [](LocalDriveState& s, const RemovedFile& r) { s.awaitingRemoval = {r}; }},
};

INSTANTIATE_TEST_SUITE_P(Removals, StrayLookTest, ::testing::ValuesIn(kWaitingRemovals),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The pin goes while a run holds a read of it: the owner deleted the index
// message just after another device's publish to it landed. What the run
// read is the drive as it stood, and goes out in a message of its own.
struct VanishedPin {
    const char* name;
    // This device's drive, from what it held last: f renamed "mine.bin".
    std::function<LocalDriveState(const DriveIndex& held)> renamed;
};

void PrintTo(const VanishedPin& c, std::ostream* out) { *out << c.name; }

class VanishedPinTest : public ::testing::TestWithParam<VanishedPin> {};

TEST_P(VanishedPinTest, TheIndexItReadGoesOut) {
    VirtualClock clock(kAt + 1h);
    const DriveIndex held = withLineage(drive({}, {file("f"), file("g")}), {{kDevice, 1}, {kOther, 1}});
    DriveIndex read = withLineage(drive({}, {file("f"), changed("g", "dev-b:2", "theirs.bin")}), {{kDevice, 1}, {kOther, 2}});
    read.revision = 11;
    SyncRun run(GetParam().renamed(held), clock, SyncRun::Options{.recheck = true});
    run.fetched(PinnedRead{PinnedMessage::Kind::index, 900, read});
    const PinnedRead nothing{PinnedMessage::Kind::none, 0, {}};
    for (int turn = 0; turn < 10 && run.step() != SyncRun::Step::send && run.step() != SyncRun::Step::edit; ++turn) {
        switch (run.step()) {
        case SyncRun::Step::recheck:
            run.rechecked(nothing);
            break;
        case SyncRun::Step::pin:
            ASSERT_EQ(run.messageId(), 900);
            run.failed({StepFailure::Kind::notFound, QStringLiteral("message to pin not found")});
            break;
        case SyncRun::Step::save:
            run.succeeded();
            break;
        default:
            FAIL() << "unexpected step " << int(run.step());
        }
    }
    ASSERT_EQ(run.step(), SyncRun::Step::send) << "the message it read is gone";
    const DriveIndex& out = run.index();
    EXPECT_EQ(out.file("g")->name, QStringLiteral("theirs.bin"));
    EXPECT_EQ(out.revision, 12);
    EXPECT_EQ(out.lineage.value(kOther), 2);
    EXPECT_EQ(out.file("f")->name, QStringLiteral("mine.bin"));
    EXPECT_EQ(run.state().goneIndexes.value(900), out.lineage.value(kDevice))
        << "noted gone before the publish that goes out elsewhere";
}

IndexOp renameF() {
    return IndexOp::patchFile("f", fields({{"name", "mine.bin"}, {"modified", "2024-01-01T00:00:00.000Z"}}));
}

// An edit of the index message refused as not found: the message is noted
// gone with the publish that goes out in a new one; one the chat only
// would not let this device edit is not.
TEST(SyncRunTest, AnIndexMessageWhoseEditFoundItDeletedIsNotedGone) {
    for (const bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted" : "not editable");
        VirtualClock clock(kAt + 1h);
        DriveIndex held = withLineage(drive({}, {file("f")}), {{kDevice, 1}});
        held.revision = 10;
        LocalDriveState s = state(renameF().apply(held, clock), {renameF()});
        s.publishSeq = 1;
        s.indexMessageId = 900;
        SyncRun run(s, clock, {});
        run.fetched(PinnedRead{PinnedMessage::Kind::index, 900, held});
        for (int turn = 0; turn < 10 && run.step() == SyncRun::Step::save; ++turn)
            run.succeeded();
        ASSERT_EQ(run.step(), SyncRun::Step::edit);
        run.failed(deleted ? StepFailure{StepFailure::Kind::notFound, QStringLiteral("message to edit not found")}
                           : StepFailure{StepFailure::Kind::refused, QStringLiteral("message can't be edited")});
        for (int turn = 0; turn < 10 && run.step() == SyncRun::Step::save; ++turn)
            run.succeeded();
        ASSERT_EQ(run.step(), SyncRun::Step::send);
        if (deleted)
            EXPECT_EQ(run.state().goneIndexes, (QMap<std::int64_t, std::int64_t>{{900, 2}}));
        else
            EXPECT_TRUE(run.state().goneIndexes.isEmpty());
    }
}

const VanishedPin kVanishedPins[] = {
    {"ItsChangeNotYetOut",
     [](const DriveIndex& held) {
         VirtualClock clock(kAt + 1h);
         LocalDriveState s = state(renameF().apply(held, clock), {renameF()});
         s.publishSeq = 1;
         return s;
     }},
    // Its publish of the same revision landed first, and the read went over it.
    {"ItsPublishWentUnderTheRead",
     [](const DriveIndex& held) {
         VirtualClock clock(kAt + 1h);
         DriveIndex mine = renameF().apply(held, clock);
         mine = withLineage(mine, {{kDevice, 2}, {kOther, 1}});
         mine.revision = 11;
         for (StoredFile& f : mine.files)
             if (f.id == QLatin1String("f"))
                 f.changedBy = QStringLiteral("dev-a:2");
         LocalDriveState s = state(mine, {}, {published(2, {renameF()})});
         s.ownPublishes.last().revision = 11;
         return s;
     }},
};

INSTANTIATE_TEST_SUITE_P(Runs, VanishedPinTest, ::testing::ValuesIn(kVanishedPins),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
