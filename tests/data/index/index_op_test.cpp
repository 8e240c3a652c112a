/*
 * Checks index operations from two sides: the JSON each one is written as and read from, and the
 * index that results from applying it. The first table builds operations through the constructors
 * and compares them with literal JSON in both directions. The second starts from JSON text,
 * applies it to a fresh copy of one base index under a virtual clock, and looks at the result. Two
 * closing tests cover the list of removed ids and the operations that must fail with TypeError.
 * The tables share the fixtures at the top, so a change to a fixture changes the expected JSON and
 * the expected id lists too.
 */
#include "data/index/index_op.h"

#include "base/errors.h"
#include "base/virtual_clock.h"
#include "data/format_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace kelpbox {
namespace {

using testing::at;
using testing::sampleCrypto;

// A top-level file with one part. In the JSON the part becomes {"m":5,"s":3} and the missing
// folder is written as null, while the unset trash time, flags and thumbnail leave no key at all.
StoredFile fileA() {
    return StoredFile{"a", "a.txt", std::nullopt, 3, at("2024-01-01T00:00:00Z"), {StoredPart{5, 3, {}, false, {}}},
                      {}, false, false, {}, {}};
}

// As with the file, the absent parent is written as null, but the unset trash time and the false
// flag are left out of the JSON.
StoredFolder folderF() { return StoredFolder{"f", "F", std::nullopt, at("2024-01-01T00:00:00Z"), {}, false}; }

// One constructor call and the exact text it must produce. The operation is held as a function, so
// it is built inside the running test and not while the table is being registered.
struct OpForm {
    const char* name;
    std::function<IndexOp()> make;
    const char* json;
};

// Table rows print as their name in test listings.
void PrintTo(const OpForm& row, std::ostream* os) { *os << row.name; }

class IndexOpDocument : public ::testing::TestWithParam<OpForm> {};

// Each constructor's object, key by key, as the operation log stores it.
TEST_P(IndexOpDocument, WritesTheOperationObject) {
    const OpForm& row = GetParam();
    const IndexOp op = row.make();
    // Compared as dumped text, so key order, spacing and the difference between a null and a
    // missing key all count.
    EXPECT_EQ(jsonDump(op.toJson()), QByteArray(row.json));
    // Reads the literal from the row, not the output of toJson, so reading is checked on its own:
    // a mistake made the same way in both directions would still show.
    EXPECT_EQ(IndexOp::fromJson(jsonParse(row.json)), op);
}

// The two setSortRule rows keep two cases apart: an empty folder id is written as "" and sets a
// rule, while nullopt is written as null and removes one. The importedUpTo row uses the largest
// 64-bit value, which a double cannot hold exactly, so a number passed through floating point
// would come out different. Row names become part of the test names and so must be unique within
// the table.
INSTANTIATE_TEST_SUITE_P(
    Table, IndexOpDocument,
    ::testing::Values(
        OpForm{"putFile", [] { return IndexOp::putFile(fileA()); },
               R"({"op":"putFile","file":{"id":"a","name":"a.txt","folderId":null,"size":3,)"
               R"("modified":"2024-01-01T00:00:00.000Z","parts":[{"m":5,"s":3}]}})"},
        OpForm{"putFolder", [] { return IndexOp::putFolder(folderF()); },
               R"({"op":"putFolder","folder":{"id":"f","name":"F","parentId":null,"modified":"2024-01-01T00:00:00.000Z"}})"},
        OpForm{"patchFile",
               [] {
                   // The nulls in a patch are data and must survive into the JSON. The keys are
                   // also expected in the order they were set: trashed before folderId, which is
                   // not alphabetical.
                   Json fields = Json::object();
                   fields["trashed"] = nullptr;
                   fields["folderId"] = "f";
                   return IndexOp::patchFile("a", fields);
               },
               R"({"op":"patchFile","id":"a","fields":{"trashed":null,"folderId":"f"}})"},
        OpForm{"patchFolder",
               [] {
                   Json fields = Json::object();
                   fields["name"] = "G";
                   fields["parentId"] = nullptr;
                   return IndexOp::patchFolder("f", fields);
               },
               R"({"op":"patchFolder","id":"f","fields":{"name":"G","parentId":null}})"},
        OpForm{"removeFile", [] { return IndexOp::removeFile("a"); }, R"({"op":"removeFile","id":"a"})"},
        OpForm{"removeFolder", [] { return IndexOp::removeFolder("f"); }, R"({"op":"removeFolder","id":"f"})"},
        OpForm{"addFileIfAbsent", [] { return IndexOp::addFileIfAbsent(fileA()); },
               R"({"op":"addFileIfAbsent","file":{"id":"a","name":"a.txt","folderId":null,"size":3,)"
               R"("modified":"2024-01-01T00:00:00.000Z","parts":[{"m":5,"s":3}]}})"},
        OpForm{"addFolderIfAbsent", [] { return IndexOp::addFolderIfAbsent(folderF()); },
               R"({"op":"addFolderIfAbsent","folder":{"id":"f","name":"F","parentId":null,"modified":"2024-01-01T00:00:00.000Z"}})"},
        OpForm{"importedUpTo", [] { return IndexOp::importedUpTo(std::numeric_limits<std::int64_t>::max()); },
               R"({"op":"importedUpTo","value":9223372036854775807})"},
        OpForm{"setSortRuleTop", [] { return IndexOp::setSortRule("photos", QString()); },
               R"({"op":"setSortRule","kind":"photos","folder":""})"},
        OpForm{"setSortRuleRemove", [] { return IndexOp::setSortRule("audio", std::nullopt); },
               R"({"op":"setSortRule","kind":"audio","folder":null})"},
        OpForm{"setCrypto", [] { return IndexOp::setCrypto(sampleCrypto()); },
               R"({"op":"setCrypto","crypto":{"kdf":"pbkdf2-sha256","salt":"AAECAwQFBgcICQoLDA0ODw==",)"
               R"("iterations":210000,"check":"ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+Q"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The base of every apply row: folders p (top), q (in p, trashed, favourite),
// r (in q); files a (top), b (in q, trashed, favourite), d twice; one rule.
DriveIndex base() {
    // Built anew on each call, so the checks below can call it again to get untouched values to
    // compare with.
    DriveIndex index;
    index.revision = 7;
    // Years before the time on the test's clock, so an updatedAt that moved cannot be mistaken for
    // one that stayed.
    index.updatedAt = at("2020-01-01T00:00:00Z");
    // The importedUpTo rows are chosen around this 9: 5 and 9 leave the index as it is, a larger
    // value replaces it.
    index.importedUpTo = 9;
    // The order matters: rows expect videos to stay first when its rule is replaced and a new kind
    // to come after audio. The empty folder of audio is a rule in its own right, not a missing
    // one.
    index.sortRules.set("videos", "p");
    index.sortRules.set("audio", "");
    index.folders = {StoredFolder{"p", "P", {}, at("2020-01-01T00:00:00Z"), {}, false},
                     StoredFolder{"q", "Q", QStringLiteral("p"), at("2020-01-01T00:00:00Z"), at("2021-01-01T00:00:00Z"), true},
                     StoredFolder{"r", "R", QStringLiteral("q"), at("2020-01-01T00:00:00Z"), {}, false}};
    StoredFile a = fileA();
    // Has every optional field that a patch could lose by accident, so a row that changes one of
    // them can check that the flag and the thumbnail stay.
    StoredFile b{"b", "b.mp4", QStringLiteral("q"), 10, at("2020-01-01T00:00:00Z"), {StoredPart{6, 10, {}, false, {}}},
                 at("2021-01-01T00:00:00Z"), true, true, StoredPart{7, 1, {}, false, {}}, {}};
    StoredFile d{"d", "d", {}, 0, at("2020-01-01T00:00:00Z"), {}, {}, false, false, {}, {}};
    // The same id twice shows that an operation reaches every copy: putFile and removeFile take
    // both out, patchFile changes both.
    index.files = {a, b, d, d};
    return index;
}

// Joins the ids in list order with repeats kept, so one string such as "a,b,d,d" checks position,
// presence and number of copies together. It takes any list whose entries have an id, here files
// and folders.
QString ids(const auto& list) {
    QStringList out;
    for (const auto& e : list)
        out << e.id;
    return out.join(',');
}

// The operation is given as JSON text, so each row passes through fromJson as well as apply, and
// kinds that no constructor makes can be tried too.
struct ApplyRow {
    const char* name;
    const char* op;
    bool moved; // updatedAt becomes the clock's time
    // May be empty: rows that expect no change need nothing beyond the comparison of the whole
    // index.
    std::function<void(const DriveIndex& result)> check;
};

// Table rows print as their name in test listings.
void PrintTo(const ApplyRow& row, std::ostream* os) { *os << row.name; }

class IndexOpApply : public ::testing::TestWithParam<ApplyRow> {};

TEST_P(IndexOpApply, GivesTheIndexAfterTheOperation) {
    const ApplyRow& row = GetParam();
    // The time carries a single microsecond, so rounding it to milliseconds on the way into
    // updatedAt would break the comparison. The clock is read again after apply, which works
    // because it stands still in between.
    VirtualClock clock(at("2024-06-01T12:00:00.000001Z"));
    const DriveIndex before = base();
    const DriveIndex after = IndexOp::fromJson(jsonParse(row.op)).apply(before, clock);
    EXPECT_EQ(after.revision, before.revision) << "operations never change the revision";
    if (row.moved) {
        EXPECT_EQ(after.updatedAt, clock.now());
    } else {
        EXPECT_EQ(after, before) << "an unchanged index keeps even its updatedAt";
    }
    // Calling an empty std::function would throw, and the rows with nullptr have one.
    if (row.check)
        row.check(after);
}

// The rows fix where entries end up and when the time moves. A put takes out the old copies and
// appends; a patch edits in place. Patches and removals move updatedAt even when no entry has the
// id. Adding what is present, an importedUpTo that is not higher, and an unknown or missing kind
// leave the index equal to the one before.
INSTANTIATE_TEST_SUITE_P(
    Table, IndexOpApply,
    ::testing::Values(
        ApplyRow{"putFileReplacesAndMovesToEnd",
                 R"({"op":"putFile","file":{"id":"a","name":"new.txt","size":1,"modified":"2024-01-01T00:00:00Z","parts":[]}})",
                 true,
                 [](const DriveIndex& r) {
                     // From a,b,d,d the old a is taken out of first place and the new one goes
                     // last.
                     EXPECT_EQ(ids(r.files), "b,d,d,a");
                     EXPECT_EQ(r.files.last().name, "new.txt");
                 }},
        ApplyRow{"putFileAppendsNew",
                 R"({"op":"putFile","file":{"id":"n","name":"n","size":1,"modified":"2024-01-01T00:00:00Z","parts":[]}})",
                 true, [](const DriveIndex& r) { EXPECT_EQ(ids(r.files), "a,b,d,d,n"); }},
        ApplyRow{"putFileRemovesEveryCopy",
                 R"({"op":"putFile","file":{"id":"d","name":"d2","size":1,"modified":"2024-01-01T00:00:00Z","parts":[]}})",
                 true, [](const DriveIndex& r) { EXPECT_EQ(ids(r.files), "a,b,d"); }},
        ApplyRow{"putFolderReplaces",
                 R"({"op":"putFolder","folder":{"id":"p","name":"P2","modified":"2024-01-01T00:00:00Z"}})", true,
                 [](const DriveIndex& r) {
                     EXPECT_EQ(ids(r.folders), "q,r,p");
                     EXPECT_EQ(r.folders.last().name, "P2");
                 }},
        ApplyRow{"patchFileUntrashKeepsPosition", R"({"op":"patchFile","id":"b","fields":{"trashed":null}})", true,
                 [](const DriveIndex& r) {
                     // Clearing the trash time must not reorder the list or disturb the other
                     // fields, unlike putting the file again.
                     EXPECT_EQ(ids(r.files), "a,b,d,d");
                     EXPECT_FALSE(r.files[1].trashed);
                     EXPECT_TRUE(r.files[1].fav);
                     EXPECT_EQ(r.files[1].thumb, base().files[1].thumb);
                 }},
        ApplyRow{"patchFileFolderNullIsTopLevel", R"({"op":"patchFile","id":"b","fields":{"folderId":null}})", true,
                 [](const DriveIndex& r) {
                     EXPECT_EQ(r.files[1].folderId, std::nullopt);
                     // A null folderId means top level and stays in the written file as a key, in
                     // contrast to a null fav, whose key disappears.
                     EXPECT_TRUE(r.files[1].toJson().contains("folderId"));
                 }},
        ApplyRow{"patchFileFavNullClears", R"({"op":"patchFile","id":"b","fields":{"fav":null}})", true,
                 [](const DriveIndex& r) {
                     EXPECT_FALSE(r.files[1].fav);
                     EXPECT_FALSE(r.files[1].toJson().contains("fav"));
                 }},
        ApplyRow{"patchFileSetsInOrder",
                 R"({"op":"patchFile","id":"a","fields":{"name":"y","trashed":"2024-02-02T00:00:00Z","enc":true}})",
                 true,
                 [](const DriveIndex& r) {
                     EXPECT_EQ(r.files[0].name, "y");
                     EXPECT_EQ(r.files[0].trashed, at("2024-02-02T00:00:00Z"));
                     EXPECT_TRUE(r.files[0].enc);
                 }},
        ApplyRow{"patchFilePatchesEveryCopy", R"({"op":"patchFile","id":"d","fields":{"name":"dd"}})", true,
                 [](const DriveIndex& r) {
                     EXPECT_EQ(r.files[2].name, "dd");
                     EXPECT_EQ(r.files[3].name, "dd");
                 }},
        ApplyRow{"patchFolderMissingIdStillMovesUpdatedAt", R"({"op":"patchFolder","id":"zz","fields":{"name":"Z"}})",
                 true,
                 [](const DriveIndex& r) {
                     // No folder has the id zz, so both lists stay equal to the base, yet the row
                     // still expects updatedAt to move.
                     EXPECT_EQ(r.folders, base().folders);
                     EXPECT_EQ(r.files, base().files);
                 }},
        ApplyRow{"patchFolderParentNull", R"({"op":"patchFolder","id":"r","fields":{"parentId":null}})", true,
                 [](const DriveIndex& r) { EXPECT_EQ(r.folders[2].parentId, std::nullopt); }},
        ApplyRow{"removeFileRemovesEveryCopy", R"({"op":"removeFile","id":"d"})", true,
                 [](const DriveIndex& r) { EXPECT_EQ(ids(r.files), "a,b"); }},
        ApplyRow{"removeFileMissingIdMovesUpdatedAt", R"({"op":"removeFile","id":"zz"})", true,
                 [](const DriveIndex& r) { EXPECT_EQ(r.files, base().files); }},
        ApplyRow{"removeFolderLeavesItsContents", R"({"op":"removeFolder","id":"q"})", true,
                 [](const DriveIndex& r) {
                     // Removal does not cascade: r still names q as its parent and b still names q
                     // as its folder, although q is gone. Code that walks up the parents has to
                     // cope with an id that leads nowhere.
                     EXPECT_EQ(ids(r.folders), "p,r");
                     EXPECT_EQ(r.folders[1].parentId, QStringLiteral("q"));
                     EXPECT_EQ(r.files[1].folderId, QStringLiteral("q"));
                 }},
        ApplyRow{"addFileIfAbsentPresentIsUnchanged",
                 R"({"op":"addFileIfAbsent","file":{"id":"a","name":"other","size":1,"modified":"2024-01-01T00:00:00Z","parts":[]}})",
                 false, nullptr},
        ApplyRow{"addFileIfAbsentAppends",
                 R"({"op":"addFileIfAbsent","file":{"id":"tg-9","name":"m.jpg","size":1,"modified":"2024-01-01T00:00:00Z","parts":[]}})",
                 true, [](const DriveIndex& r) { EXPECT_EQ(ids(r.files), "a,b,d,d,tg-9"); }},
        ApplyRow{"addFolderIfAbsentPresentIsUnchanged",
                 R"({"op":"addFolderIfAbsent","folder":{"id":"q","name":"other","modified":"2024-01-01T00:00:00Z"}})",
                 false, nullptr},
        ApplyRow{"addFolderIfAbsentAppends",
                 R"({"op":"addFolderIfAbsent","folder":{"id":"from-telegram","name":"From Telegram","modified":"2024-01-01T00:00:00Z"}})",
                 true, [](const DriveIndex& r) { EXPECT_EQ(ids(r.folders), "p,q,r,from-telegram"); }},
        ApplyRow{"importedUpToLowerIsUnchanged", R"({"op":"importedUpTo","value":5})", false, nullptr},
        ApplyRow{"importedUpToEqualIsUnchanged", R"({"op":"importedUpTo","value":9})", false, nullptr},
        ApplyRow{"importedUpToHigher", R"({"op":"importedUpTo","value":9223372036854775807})", true,
                 [](const DriveIndex& r) { EXPECT_EQ(r.importedUpTo, std::numeric_limits<std::int64_t>::max()); }},
        ApplyRow{"setSortRuleAddsAtTheEnd", R"({"op":"setSortRule","kind":"photos","folder":""})", true,
                 [](const DriveIndex& r) {
                     // Compared as text so that the place of the new rule is checked along with
                     // its value.
                     EXPECT_EQ(jsonDump(r.toJson()["sortRules"]), R"({"videos":"p","audio":"","photos":""})");
                 }},
        ApplyRow{"setSortRuleReplacesInPlace", R"({"op":"setSortRule","kind":"videos","folder":"r"})", true,
                 [](const DriveIndex& r) {
                     // Replacing a rule keeps its place, so videos stays ahead of audio, where a
                     // replaced file or folder would move to the end.
                     EXPECT_EQ(jsonDump(r.toJson()["sortRules"]), R"({"videos":"r","audio":""})");
                 }},
        ApplyRow{"setSortRuleNullRemoves", R"({"op":"setSortRule","kind":"videos","folder":null})", true,
                 [](const DriveIndex& r) { EXPECT_EQ(jsonDump(r.toJson()["sortRules"]), R"({"audio":""})"); }},
        ApplyRow{"setCrypto",
                 R"({"op":"setCrypto","crypto":{"kdf":"pbkdf2-sha256","salt":"AAECAwQFBgcICQoLDA0ODw==","iterations":210000,)"
                 R"("check":"ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+Q"}})",
                 true, [](const DriveIndex& r) { EXPECT_EQ(r.crypto, sampleCrypto()); }},
        ApplyRow{"unknownKindIsUnchanged", R"({"op":"renameEverything","id":"a"})", false, nullptr},
        ApplyRow{"noKindIsUnchanged", R"({"id":"a"})", false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The import's folder made again after its delete for good is no longer
// listed deleted; one added by a device that never saw the delete leaves
// the list as it is.
TEST(IndexOpApplyRemoved, TheImportsFolderMadeAgainIsNoLongerDeleted) {
    VirtualClock clock(at("2024-06-01T12:00:00Z"));
    DriveIndex before = base();
    // The second id shows that just the folder's own id is taken off the list, not the whole list
    // cleared.
    before.removed = {QStringLiteral("from-telegram"), QStringLiteral("x")};
    const StoredFolder inbox{QStringLiteral("from-telegram"), QStringLiteral("From Telegram"), std::nullopt,
                             at("2024-01-01T00:00:00Z"), std::nullopt, false};
    // The true argument is what takes the id off the removed list. The same call without it,
    // below, adds the folder and leaves both ids listed.
    const DriveIndex again = IndexOp::addFolderIfAbsent(inbox, true).apply(before, clock);
    EXPECT_TRUE(again.folder(inbox.id));
    EXPECT_EQ(again.removed, QList<QString>{QStringLiteral("x")});
    EXPECT_EQ(IndexOp::addFolderIfAbsent(inbox).apply(before, clock).removed, before.removed);
}

// Except for the last case, reading and applying share one expression, so these checks hold
// whichever of the two steps throws.
TEST(IndexOpApplyFailures, AMalformedOperationFailsLikeAMalformedIndex) {
    const DriveIndex index = base();
    EXPECT_THROW(IndexOp::fromJson(jsonParse(R"({"op":"removeFile"})")).apply(index), TypeError);
    // 10.0 is above the base's 9 and would count as a raise if it were accepted; it fails because
    // it is written as a floating-point number, even though its value is whole.
    EXPECT_THROW(IndexOp::fromJson(jsonParse(R"({"op":"importedUpTo","value":10.0})")).apply(index), TypeError);
    // A patch that removes a required key leaves an entry that cannot be read.
    EXPECT_THROW(IndexOp::fromJson(jsonParse(R"({"op":"patchFile","id":"a","fields":{"size":null}})")).apply(index),
                 TypeError);
    // An array fails in fromJson itself, before any apply. An object without "op" is different: it
    // reads well and changes nothing, as the noKindIsUnchanged row shows.
    EXPECT_THROW(IndexOp::fromJson(jsonParse(R"(["op"])")), TypeError);
}

} // namespace
} // namespace kelpbox
