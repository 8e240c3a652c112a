// The merge as a pure function: from this device's state and the fetched
// index, what goes out, what is taken and what is deleted.

#include "data/repository/sync_plan.h"
#include "data/repository/sync_run.h"

#include "data/repository/drive_edits.h"
#include "data/repository/drive_import.h"

#include "base/virtual_clock.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kelpbox;
using namespace std::chrono_literals;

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
     state(drive({}, {file("f")}), {IndexOp::patchFile("f", fields({{"name", "renamed.bin"}}))}),
     drive({}, {}),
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
