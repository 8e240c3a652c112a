/*
 * Checks that a drive's local state survives the trip to JSON text and back, and that the store
 * writes that text to one file per chat. The document tests build a state in memory, compare its
 * dump with fixture text or expected fragments, and parse it again, so key order, omitted defaults
 * and older key forms are pinned down. The store tests share a fixture with a fresh directory and
 * go through save, load and remove, with a hook that runs between writing the temporary file and
 * replacing the real one. A table of damaged files separates those that load as no state from
 * those that throw.
 */
#include "data/index/index_store.h"

#include "base/errors.h"
#include "data/format_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

namespace kelpbox {
namespace {

using testing::at;
using testing::fixture;
using testing::readFile;
using testing::writeFile;

// The values of fixtures/local_state.json.
LocalDriveState sampleState() {
    // These values and the fixture text describe the same state, so a change to one needs the same
    // change in the other. Several tests also index into the first upload or the first skipped
    // import, so their order matters too.
    LocalDriveState state;
    state.index.revision = 4;
    state.index.updatedAt = at("2024-03-05T07:08:09.000Z");
    state.index.folders = {StoredFolder{"f1", "Docs", std::nullopt, at("2024-03-01T10:00:00.000Z"), {}, false}};
    state.pendingOps = {IndexOp::removeFile("a"), IndexOp::setSortRule("photos", std::nullopt)};
    // The largest 64-bit value cannot be held exactly by a double, so it comes back equal only if
    // message ids stay integers through the dump and the parse.
    state.pendingDeletes = {12, std::numeric_limits<std::int64_t>::max()};
    // The two uploads cover opposite optional fields: u1 has a part but no folder, thumbnail or
    // source path, while u2 has those three and no parts. The start time of u2 ends in one
    // microsecond, which would be lost if times were written to the millisecond.
    state.pendingUploads = {
        PendingUpload{"u1", "movie.mp4", 600'000'000, std::nullopt, 268'435'456, false,
                      {StoredPart{100, 268'435'456, {}, false, {}}}, std::nullopt, at("2024-03-05T07:08:09.000Z"),
                      std::nullopt},
        PendingUpload{"u2", "a.bin", 5, QStringLiteral("f1"), 19'922'944, true, {}, StoredPart{101, 300, {}, false, {}},
                      at("2024-03-05T07:08:09.000001Z"), QStringLiteral("C:/Users/me/a.bin")},
    };
    // The size is 2^31, one more than a signed 32-bit integer holds. The time is given in epoch
    // milliseconds, here 2024-03-05T07:08:09.123Z, and is written as a number rather than as date
    // text.
    state.skippedImports = {SkippedImport{"-100123:55", "big.mkv", 2'147'483'648, fromEpochMillis(1'709'622'489'123)}};
    return state;
}

class IndexStoreTest : public ::testing::Test {
protected:
    // Declared before the store because the store's callback reads it: members are built in this
    // order and destroyed in reverse, so the directory outlives the store.
    QTemporaryDir dir;
    IndexStore store{-100123, [this] { return dir.path(); }};

    QStringList folderEntries() const {
        // Hidden entries are listed too, so a leftover temporary file shows up even if its name
        // begins with a dot.
        return QDir(dir.path() + "/kelpbox").entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

TEST(LocalDriveStateDocument, WritesEveryKeyInOrder) {
    // Compares the dumped text itself, so a changed key order or number format fails here even
    // when the parsed values would still be equal.
    EXPECT_EQ(jsonDump(sampleState().toJson()), fixture("local_state.json"));
    EXPECT_EQ(LocalDriveState::fromJson(jsonParse(fixture("local_state.json"))), sampleState());
}

// What a device needs to tell which of its publishes landed and to publish
// again those another device's publish landed over, what it sent without
// learning where it went, and what an upload's file was when it was read.
TEST(LocalDriveStateDocument, PublishesLineageAndHuntsReadBackAndAreLeftOutWhenEmpty) {
    LocalDriveState state = sampleState();
    // From here each optional part of the state gets a value, because the read-back comparison
    // further down can notice a lost field only if it differs from its default.
    state.index.lineage = {{QStringLiteral("dev1"), 4}, {QStringLiteral("dev2"), 9}};
    state.index.removed = {QStringLiteral("gone")};
    state.deviceId = QStringLiteral("dev1");
    state.publishSeq = 4;
    // The first publish fills its fields and the second leaves them empty, so one document shows
    // both forms. Publish 4 is written as its seq, an empty ops list and the retired ids set
    // below, with no removed, answered or landed key.
    state.ownPublishes = {OwnPublish{3,
                                     {IndexOp::deleteForever({QStringLiteral("a")}, QList<QString>{"b"},
                                                             {{"b", "dev1:2"}})},
                                     {RemovedFile{"a", {7, 8}}},
                                     true, DateTime{std::chrono::seconds{1'700'000'000}}},
                          OwnPublish{4, {}, {}, false, std::nullopt}};
    state.ownPublishes[1].retired = {800};
    // Folding stores each changed field with the number of the publish given beside it. The null
    // for fav is kept as a value, [2,null], which differs from a field that was not changed and so
    // has no entry.
    state.ownChanges.fold(IndexOp::patchFile(QStringLiteral("f"), Json{{"name", "a.bin"}, {"fav", nullptr}}), 2);
    state.ownChanges.fold(IndexOp::setSortRule(QStringLiteral("photos"), std::nullopt), 3);
    state.pendingRemoved = {RemovedFile{"b", {9}}};
    // The three hunts show that until, revision and publish are written just where they are set:
    // the first has a tag and after alone, the second adds until, and the third adds revision and
    // publish.
    state.hunts = {StrayHunt{QStringLiteral("kx1;id=u1;"), 100},
                   StrayHunt{QStringLiteral("kx1;id=u2;"), 130, DateTime{std::chrono::seconds{1'700'000'000}}},
                   StrayHunt{QStringLiteral("Kelpbox index"), 140, std::nullopt, 12, 5}};
    state.pendingUploads[0].sentAfter = 99;
    state.pendingUploads[0].lookedUpTo = 120;
    state.pendingUploads[0].sourceModified = 1'709'622'489'123;
    state.pendingUploads[0].partHashes = {QByteArray(8, '\xab')};
    state.unpinnedIndexes = {140};
    state.oldChatMessages = {3, 4};
    state.leftIndex(120, {{QStringLiteral("dev2"), 5}});
    state.leftIndex(130, {{QStringLiteral("dev2"), 7}});
    // Records 20 messages, 100 to 119, with second values 10 to 29. Just the 16 latest are kept,
    // so 100 to 103 drop out and the written list starts at [104,14].
    for (std::int64_t message = 100; message < 120; ++message)
        state.indexGone(message, message - 90);
    state.indexGone(119, 40); // found gone again: its first record stands
    const QByteArray document = state.toDocument();
    // The direct text writer must give the same bytes as dumping the JSON value, so that the two
    // ways of writing a state cannot drift apart.
    EXPECT_EQ(document, jsonDump(state.toJson()));
    EXPECT_TRUE(document.contains(R"("lineage":{"dev1":4,"dev2":9},"removed":["gone"])"));
    EXPECT_TRUE(document.contains(R"("device":"dev1","publishSeq":4,"publishes":[{"seq":3,"ops":[{"op":"deleteForever","ids":["a"],)"
                                  R"("seen":["b"],"by":{"b":"dev1:2"}}],)"
                                  R"("removed":[{"id":"a","messages":[7,8]}],"answered":true,"landed":"2023-11-14T22:13:20.000Z"},)"));
    EXPECT_TRUE(document.contains(R"({"seq":4,"ops":[],"retired":[800]}],)"
                                  R"("changes":{"files":{"f":{"fav":[2,null],"name":[2,"a.bin"]}},"rules":{"photos":[3,null]}},)"));
    EXPECT_TRUE(document.contains(R"("hunts":[{"tag":"kx1;id=u1;","after":100},)"
                                  R"({"tag":"kx1;id=u2;","after":130,"until":"2023-11-14T22:13:20.000Z"},)"
                                  R"({"tag":"Kelpbox index","after":140,"revision":12,"publish":5}])"));
    // Part hashes are raw bytes in memory and hex text in the document, so these 8 bytes become 16
    // characters.
    EXPECT_TRUE(document.contains(R"("sentAfter":99,"lookedUpTo":120,"sourceModified":1709622489123,"partHashes":[")" +
                                  QByteArray(8, '\xab').toHex() + R"("]})"));
    EXPECT_TRUE(document.contains(R"("unpinned":[140],"oldChat":[3,4],)"
                                  R"("left":[{"message":120,"lineage":{"dev2":5}},{"message":130,"lineage":{"dev2":7}}],)"
                                  R"("gone":[[104,14],[105,15],)"));
    EXPECT_EQ(state.goneIndexes.size(), 16) << "the latest few";
    // Message 119 was recorded with 119 - 90 = 29, and the later call with 40 did not replace it.
    EXPECT_EQ(state.goneIndexes.value(119), 29);
    EXPECT_EQ(LocalDriveState::fromJson(jsonParse(document)), state);

    // This searches the whole text for the bare word, not for a key. A sample value that happened
    // to contain one of these words would fail the test as well.
    for (const char* key : {"lineage", "removed", "device", "publishes", "changes", "retired", "hunts", "sentAfter",
                            "lookedUpTo", "removedFiles", "sourceModified", "partHashes", "until", "unpinned", "oldChat", "left",
                            "gone"})
        EXPECT_FALSE(sampleState().toDocument().contains(key)) << key;
}

// A state written when only the last message left was kept reads it as the one.
TEST(LocalDriveStateDocument, TheLastMessageLeftOfAnOlderStateReads) {
    // The current form of left is an array of records, whereas here it is one object. Reading has
    // to accept both and give a list of one for the object.
    Json json = sampleState().toJson();
    json["left"] = Json{{"message", 130}, {"lineage", {{"dev2", 7}}}};
    const LocalDriveState state = LocalDriveState::fromJson(json);
    EXPECT_EQ(state.leftMessages, (QList<LocalDriveState::LeftMessage>{{130, {{QStringLiteral("dev2"), 7}}}}));
}

// An item the import gave up is kept with why, and the count of scans that
// failed on an item survives a restart; a file written before either read
// as having none.
TEST(LocalDriveStateDocument, GivenUpItemsAndTheFailedScanCountReadBack) {
    LocalDriveState state = sampleState();
    state.skippedImports.append(SkippedImport{"5000000001:7", "m0.bin", 12, fromEpochMillis(1'709'622'489'000),
                                              QStringLiteral("Bad Request: message can't be copied")});
    // The two numbers go out under the names update and scans, as the expected text below shows.
    state.failingImport = FailingImport{77, 2};
    const QByteArray document = state.toDocument();
    EXPECT_TRUE(document.contains(R"("size":12,"at":1709622489000,"reason":"Bad Request: message can't be copied"})"));
    EXPECT_TRUE(document.contains(R"("failingImport":{"update":77,"scans":2})"));
    EXPECT_EQ(LocalDriveState::fromJson(jsonParse(document)), state);

    // The fixture holds neither key, so it stands in for the older file: an absent key must read
    // as no value and must not raise an error.
    const LocalDriveState older = LocalDriveState::fromJson(jsonParse(fixture("local_state.json")));
    EXPECT_FALSE(older.failingImport);
    EXPECT_FALSE(older.skippedImports.value(0).reason);
    for (const char* key : {"reason", "failingImport"})
        EXPECT_FALSE(sampleState().toDocument().contains(key)) << key;
}

// A basic group that became a supergroup: the new chat numbers its messages
// from the start again, so what the state named by id is the old chat's.
TEST(LocalDriveStateDocument, AStateMovedToAnotherChatKeepsItsFilesAndForgetsTheOldChatsIds) {
    // Every list that names messages gets its own number here, so that an id missing from the
    // moved state, or wrongly kept in it, can be traced to the field it came from.
    LocalDriveState state = sampleState();
    state.indexMessageId = 40;
    state.pendingDeletes = {12};
    state.hunts = {StrayHunt{QStringLiteral("kx1;id=u1;"), 100}};
    state.pendingUploads[0].sentAfter = 99;
    state.ownPublishes = {OwnPublish{1, {}, {}, true, std::nullopt}};
    state.ownPublishes[0].retired = {30};
    state.oldChatMessages = {2};
    state.unpinnedIndexes = {41};
    state.leftIndex(39, {{QStringLiteral("dev2"), 7}});
    state.indexGone(38, 1);
    const LocalDriveState moved = state.movedToAnotherChat();

    EXPECT_EQ(moved.index, state.index) << "the files stay; their parts are read by file id";
    EXPECT_EQ(moved.pendingUploads[0].parts, state.pendingUploads[0].parts);
    // The message id is cleared because number 40 in the new chat would be some other message.
    EXPECT_FALSE(moved.indexMessageId) << "an index is sent and pinned in the new chat";
    EXPECT_TRUE(moved.pendingDeletes.isEmpty());
    EXPECT_TRUE(moved.hunts.isEmpty());
    EXPECT_TRUE(moved.unpinnedIndexes.isEmpty());
    EXPECT_TRUE(moved.leftMessages.isEmpty());
    EXPECT_TRUE(moved.goneIndexes.isEmpty());
    EXPECT_FALSE(moved.pendingUploads[0].sentAfter);
    // The expected set is taken from the state before the move. Adding 2, an earlier old-chat id,
    // and 30, a retired one, makes sure both are demanded whether or not accountedMessages reports
    // them.
    QSet<std::int64_t> expected = state.accountedMessages();
    expected.unite({2, 30});
    EXPECT_TRUE(expected.contains(41));
    // Comparing as sets ignores order and repeats, so the order of the list is checked separately
    // below.
    EXPECT_EQ(QSet<std::int64_t>(moved.oldChatMessages.begin(), moved.oldChatMessages.end()), expected)
        << "none of them is deleted in the new chat";
    EXPECT_TRUE(std::is_sorted(moved.oldChatMessages.begin(), moved.oldChatMessages.end()));
}

// A state of the version whose bot road read the chat by forwarding reads:
// the keys of those reads go, and so does an import scan's record.
TEST(LocalDriveStateDocument, TheKeysOfReadsByForwardingReadAsNone) {
    const LocalDriveState state = sampleState();
    Json json = state.toJson();
    // The unknown top-level keys must be passed over. Of the two hunts, the one with a tag
    // survives without its imports, and the one that holds just readAbove is dropped.
    json["spares"] = Json::array({Json{{"id", "42:7"}, {"messages", Json::array({11})}}});
    json["lookBelow"] = 120;
    json["hunts"] = Json::array({Json{{"tag", "kx1;id=u1;"}, {"after", 100}, {"imports", Json::array({Json{{"origin", "42:8"}, {"src", "u:p1"}}})},
                                      {"readAbove", 90}}});
    LocalDriveState expected = state;
    expected.hunts = {StrayHunt{QStringLiteral("kx1;id=u1;"), 100}};
    EXPECT_EQ(LocalDriveState::fromJson(json), expected);
}

// A state or index of the form that named publishes by random ids reads, keeping none of them.
TEST(LocalDriveStateDocument, TheEarlierLineageFormReadsAsNone) {
    LocalDriveState state = sampleState();
    Json json = state.toJson();
    // Today's lineage is an object from device to number, so an array reads as empty. The publish
    // below has an id but no seq and is dropped, which leaves the state equal to the untouched
    // sample.
    json["index"]["lineage"] = Json::array({"p1", "p2"});
    json["publishes"] = Json::array({Json{{"id", "p1"}, {"revision", 3}, {"ops", Json::array()}}});
    EXPECT_EQ(LocalDriveState::fromJson(json), state);
}

// Numbers that are never written (only a value above 0 is) read as what
// is written, so that a save does not change them.
TEST(LocalDriveStateDocument, NumbersNeverWrittenReadAsTheWrittenDefault) {
    // The index text is spliced inside the index object and ends with a comma, while the after
    // text follows the object and begins with one. A row that breaks this yields text that is not
    // JSON.
    const struct {
        const char* name;
        const char* index;
        const char* after;
    } rows[] = {
        {"negative importedUpTo", R"("importedUpTo":-5,)", ""},
        {"negative publishSeq", "", R"(,"publishSeq":-3)"},
        {"zero publishSeq", "", R"(,"publishSeq":0)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QByteArray text = QByteArray(R"({"index":{"app":"kelpbox","updatedAt":"2024-01-01T00:00:00Z",)") +
                                r.index + R"("folders":[],"files":[]})" + r.after + "}";
        const LocalDriveState read = LocalDriveState::fromJson(jsonParse(text));
        EXPECT_EQ(read.index.importedUpTo, 0);
        EXPECT_EQ(read.publishSeq, 0);
        // Writes the state out and reads it again. If -3 were kept in memory but not written, this
        // second read would give 0 and the two states would differ.
        EXPECT_EQ(LocalDriveState::fromJson(jsonParse(read.toDocument())), read);
    }
}

TEST(LocalDriveStateDocument, DirtyIsReadAsForcePushAndNeverWritten) {
    // The older key dirty is accepted on reading, and the rewritten fixture shows the text that
    // must result when the same state is saved again.
    const LocalDriveState state = LocalDriveState::fromJson(jsonParse(fixture("local_state_dirty.json")));
    EXPECT_TRUE(state.forcePush);
    EXPECT_TRUE(state.hasPendingChanges());
    EXPECT_EQ(jsonDump(state.toJson()), fixture("local_state_dirty_rewritten.json"));
    // When both keys are present they disagree on purpose, so the result shows which one decides.
    const LocalDriveState both = LocalDriveState::fromJson(
        jsonParse(R"({"index":)" + jsonDump(state.index.toJson()) + R"(,"forcePush":false,"dirty":true})"));
    EXPECT_FALSE(both.forcePush) << "forcePush wins over the older name";
}

TEST(LocalDriveStateDocument, RecordHelpers) {
    LocalDriveState state;
    EXPECT_FALSE(state.hasPendingChanges());
    // Fields not named in the argument keep their old value. The message id set here therefore
    // survives the later copies, and on its own it does not count as a pending change.
    state = state.copyWith({.pendingOps = QList<IndexOp>{IndexOp::removeFile("a")}, .indexMessageId = 77});
    EXPECT_TRUE(state.hasPendingChanges());
    // An empty list is a value and replaces the old operations, unlike an omitted field, which
    // would leave them in place.
    state = state.copyWith({.pendingOps = QList<IndexOp>{}});
    EXPECT_FALSE(state.hasPendingChanges());
    EXPECT_EQ(state.copyWith({}).indexMessageId, 77) << "copyWith cannot clear the message id";

    const PendingUpload upload = sampleState().pendingUploads[0];
    EXPECT_EQ(upload.uploadedBytes(), 268'435'456);
    // The byte count is summed from the parts and not stored, so the added part of 5 bytes moves
    // it from 268'435'456 to 268'435'461.
    const PendingUpload more = upload.copyWith(QList<StoredPart>{upload.parts[0], StoredPart{101, 5, {}, false, {}}});
    EXPECT_EQ(more.uploadedBytes(), 268'435'461);
    EXPECT_EQ(more.thumb, std::nullopt);
    // The first argument replaces the parts and the second sets the thumbnail. Passing nullopt for
    // the parts keeps the ones already there.
    EXPECT_EQ(more.copyWith(std::nullopt, StoredPart{9, 1, {}, false, {}}).parts, more.parts);
}

TEST_F(IndexStoreTest, SavesTheExactDocumentAtTheChatPathAndLeavesNoTemporaryFile) {
    // The chat id, sign included, is part of the file name, which keeps the states of different
    // chats apart in one folder.
    EXPECT_EQ(store.path(), dir.path() + "/kelpbox/index_-100123.json");
    store.save(sampleState());
    EXPECT_EQ(readFile(store.path()), fixture("local_state.json"));
    EXPECT_EQ(folderEntries(), QStringList{"index_-100123.json"});
    EXPECT_EQ(store.load(), sampleState());
}

TEST_F(IndexStoreTest, SaveReplacesTheOldFileAndLoadOfNothingIsNone) {
    EXPECT_EQ(store.load(), std::nullopt);
    // Saves twice so that the second save has to replace an existing file, which is a different
    // case from creating the first one.
    store.save(LocalDriveState{});
    store.save(sampleState());
    EXPECT_EQ(store.load(), sampleState());
    store.remove();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_NO_THROW(store.remove()) << "deleting a missing file does nothing";
}

TEST_F(IndexStoreTest, AnInterruptedSaveLeavesThePreviousStateReadable) {
    const LocalDriveState previous = sampleState();
    store.save(previous);

    LocalDriveState next = previous;
    next.pendingOps.append(IndexOp::removeFolder("f1"));
    // The hook runs once the temporary file is complete but before it takes the place of the state
    // file. Throwing there stops the save at the point where both files exist.
    store.setBeforeReplaceHook([] { throw std::runtime_error("power lost"); });
    EXPECT_THROW(store.save(next), std::runtime_error);

    // The new text sits complete in a temporary file; the state file is untouched.
    const QStringList left = folderEntries().filter(QStringLiteral(".tmp"));
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(readFile(dir.path() + "/kelpbox/" + left[0]), jsonDump(next.toJson()));
    EXPECT_EQ(readFile(store.path()), fixture("local_state.json"));
    EXPECT_EQ(store.load(), previous);

    // The next save completes and clears the leftover away.
    store.setBeforeReplaceHook({});
    store.save(next);
    EXPECT_EQ(store.load(), next);
    EXPECT_EQ(folderEntries(), QStringList{"index_-100123.json"});
}

// A save that a closed drive gave up on never touches the temporary file of
// a newer save of the same chat.
TEST_F(IndexStoreTest, TwoSavesNeverShareATemporaryFile) {
    // The copy is made before the hook is set, so the save inside the hook does not start the hook
    // again.
    IndexStore abandoned = store;
    // Runs a second save of the same chat while the first one's temporary file is waiting to be
    // moved. Its callback returns false, so it gives up. With a shared temporary name it would
    // overwrite or delete the file that the first save is about to move.
    store.setBeforeReplaceHook([&] { abandoned.saveEncoded(jsonDump(sampleState().toJson()), [] { return false; }); });
    LocalDriveState newer = sampleState();
    newer.indexMessageId = 42;
    EXPECT_NO_THROW(store.save(newer));
    EXPECT_EQ(store.load(), newer);
    EXPECT_EQ(folderEntries(), QStringList{"index_-100123.json"});
}

TEST(IndexStorePath, AnUnknownSupportDirectoryIsAnError) {
    // Both calls must throw, because returning none from load would look the same as a chat that
    // has no saved state yet.
    IndexStore nowhere(1, [] { return QString(); });
    EXPECT_THROW(nowhere.save(LocalDriveState{}), FileSystemError);
    EXPECT_THROW(nowhere.load(), FileSystemError);
}

// The outcome has two values: none means load returns no state, and typeError means that it
// throws.
struct LoadRow {
    const char* name;
    const char* text;
    enum { none, typeError } outcome;
};

// A state file whose pending operation is nested 100,000 deep.
const char* deeplyNestedOp() {
    // The string is static because the table row keeps just the pointer, which must stay valid
    // until the test runs.
    static const std::string text = R"({"index":{"app":"kelpbox","updatedAt":"2024-01-01T00:00:00Z","folders":[],)"
                                    R"("files":[]},"ops":[{"op":"patchFile","id":"a","fields":{"x":)" +
                                    std::string(100'000, '[') + std::string(100'000, ']') + "}}]}";
    return text.c_str();
}

// Table rows print as their name in test listings.
void PrintTo(const LoadRow& row, std::ostream* os) { *os << row.name; }

class IndexStoreLoad : public IndexStoreTest, public ::testing::WithParamInterface<LoadRow> {};

// Text that does not parse, an app name other than kelpbox and an unreadable date give none. Valid
// JSON with a missing index or a value of the wrong type throws, so the caller can tell the two
// apart.
TEST_P(IndexStoreLoad, FormatErrorsGiveNoneOtherFailuresReachTheCaller) {
    writeFile(store.path(), QByteArray(GetParam().text));
    if (GetParam().outcome == LoadRow::none)
        EXPECT_EQ(store.load(), std::nullopt);
    else
        EXPECT_THROW(store.load(), TypeError);
}

// A macro rather than a constant, because neighbouring string literals are joined at compile time
// and the rows need it in the middle of their text.
#define IDX R"({"app":"kelpbox","updatedAt":"2024-01-01T00:00:00Z","folders":[],"files":[]})"

// Similar rows can differ in outcome: a number beyond the range of a double fails while the text
// is parsed and gives none, whereas 1.5 as a message id parses well and throws later, when an
// integer is wanted.
INSTANTIATE_TEST_SUITE_P(
    Table, IndexStoreLoad,
    ::testing::Values(LoadRow{"notJson", "{\"index\":", LoadRow::none},
                      LoadRow{"numberBeyondDouble", R"({"index":)" IDX R"(,"indexMessageId":1e400})", LoadRow::none},
                      LoadRow{"notUtf8", "{\"index\":{\"app\":\"kelp\xff\"}}", LoadRow::none},
                      LoadRow{"opNestedTooDeep", deeplyNestedOp(), LoadRow::none},
                      LoadRow{"foreignApp", R"({"index":{"app":"other","folders":[],"files":[]}})", LoadRow::none},
                      LoadRow{"badDate", R"({"index":{"app":"kelpbox","updatedAt":"soon","folders":[],"files":[]}})",
                              LoadRow::none},
                      LoadRow{"missingIndex", R"({"ops":[]})", LoadRow::typeError},
                      LoadRow{"topLevelArray", R"([{"index":{}}])", LoadRow::typeError},
                      LoadRow{"indexNotObject", R"({"index":[]})", LoadRow::typeError},
                      LoadRow{"opNotObject", R"({"index":)" IDX R"(,"ops":[1]})", LoadRow::typeError},
                      LoadRow{"deleteFraction", R"({"index":)" IDX R"(,"pendingDeletes":[1.5]})", LoadRow::typeError},
                      LoadRow{"messageIdText", R"({"index":)" IDX R"(,"indexMessageId":"5"})", LoadRow::typeError},
                      LoadRow{"uploadWithoutParts",
                              R"({"index":)" IDX
                              R"(,"uploads":[{"id":"u","name":"n","size":1,"partSize":1,"started":"2024-01-01T00:00:00Z"}]})",
                              LoadRow::typeError},
                      LoadRow{"skippedAtFraction",
                              R"({"index":)" IDX R"(,"skipped":[{"id":"s","name":"n","size":1,"at":1.5}]})",
                              LoadRow::typeError}),
    [](const auto& info) { return std::string(info.param.name); });

#undef IDX

// A null counts as absent for these keys, unlike a value of another type, such as the text "5" as
// message id in the table above, which throws.
TEST_F(IndexStoreTest, NullListsAndMissingKeysTakeTheirDefaults) {
    writeFile(store.path(), R"({"index":{"app":"kelpbox","updatedAt":"2024-01-01T00:00:00Z","folders":[],"files":[]},)"
                            R"("ops":null,"pendingDeletes":null,"uploads":null,"skipped":null,"indexMessageId":null})");
    const auto state = store.load();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->pendingOps.isEmpty());
    EXPECT_FALSE(state->forcePush);
    EXPECT_EQ(state->indexMessageId, std::nullopt);
}

} // namespace
} // namespace kelpbox
