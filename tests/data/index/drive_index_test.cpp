/*
 * Checks how a DriveIndex is read from JSON, written back as text and queried. Hand-built indexes
 * are compared byte for byte with fixture files, and tables of malformed documents fix whether a
 * read throws TypeError, throws FormatError or carries on with defaults. Larger cases read one
 * text by two routes, a full parse given to DriveIndex::fromJson and a read that keeps only what
 * the index needs, and demand the same outcome from both. A seeded generator drives that
 * comparison with documents spoilt to different degrees. The closing tests work on indexes built
 * in memory and cover subtrees, lookups, revision order and copying.
 */
#include "data/index/drive_index.h"

#include "base/errors.h"
#include "base/virtual_clock.h"
#include "data/format_fixtures.h"
#include "data/index/index_envelope.h"
#include "data/repository/drive_keyring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

namespace kelpbox {
namespace {

using testing::at;
using testing::fixture;
using testing::sampleCrypto;

// The values of fixtures/index_full.json.
DriveIndex fullIndex() {
    // Other tests index into this result: files[1] has to stay the entry with every optional field
    // set and folders[1] the one with a parent, so new entries belong at the end and need the same
    // change in the fixture.
    DriveIndex index;
    index.revision = 9'007'199'254'740'993; // 2^53 + 1: lost by any double on the way
    index.updatedAt = at("2024-03-05T07:08:09.123456Z");
    index.crypto = sampleCrypto();
    // The largest int64 has no exact double either: it would round up to 2^63, which no longer
    // fits the type.
    index.importedUpTo = std::numeric_limits<std::int64_t>::max();
    index.sortRules.set(QStringLiteral("photos"), QStringLiteral("f1"));
    index.sortRules.set(QStringLiteral("audio"), QString());
    // The values run id, name, parentId, modified, trashed, fav. Between them the dates cover
    // milliseconds, microseconds and a year of five digits, and the second name holds both a quote
    // and a character outside ASCII.
    index.folders = {
        StoredFolder{"f1", "Photos", std::nullopt, at("2024-01-02T03:04:05.006Z"), std::nullopt, false},
        StoredFolder{"f2", QStringLiteral("Trip \"2023\" \u2708"), QStringLiteral("f1"),
                     at("2024-01-02T03:04:05.000007Z"), at("+010000-01-01T00:00:00.000Z"), true},
    };
    // The opposite of the entry below: nothing optional is set, the size is zero, there are no
    // parts and the date is the epoch, so the fixture also shows how the defaults are written.
    StoredFile plain{"a", "notes.txt", std::nullopt, 0, at("1970-01-01T00:00:00.000Z"), {}, {}, false, false, {}, {}};
    StoredFile full;
    full.id = "tg-42";
    full.name = "IMG_1.jpg";
    full.folderId = QStringLiteral("f2");
    full.size = std::numeric_limits<std::int64_t>::max();
    // A year before zero needs the signed six-digit form, which must survive both reading and
    // writing.
    full.modified = at("-000001-12-31T23:59:59.999Z");
    // The message ids are the two ends of int64. The first part fills its optional fields and the
    // second leaves them out, so both written forms occur in one list.
    full.parts = {StoredPart{std::numeric_limits<std::int64_t>::max(), 19'922'944, QStringLiteral("BQACAgQAAx0"), true,
                             QStringLiteral("y")},
                  StoredPart{std::numeric_limits<std::int64_t>::min(), 1, std::nullopt, false, std::nullopt}};
    full.trashed = at("2024-02-01T00:00:00.000Z");
    full.fav = true;
    full.enc = true;
    full.thumb = StoredPart{7, 4096, std::nullopt, false, std::nullopt};
    full.src = QStringLiteral("u:AQADx");
    full.origin = QStringLiteral("5000000001:77");
    index.files = {plain, full};
    return index;
}

TEST(DriveIndexDocument, EmptyIndexIsTheSixKeyDocument) {
    // The expected text is a fixed file, so empty() has to give the same updatedAt at each call
    // and cannot use the current time.
    EXPECT_EQ(DriveIndex::empty().toDocument(), fixture("index_empty.json"));
    const DriveIndex read = DriveIndex::fromJson(jsonParse(fixture("index_empty.json")));
    EXPECT_EQ(read, DriveIndex::empty());
    EXPECT_TRUE(read.isEmpty());
}

TEST(DriveIndexDocument, EveryKeyIsWrittenInOrderAndReadBackExactly) {
    const QByteArray expected = fixture("index_full.json");
    // Comparing bytes makes the order of the keys and the form of the numbers part of the
    // contract, which comparing two parsed trees would not do.
    EXPECT_EQ(fullIndex().toDocument(), expected);

    const DriveIndex read = DriveIndex::fromJson(jsonParse(expected));
    EXPECT_EQ(read, fullIndex());
    // The extremes are also checked one by one, so they do not depend on the equality operator
    // looking at those fields.
    EXPECT_EQ(read.revision, 9'007'199'254'740'993);
    EXPECT_EQ(read.files[1].parts[1].messageId, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(read.files[1].modified, at("-000001-12-31T23:59:59.999Z"));
    // Writing the index that was read must give the input again, which shows that reading neither
    // drops nor reshapes a value.
    EXPECT_EQ(read.toDocument(), expected);
}

// The document is written straight to text; the JSON library's own dump of
// the tree is the reference for every character that needs escaping.
// A pinned index can name any number of devices in its lineage: the
// newest are kept, and a lineage that wide is read in one pass.
TEST(DriveIndexDocument, ALineageOfManyDevicesKeepsTheNewest) {
    constexpr int kDevices = 100'000;
    QByteArray text = R"({"app":"kelpbox","updatedAt":"2024-01-01T00:00:00Z","lineage":{)";
    // The numbers are padded to six digits so that the order of the names as text is the order of
    // the numbers; without padding "d10" would sort before "d9" and the expected first key would
    // be wrong.
    for (int i = 0; i < kDevices; ++i)
        text += (i ? "," : "") + QByteArray("\"d") + QByteArray::number(i).rightJustified(6, '0') + "\":" +
                QByteArray::number(i);
    text += R"(},"folders":[],"files":[]})";
    const DriveIndex read = DriveIndex::fromJson(jsonParseObject(text));
    ASSERT_EQ(read.lineage.size(), DriveIndex::kLineageKept);
    // The names kept are the greatest ones, so the first is the total less the limit: a limit of
    // 1,000, for example, would give d099000.
    EXPECT_EQ(read.lineage.firstKey(), QStringLiteral("d%1").arg(kDevices - DriveIndex::kLineageKept, 6, 10, QLatin1Char('0')));
    EXPECT_EQ(read.lineage.value(QStringLiteral("d099999")), 99'999);
    // A trimmed lineage is within the limit, so writing it and reading it again must change
    // nothing.
    EXPECT_EQ(DriveIndex::fromJson(jsonParseObject(read.toDocument())), read);
}

TEST(DriveIndexDocument, TheWrittenTextIsTheDumpOfTheTree) {
    // Each text aims at a different escaping rule: quotes and backslashes, the control characters
    // with short escapes, those without, text beyond ASCII, half a surrogate pair that has no
    // UTF-8 form, and characters that JSON lets stand as they are.
    const QString awkward[] = {QStringLiteral("quote \" and back\\slash"),
                               QStringLiteral("tab\tnew\nline\rret\bback\fform"),
                               QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f) + QStringLiteral("ctl"),
                               QStringLiteral("caf\u00e9 \u2014 \U0001F4C1"),
                               QString(QChar(0xd800)) + QStringLiteral("lone surrogate"),
                               QStringLiteral("/slash/ and <html>&")};
    DriveIndex index = fullIndex();
    for (const QString& text : awkward) {
        index.folders.append(StoredFolder{text, text, text, at("2024-01-02T03:04:05.006Z"), std::nullopt, false});
        // Copied from the full entry because it has a part and optional texts to overwrite.
        // Appending leaves position 1 alone, so each round starts from the same file.
        StoredFile file = index.files[1];
        file.id = file.name = text;
        file.src = file.origin = text;
        file.parts[0].fileId = file.parts[0].sizeType = text;
        index.files.append(file);
        // The text serves as key and as value here, since keys go through escaping as well.
        index.sortRules.set(text, text);
    }
    // Both sides are text, so the direct writer must match the tree's dump in key order and number
    // format as well as in escapes.
    EXPECT_EQ(index.toDocument(), jsonDump(index.toJson()));
}

TEST(DriveIndexDocument, AbsentAndNullOptionalValuesTakeTheirDefaults) {
    // The version given is 7 and is still read; the expected text below has 2, so the writer puts
    // its own version and does not carry over the one it read. The keys "extra" and "unknown" are
    // dropped in the same way.
    const DriveIndex read = DriveIndex::fromJson(jsonParse(R"({"app":"kelpbox","version":7,"revision":null,
        "updatedAt":"2024-01-01T00:00:00Z","importedUpTo":null,"sortRules":null,"crypto":null,"extra":[1,2],
        "folders":[{"id":"f","name":"F","modified":"2024-01-01T00:00:00+02:00","fav":null,"trashed":null}],
        "files":[{"id":"a","name":"a","folderId":null,"size":1,"modified":"2024-01-01T00:00:00Z",
                  "parts":[{"m":1,"s":1,"p":null,"f":null}],"thumb":null,"enc":false,"unknown":{}}]})"));
    EXPECT_EQ(read.revision, 0);
    EXPECT_EQ(read.importedUpTo, 0);
    EXPECT_TRUE(read.sortRules.isEmpty());
    EXPECT_FALSE(read.crypto);
    EXPECT_EQ(read.folders[0].parentId, std::nullopt);
    // Midnight at +02:00 is 22:00 UTC on the day before, so the offset has to be applied and not
    // just cut off.
    EXPECT_EQ(read.folders[0].modified, at("2023-12-31T22:00:00Z"));
    EXPECT_FALSE(read.folders[0].fav);
    EXPECT_EQ(read.files[0].parts[0], (StoredPart{1, 1, std::nullopt, false, std::nullopt}));
    EXPECT_FALSE(read.files[0].thumb);
    // Defaults are mostly left out of the written text: importedUpTo, sortRules, crypto, fav,
    // trashed, thumb and enc are gone. A revision of 0 and a null parentId or folderId are still
    // written, so these keys must not be treated as optional on output.
    EXPECT_EQ(read.toDocument(),
              QByteArray(R"({"app":"kelpbox","version":2,"revision":0,"updatedAt":"2024-01-01T00:00:00.000Z",)"
                         R"("folders":[{"id":"f","name":"F","parentId":null,"modified":"2023-12-31T22:00:00.000Z"}],)"
                         R"("files":[{"id":"a","name":"a","folderId":null,"size":1,)"
                         R"("modified":"2024-01-01T00:00:00.000Z","parts":[{"m":1,"s":1}]}]})"));
}

// Tells which exception a row expects. In the table, type stands for a required key that is
// missing or a value of the wrong JSON type, and format for a missing or foreign "app" and for
// text that does not decode as a date or as base64.
enum class Failure { type, format };

// One row of the strict-read table: a document that must be refused, and how.
struct BadDocument {
    const char* name;
    const char* json;
    Failure failure;
    // Left null, only the kind of the exception is checked and its text is free.
    const char* message = nullptr;
};

// Table rows print as their name in test listings.
void PrintTo(const BadDocument& row, std::ostream* os) { *os << row.name; }

// A valid file entry that takes the place of the word FILE in a row's text, which lets a row put a
// good entry in front of a broken one.
constexpr const char* kOkFile = R"({"id":"a","name":"a","folderId":null,"size":1,"modified":"2024-01-01T00:00:00.000Z","parts":[]})";

class DriveIndexStrictRead : public ::testing::TestWithParam<BadDocument> {};

// Each row goes through both routes, and both must refuse it with the same kind of exception.
TEST_P(DriveIndexStrictRead, FailsTheWholeRead) {
    const BadDocument& row = GetParam();
    QString text = QString::fromUtf8(row.json);
    text.replace(QStringLiteral("FILE"), QString::fromLatin1(kOkFile));
    // Parsed outside the try block, so each row has to be well-formed JSON: a slip in the syntax
    // shows up as an unexpected exception and cannot pass for the expected format failure.
    const Json json = jsonParse(text.toUtf8());
    const std::function<DriveIndex()> reads[] = {[&] { return DriveIndex::fromJson(json); },
                                                 [&] { return DriveIndex::fromDocument(text.toUtf8()); }};
    for (const auto& read : reads) {
        try {
            read();
            // Reached only if nothing was thrown. The failure is not fatal, so the second route is
            // still tried after the first one wrongly succeeds.
            ADD_FAILURE() << "read succeeded";
        } catch (const TypeError&) {
            EXPECT_EQ(row.failure, Failure::type);
        } catch (const FormatError& e) {
            EXPECT_EQ(row.failure, Failure::format);
            if (row.message) {
                EXPECT_STREQ(e.what(), row.message);
            }
        }
    }
}

// Joins adjacent string literals: a fixed head that ends in a comma, the row's own keys, and the
// closing brace. The argument therefore needs at least one key and no comma at either end.
#define DOC(rest) R"({"app":"kelpbox","version":2,"updatedAt":"2024-01-01T00:00:00.000Z",)" rest "}"

// Integers are strict about how they are written: 1.0 and 1e3 are whole numbers yet count as the
// wrong type, and 9223372036854775808 is one past the int64 maximum. The last row shows that one
// broken entry fails the document even after a good one. Names become test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DriveIndexStrictRead,
    ::testing::Values(
        BadDocument{"foreign_app", R"({"app":"otherapp","updatedAt":"2024-01-01T00:00:00Z","folders":[],"files":[]})",
                    Failure::format, "Not a Kelpbox index"},
        BadDocument{"no_app", R"({"updatedAt":"2024-01-01T00:00:00Z","folders":[],"files":[]})", Failure::format,
                    "Not a Kelpbox index"},
        BadDocument{"app_not_text", R"({"app":1,"updatedAt":"2024-01-01T00:00:00Z","folders":[],"files":[]})",
                    Failure::format, "Not a Kelpbox index"},
        BadDocument{"revision_fraction", DOC(R"("revision":1.0,"folders":[],"files":[])"), Failure::type},
        BadDocument{"revision_exponent", DOC(R"("revision":1e3,"folders":[],"files":[])"), Failure::type},
        BadDocument{"revision_beyond_int64", DOC(R"("revision":9223372036854775808,"folders":[],"files":[])"),
                    Failure::type},
        BadDocument{"revision_text", DOC(R"("revision":"3","folders":[],"files":[])"), Failure::type},
        BadDocument{"imported_fraction", DOC(R"("importedUpTo":5.5,"folders":[],"files":[])"), Failure::type},
        BadDocument{"size_fraction",
                    DOC(R"("folders":[],"files":[{"id":"a","name":"a","size":3.5,"modified":"2024-01-01T00:00:00Z","parts":[]}])"),
                    Failure::type},
        BadDocument{"part_id_fraction",
                    DOC(R"("folders":[],"files":[{"id":"a","name":"a","size":3,"modified":"2024-01-01T00:00:00Z","parts":[{"m":1.0,"s":3}]}])"),
                    Failure::type},
        BadDocument{"missing_updated_at", R"({"app":"kelpbox","folders":[],"files":[]})", Failure::type},
        BadDocument{"missing_folders", DOC(R"("files":[])"), Failure::type},
        BadDocument{"missing_files", DOC(R"("folders":[])"), Failure::type},
        BadDocument{"folders_not_list", DOC(R"("folders":{},"files":[])"), Failure::type},
        BadDocument{"folder_without_id",
                    DOC(R"("folders":[{"name":"F","modified":"2024-01-01T00:00:00Z"}],"files":[])"), Failure::type},
        BadDocument{"folder_not_object", DOC(R"("folders":["f"],"files":[])"), Failure::type},
        BadDocument{"file_without_parts",
                    DOC(R"("folders":[],"files":[{"id":"a","name":"a","size":1,"modified":"2024-01-01T00:00:00Z"}])"),
                    Failure::type},
        BadDocument{"part_without_size",
                    DOC(R"("folders":[],"files":[{"id":"a","name":"a","size":1,"modified":"2024-01-01T00:00:00Z","parts":[{"m":1}]}])"),
                    Failure::type},
        BadDocument{"fav_mistyped",
                    DOC(R"("folders":[{"id":"f","name":"F","modified":"2024-01-01T00:00:00Z","fav":"yes"}],"files":[])"),
                    Failure::type},
        BadDocument{"parent_mistyped",
                    DOC(R"("folders":[{"id":"f","name":"F","parentId":5,"modified":"2024-01-01T00:00:00Z"}],"files":[])"),
                    Failure::type},
        BadDocument{"thumb_mistyped",
                    DOC(R"("folders":[],"files":[{"id":"a","name":"a","size":1,"modified":"2024-01-01T00:00:00Z","parts":[],"thumb":[]}])"),
                    Failure::type},
        BadDocument{"sort_rule_not_text", DOC(R"("sortRules":{"photos":5},"folders":[],"files":[])"), Failure::type},
        BadDocument{"crypto_without_check",
                    DOC(R"("crypto":{"kdf":"pbkdf2-sha256","salt":"AAAA","iterations":1},"folders":[],"files":[])"),
                    Failure::type},
        BadDocument{"crypto_bad_base64",
                    DOC(R"("crypto":{"salt":"not base64!","iterations":1,"check":"AAAA"},"folders":[],"files":[])"),
                    Failure::format},
        BadDocument{"crypto_unpadded_base64",
                    DOC(R"("crypto":{"salt":"AAA","iterations":1,"check":"AAAA"},"folders":[],"files":[])"),
                    Failure::format},
        BadDocument{"date_not_iso", R"({"app":"kelpbox","updatedAt":"yesterday","folders":[],"files":[]})",
                    Failure::format},
        BadDocument{"later_entry_broken", DOC(R"("folders":[],"files":[FILE,{"id":"b"}])"), Failure::type}),
    [](const auto& info) { return std::string(info.param.name); });

// What the system adds beyond the index's own keys is dropped by devices
// that keep only those: a value of another type there is read as if the key
// were missing, never as a failed read.
struct ForeignValue {
    const char* name;
    const char* json;
};

void PrintTo(const ForeignValue& row, std::ostream* os) { *os << row.name; }

class DriveIndexAddedKeys : public ::testing::TestWithParam<ForeignValue> {};

TEST_P(DriveIndexAddedKeys, OfAnotherTypeAreIgnored) {
    DriveIndex read;
    // Both routes must accept the row. The asserts end the test at once if one throws, so the
    // checks below do not run on an index that was never read.
    ASSERT_NO_THROW(read = DriveIndex::fromJson(jsonParse(GetParam().json)));
    DriveIndex document;
    ASSERT_NO_THROW(document = DriveIndex::fromDocument(GetParam().json));
    EXPECT_EQ(document, read);
    // These hold for every row, also where just one element is of the wrong type: a lineage of
    // {"dev":1.5} has to come out empty, and a key entry without its "check" must not be kept half
    // read.
    EXPECT_TRUE(read.lineage.isEmpty());
    EXPECT_TRUE(read.removed.isEmpty());
    EXPECT_TRUE(read.keys.isEmpty());
    for (const StoredFolder& f : read.folders)
        EXPECT_FALSE(f.changedBy);
    for (const StoredFile& f : read.files) {
        EXPECT_FALSE(f.changedBy);
        EXPECT_FALSE(f.origin);
    }
    // Each row holds exactly one file or one folder. The count proves that the entry survived its
    // odd key and that the loops above had something to look at.
    EXPECT_EQ(read.folders.size() + read.files.size(), 1);
}

// Repeats the definition above token for token, which the language allows while the first is still
// in force; a change to one must be made to both.
#define DOC(rest) R"({"app":"kelpbox","version":2,"updatedAt":"2024-01-01T00:00:00.000Z",)" rest "}"
// Stops before the file's closing brace and the list's bracket, so a row can add keys to the file
// and then has to end with "}]" itself.
#define ONE_FILE R"("folders":[],"files":[{"id":"a","name":"a","size":1,"modified":"2024-01-01T00:00:00Z","parts":[])"

INSTANTIATE_TEST_SUITE_P(
    Table, DriveIndexAddedKeys,
    ::testing::Values(ForeignValue{"lineage_text", DOC(R"("lineage":"x",)" ONE_FILE "}]")},
                      ForeignValue{"lineage_seq_text", DOC(R"("lineage":{"dev":"3"},)" ONE_FILE "}]")},
                      ForeignValue{"lineage_seq_fraction", DOC(R"("lineage":{"dev":1.5},)" ONE_FILE "}]")},
                      ForeignValue{"removed_numbers", DOC(R"("removed":[1],)" ONE_FILE "}]")},
                      ForeignValue{"removed_object", DOC(R"("removed":{"a":1},)" ONE_FILE "}]")},
                      ForeignValue{"keys_not_list", DOC(R"("keys":"k",)" ONE_FILE "}]")},
                      ForeignValue{"keys_of_text", DOC(R"("keys":["k"],)" ONE_FILE "}]")},
                      ForeignValue{"keys_without_check", DOC(R"("keys":[{"salt":"AAAA","iterations":1}],)" ONE_FILE "}]")},
                      ForeignValue{"file_by_number", DOC(ONE_FILE R"(,"by":5}])")},
                      ForeignValue{"file_origin_list", DOC(ONE_FILE R"(,"origin":[1]}])")},
                      ForeignValue{"folder_by_true",
                                   DOC(R"("folders":[{"id":"f","name":"F","modified":"2024-01-01T00:00:00Z","by":true}],"files":[])")}),
    [](const auto& info) { return std::string(info.param.name); });

#undef ONE_FILE
#undef DOC

// Index-like documents, most of each as the format has it and the rest
// anything: keys in any order, given twice, unknown, null or of another type.
class IndexLikeDocuments {
public:
    // Of four documents one is read through unless a key given twice spoils
    // it; the others are spoilt more and more.
    explicit IndexLikeDocuments(std::uint32_t seed) : random_(seed), noise_(kNoise[seed % 4]) {}

    // Builds the text of one document. Successive calls would go on drawing from the same random
    // sequence, so a document belongs to a seed only as the first call on a fresh object.
    QByteArray pinned() {
        // The division drops the remainder: noise levels of 0, 1, 3 and 9 give 0, 0, 1 and 3
        // percent for a document that is just some JSON value.
        if (chance(noise_ / 3))
            return any(3);
        const bool sealed = chance(30);
        // The values are functions, not texts, so that object() can leave a key out without
        // drawing its value, or draw a second, different value for a key given twice.
        Keys keys{{"app", [&] { return maybe("\"kelpbox\""); }},
                  {"version", [&] { return maybe("2"); }},
                  {"revision", [&] { return maybe(integer()); }},
                  {"updatedAt", [&] { return maybe(date()); }},
                  {"crypto", [&] { return maybe(crypto()); }},
                  {"keys", [&] { return maybe(list([&] { return maybe(crypto()); })); }},
                  {"importedUpTo", [&] { return maybe(integer()); }},
                  {"sortRules", [&] { return maybe(sortRules()); }},
                  {"lineage", [&] { return maybe(lineage()); }},
                  {"removed", [&] { return maybe(removedIds()); }},
                  {"folders", [&] { return maybe(list([&] { return maybe(folder()); })); }},
                  {"files", [&] { return maybe(list([&] { return maybe(file()); })); }}};
        // The sealed keys are added to the plain ones and do not replace them, so an envelope here
        // can also carry folders and files that its reader has to pass over.
        if (sealed) {
            keys.push_back({"encrypted", [&] { return maybe("true"); }});
            keys.push_back({"data", [&] { return maybe("\"AAAA\""); }});
        }
        return object(keys);
    }

private:
    using Keys = std::vector<std::pair<const char*, std::function<QByteArray()>>>;

    // The draw lies between 0 and 99, so 0 percent is never true and 100 percent would always be.
    // A number is used up in either case, which keeps the sequence independent of the answer.
    bool chance(int percent) { return int(random_() % 100) < percent; }
    // Gives 0 to n - 1. The divisor is n itself, so n must be at least 1; callers that pick an
    // earlier index pass i + 1 for that reason.
    int below(int n) { return int(random_() % std::uint32_t(n)); }

    // The good value has already been drawn when this is called, so spoiling it throws away a
    // finished text, however large.
    QByteArray maybe(const QByteArray& good) { return chance(noise_) ? any(2) : good; }

    QByteArray integer() {
        const char* good[] = {"0", "1", "-3", "9223372036854775807"};
        // The first is 2^64 - 1, which fits only an unsigned 64-bit integer; the other two are
        // whole in value but written as floating-point numbers.
        const char* bad[] = {"18446744073709551615", "1.0", "2e3"};
        return chance(noise_) ? bad[below(3)] : good[below(4)];
    }
    QByteArray text() {
        // Does not depend on the noise level, so even documents meant to be read through carry
        // such a name now and then.
        if (chance(1))
            return R"("bad\udc80name")"; // read with U+FFFD in its place
        const char* values[] = {R"("")", R"("a")", R"("f1")", R"("x\u0000y")", R"("caf\u00e9")"};
        return values[below(5)];
    }
    QByteArray date() { return chance(noise_) ? R"("yesterday")" : R"("2024-01-01T00:00:00Z")"; }

    // Any JSON value, nested up to `depth`.
    QByteArray any(int depth) {
        // The two nesting cases are numbers 7 and 8. With no depth left only 0 to 6 can be drawn,
        // which is what ends the recursion.
        switch (below(depth > 0 ? 9 : 7)) {
        case 0: return "null";
        case 1: return "true";
        case 2: return "false";
        case 3: return integer();
        case 4: return text();
        case 5: return "[]";
        case 6: return "{}";
        case 7: return list([&] { return any(depth - 1); });
        default: return map([&] { return any(depth - 1); }, 3);
        }
    }

    QByteArray list(const std::function<QByteArray()>& element) {
        QByteArray out = "[";
        // Gives zero to four elements. Counting down makes "more than one left" the test for a
        // comma, so none follows the last element.
        for (int i = below(5); i > 0; --i)
            out += element() + (i > 1 ? "," : "");
        return out + "]";
    }

    QByteArray map(const std::function<QByteArray()>& value, int keys) {
        QByteArray out = "{";
        // Up to four entries share a few names, so the same key often comes twice in one object
        // and the readers must agree on which value counts.
        for (int i = below(5); i > 0; --i)
            out += "\"k" + QByteArray::number(below(keys)) + "\":" + value() + (i > 1 ? "," : "");
        return out + "}";
    }

    // Now and then wider than the lineage a reader keeps (up to three times),
    // a device now and then named again, whether kept or dropped, with a
    // number or anything else.
    QByteArray lineage() {
        if (!chance(5))
            return map([&] { return maybe(integer()); }, 4);
        QByteArray out = "{";
        // Ranges from two below the limit to three times the limit less three, so the lineages
        // fall on both sides of the point where trimming starts.
        const int devices = int(DriveIndex::kLineageKept) - 2 + below(2 * int(DriveIndex::kLineageKept));
        // About seven wide lineages in ten get one value from any(), at a random place that may
        // lie among the devices that are trimmed away; -1 matches no index and means none.
        const int wrong = chance(70) ? below(devices) : -1;
        for (int i = 0; i < devices; ++i) {
            // The names are not padded here, so "d10" sorts before "d9" and the devices to drop
            // are scattered through the text, not gathered at its front.
            out += (i ? ",\"d" : "\"d") + QByteArray::number(i) + "\":" + (i == wrong ? any(1) : QByteArray::number(i));
            // Names a device already written, possibly the one just added. The negative number
            // differs from the first value, which shows whether the last mention won.
            if (chance(1))
                out += ",\"d" + QByteArray::number(below(i + 1)) + "\":" + (chance(10) ? any(1) : QByteArray::number(-i));
        }
        return out + "}";
    }

    // Now and then thousands of kinds, some named again.
    QByteArray sortRules() {
        if (!chance(3))
            return map([&] { return maybe(text()); }, 4);
        QByteArray out = "{";
        // The count is drawn once, in the loop's start. A repeated kind takes the place of a new
        // one, so the object may hold fewer distinct kinds than entries.
        for (int i = 0, count = below(3000); i < count; ++i)
            out += (i ? ",\"k" : "\"k") + QByteArray::number(chance(5) ? below(i + 1) : i) + "\":" + maybe(text());
        return out + "}";
    }

    // Now and then more ids than a reader keeps (up to three times), some
    // given twice, and now and then one of another type anywhere.
    QByteArray removedIds() {
        if (!chance(3))
            return list([&] { return maybe(text()); });
        QByteArray out = "[";
        // Spans the limit in the same way as the wide lineage, from just under it to almost three
        // times as many.
        const int ids = int(DriveIndex::kRemovedKept) - 2 + below(2 * int(DriveIndex::kRemovedKept));
        const int wrong = chance(30) ? below(ids) : -1;
        for (int i = 0; i < ids; ++i)
            out += (i ? "," : "") + (i == wrong ? any(1) : "\"r" + QByteArray::number(chance(2) ? below(i + 1) : i) + "\"");
        return out + "]";
    }

    // The keys in any order, each given or not, some twice, and keys no reader knows.
    QByteArray object(Keys keys) {
        // The keys are taken by value, so shuffling touches only this copy. The standard does not
        // fix the order std::shuffle produces, so a seed from a failure message is sure to give
        // the same document only with the same standard library.
        std::shuffle(keys.begin(), keys.end(), random_);
        QByteArray out = "{";
        auto add = [&](const char* key, const QByteArray& value) {
            // A size above 1 means that something follows the opening brace. Testing that and not
            // the loop index keeps the commas right when the first keys are left out.
            out += (out.size() > 1 ? ",\"" : "\"") + QByteArray(key) + "\":" + value;
        };
        for (const auto& [key, value] : keys) {
            // Uses the noise level, so at level 0 every key is present. The repeats and unknown
            // keys below have fixed odds and occur at each level.
            if (chance(noise_))
                continue;
            add(key, value());
            // Calls the function again, so the second copy can differ from the first in value and
            // even in type.
            if (chance(3))
                add(key, value());
            if (chance(4))
                add("unknown", any(2));
        }
        return out + "}";
    }

    // Built by object(), like the entries below, so nested objects are shuffled, thinned and given
    // repeated keys in the same way as the document itself.
    QByteArray crypto() {
        return object({{"kdf", [&] { return maybe(R"("pbkdf2-sha256")"); }},
                       {"salt", [&] { return maybe(R"("AAAA")"); }},
                       {"iterations", [&] { return maybe(integer()); }},
                       {"check", [&] { return maybe(R"("AAAA")"); }}});
    }
    QByteArray part() {
        return object({{"m", [&] { return maybe(integer()); }},
                       {"f", [&] { return maybe(text()); }},
                       {"s", [&] { return maybe(integer()); }},
                       {"p", [&] { return maybe("true"); }},
                       {"t", [&] { return maybe(text()); }}});
    }
    QByteArray folder() {
        return object({{"id", [&] { return maybe(text()); }},
                       {"name", [&] { return maybe(text()); }},
                       {"parentId", [&] { return maybe(text()); }},
                       {"modified", [&] { return maybe(date()); }},
                       {"trashed", [&] { return maybe(date()); }},
                       {"fav", [&] { return maybe("true"); }},
                       {"by", [&] { return maybe(text()); }}});
    }
    QByteArray file() {
        return object({{"id", [&] { return maybe(text()); }},
                       {"name", [&] { return maybe(text()); }},
                       {"folderId", [&] { return maybe(text()); }},
                       {"size", [&] { return maybe(integer()); }},
                       {"modified", [&] { return maybe(date()); }},
                       {"parts", [&] { return maybe(list([&] { return maybe(part()); })); }},
                       {"trashed", [&] { return maybe(date()); }},
                       {"fav", [&] { return maybe("true"); }},
                       {"enc", [&] { return maybe("false"); }},
                       {"thumb", [&] { return maybe(part()); }},
                       {"src", [&] { return maybe(text()); }},
                       {"origin", [&] { return maybe(text()); }},
                       {"by", [&] { return maybe(text()); }}});
    }

    static constexpr int kNoise[] = {0, 1, 3, 9}; // percent
    std::mt19937 random_;
    // The chance in percent that a good value is replaced or a key left out. It is set once from
    // the seed, so a whole document has one level.
    int noise_;
};

// What a pinned document reads as: the envelope or index written back, or
// the failure's type and text.
std::string readAs(const std::function<Json()>& parse) {
    // Parsing takes place inside the try block, so text that the parser refuses gives a comparable
    // answer too. An exception of a third type is not caught and fails the test that called this.
    try {
        const Json json = parse();
        if (!json.is_object())
            return "no object";
        const auto app = json.find("app");
        if (app == json.end() || !app->is_string() || *app != "kelpbox")
            return "not ours";
        // An envelope is written back from what its reader understood. The parsed trees themselves
        // could not be compared, since a parse limited to a shape may leave out keys that a full
        // one holds.
        if (IndexEnvelope::isEnvelope(json))
            return "envelope " + jsonDump(IndexEnvelope::fromJson(json).toJson()).toStdString();
        return "index " + DriveIndex::fromJson(json).toDocument().toStdString();
    } catch (const TypeError& e) {
        return std::string("TypeError: ") + e.what();
    } catch (const FormatError& e) {
        return std::string("FormatError: ") + e.what();
    }
}

// Parsing only what the readers keep leaves them the same answer, whatever the document holds.
TEST(DriveIndexDocument, ReadingOnlyWhatIsKeptReadsTheSame) {
    int read = 0;
    // The noise level follows from seed % 4, so each of the four levels gets 1,000 documents.
    for (std::uint32_t seed = 0; seed < 4'000; ++seed) {
        const QByteArray text = IndexLikeDocuments(seed).pinned();
        const std::string whole = readAs([&] { return jsonParse(text); });
        // The envelope's shape has to serve every document, sealed or plain, because a reader does
        // not know which it has before parsing.
        ASSERT_EQ(readAs([&] { return jsonParse(text, IndexEnvelope::documentShape()); }), whole)
            << "seed " << seed << ": " << text.left(2000).toStdString();
        // The index inside an envelope is read alone.
        const bool sealed = [&] {
            try {
                const Json json = jsonParse(text);
                return json.is_object() && IndexEnvelope::isEnvelope(json);
            } catch (const FormatError&) {
                return false;
            }
        }();
        // The index's own shape is only compared on documents that are not envelopes; text that
        // does not parse counts as not sealed and is still compared, by its error.
        if (sealed)
            continue;
        ASSERT_EQ(readAs([&] { return jsonParse(text, DriveIndex::documentShape()); }), whole)
            << "seed " << seed << ": " << text.left(2000).toStdString();
        // Adds one for each document that ended as a readable index; failures and foreign
        // documents add nothing.
        read += whole.starts_with("index");
    }
    // Two routes that fail alike also compare equal, so the test would mean little if the
    // generator made nothing but broken documents. More than one in twenty has to be a readable
    // plain index.
    EXPECT_GT(read, 200) << "too few documents read through";
}

// An index as a document, with `extra` (keys and values, ending in a comma) put before its folders.
QByteArray indexWith(const QByteArray& extra) {
    return R"({"app":"kelpbox","version":2,"revision":3,"updatedAt":"2024-01-01T00:00:00.000Z",)" + extra +
           R"("folders":[],"files":[]})";
}

// Both ways a document is read: the whole tree, and only what is kept.
std::pair<DriveIndex, DriveIndex> readBothWays(const QByteArray& text) {
    return {DriveIndex::fromJson(jsonParseObject(text)), DriveIndex::fromDocument(text)};
}

// Sort rules of any number of kinds are read in one pass: each kind used to
// scan those before it, which took minutes for this many (the test's time-out
// ends such a read). A kind given again keeps its place and its last folder.
TEST(DriveIndexDocument, SortRulesOfManyKindsReadInOnePass) {
    constexpr int kKinds = 300'000;
    QByteArray rules = R"("sortRules":{)";
    for (int i = 0; i < kKinds; ++i)
        rules += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":\"f" + QByteArray::number(i) + "\"";
    // Continues the object left open by the loop. k7 comes twice more and k299999 once more with
    // an empty text, and the closing comma is the one indexWith() needs.
    rules += R"(,"k7":"again","k299999":"","k7":"last"},)";
    const auto [whole, kept] = readBothWays(indexWith(rules));
    EXPECT_EQ(kept, whole);
    // The three repeated mentions must not add entries, so the size is still the number of
    // distinct kinds.
    ASSERT_EQ(whole.sortRules.size(), kKinds);
    EXPECT_EQ(whole.sortRules.entries()[7], (OrderedTextMap::Entry{QStringLiteral("k7"), QStringLiteral("last")}));
    EXPECT_EQ(whole.sortRules.value(QStringLiteral("k299999")), QString());
    // The empty text replaced "f299999" but did not remove the rule: the kind is still the last
    // entry.
    EXPECT_EQ(whole.sortRules.entries().last().first, QStringLiteral("k299999"));
    EXPECT_EQ(whole.sortRules.value(QStringLiteral("k123456")), QStringLiteral("f123456"));
    EXPECT_EQ(DriveIndex::fromDocument(whole.toDocument()), whole);
}

// A list of removed ids keeps, read as written, what the writer keeps of it:
// the newest, the last in the list. Reading keeps no more than that, however
// long the list (each id is written as the writer trims it, so a document
// that holds more was written by another hand).
TEST(DriveIndexDocument, RemovedIdsKeepTheNewestAsTheWriterDoes) {
    constexpr int kIds = 25'000;
    QList<QString> ids;
    // This opening is 11 characters long, the number that list.mid(11) strips below to put a 7 in
    // front of the ids. A change to it needs the same change there.
    QByteArray list = R"("removed":[)";
    for (int i = 0; i < kIds; ++i) {
        ids.append(QStringLiteral("r%1").arg(i));
        list += (i ? ",\"r" : "\"r") + QByteArray::number(i) + "\"";
    }
    const auto [whole, kept] = readBothWays(indexWith(list + "],"));
    EXPECT_EQ(kept, whole);
    // Takes the writer's own trimming as the reference, so reader and writer cannot drift apart on
    // which ids stay.
    EXPECT_EQ(whole.removed, DriveIndex{}.removedWith(ids));
    ASSERT_EQ(whole.removed.size(), DriveIndex::kRemovedKept);
    // Of r0 to r24999 the last 10,000 remain, so the first kept is 25,000 - 10,000 = 15,000.
    EXPECT_EQ(whole.removed.first(), QStringLiteral("r15000"));
    EXPECT_EQ(whole.removed.last(), QStringLiteral("r24999"));

    // An id of another type spoils the list wherever it is, among the ids dropped too.
    const auto [spoilt, spoiltKept] = readBothWays(indexWith(R"("removed":[7,)" + list.mid(11) + "],"));
    EXPECT_TRUE(spoilt.removed.isEmpty());
    EXPECT_EQ(spoiltKept, spoilt);
}

// A lineage wider than twice what the reader keeps, with devices named twice
// (kept, dropped, or named first after others were dropped): the trimmed read
// keeps what the whole read keeps, the devices of the greatest names each
// with its last value.
TEST(DriveIndexDocument, ALineageNamingDevicesTwiceReadsTheSameWholeOrTrimmed) {
    constexpr int kDevices = 2'500;
    // Four digits are enough for 2,500 devices and make the order of the names that of the
    // numbers, so a low number is a device that gets dropped.
    auto name = [](int i) { return "d" + QByteArray::number(i).rightJustified(4, '0'); };
    const struct {
        const char* name;
        // Pairs with the same first number are written in the order given. {2100, 3}, for example,
        // puts "d0003":-3 straight after "d2100":2100.
        QList<std::pair<int, int>> again; // (after which device, which device is named again)
    } cases[] = {
        {"a dropped device named again at the end", {{kDevices - 1, 5}}},
        {"the 2,000th device named again", {{kDevices - 1, 1999}}},
        {"a dropped device named again once it was trimmed", {{2100, 3}}},
        {"a kept device named before its place", {{10, 2400}}},
        {"a kept device named three times", {{100, 1600}, {2300, 1600}, {kDevices - 1, 1600}}},
        {"devices in and out named again", {{kDevices - 1, 1499}, {kDevices - 1, 1500}, {kDevices - 1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray lineage = R"("lineage":{)";
        QMap<QString, std::int64_t> last; // each device's last value
        for (int i = 0; i < kDevices; ++i) {
            lineage += (i ? ",\"" : "\"") + name(i) + "\":" + QByteArray::number(i);
            last[QString::fromLatin1(name(i))] = i;
            for (const auto& [after, again] : c.again)
                if (after == i) {
                    // The repeat carries the negated number, so a reader that kept the first value
                    // of a device shows up in the comparison.
                    lineage += ",\"" + name(again) + "\":" + QByteArray::number(-again);
                    last[QString::fromLatin1(name(again))] = -again;
                }
        }
        // The map is sorted, so begin() is the smallest name. What decides is the name and not the
        // time of the mention: d0005 named again at the very end is still dropped.
        while (last.size() > DriveIndex::kLineageKept)
            last.erase(last.begin());
        const auto [whole, kept] = readBothWays(indexWith(lineage + "},"));
        // Both reads are held against the map built here and not just against each other, so a
        // mistake common to both would show.
        EXPECT_EQ(whole.lineage, last);
        EXPECT_EQ(kept.lineage, last);
    }
}

// A name a writer could not put in UTF-8, written as an escape of half a
// surrogate pair, reads as U+FFFD in its place: the document is read, and a
// real pair, or an escaped backslash before a "u", reads as written.
TEST(PinnedIndexDocument, AnEscapeOfHalfASurrogatePairReadsAsAReplacementCharacter) {
    const QString replacement(QChar(0xfffd));
    const struct {
        const char* name;
        const char* escaped;
        QString read;
    } cases[] = {
        {"a lone second half", R"(bad\udc80name)", QStringLiteral("bad") + replacement + QStringLiteral("name")},
        {"a lone first half at the end", R"(end\uD800)", QStringLiteral("end") + replacement},
        {"a first half before another escape", R"(\ud800\u0041)", replacement + QStringLiteral("A")},
        {"the halves the wrong way round", R"(\udc80\ud800x)", replacement + replacement + QStringLiteral("x")},
        {"two first halves, then a second", R"(\ud83d\ud83d\udcc1)", replacement + QStringLiteral("\U0001F4C1")},
        {"a whole pair", R"(\ud83d\udcc1)", QStringLiteral("\U0001F4C1")},
        {"an escaped backslash before u", R"(\\udc80)", QStringLiteral("\\udc80")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = QByteArray(R"({"app":"kelpbox","updatedAt":"2024-01-01T00:00:00Z","folders":[],)") +
                                R"("files":[{"id":"a","name":")" + c.escaped +
                                R"(","size":1,"modified":"2024-01-01T00:00:00Z","parts":[{"m":1,"s":1}]}]})";
        IndexDocument read;
        ASSERT_NO_THROW(read = readIndexDocument(text));
        // Asserted before the index is used, since only a plain document has its content there to
        // compare.
        ASSERT_EQ(read.kind, IndexDocument::plain);
        // value(0) returns an empty file if the list has none, so a lost entry fails on its name
        // and does not read out of range.
        EXPECT_EQ(read.index.files.value(0).name, c.read);
        EXPECT_EQ(DriveIndex::fromJson(jsonParseObject(text)).files.value(0).name, c.read);
    }
}

// A pinned document that carries the index's "app" but that this reader
// refuses is a failed read, never "no index" for a device to write over;
// one without it is no index, as before.
TEST(PinnedIndexDocument, ARefusedDocumentMarkedAsTheIndexIsAFailedRead) {
    // 70 lists inside one another are meant to exceed the nesting the parser accepts; if that
    // limit is raised, this text has to grow with it.
    const QByteArray deep = QByteArray(70, '[') + QByteArray(70, ']');
    // The document ends in "files":[]} and loses its last 10 bytes below, so it breaks off right
    // after the quote that opens that key. The "app" at the front stays whole.
    const QByteArray cut = indexWith(R"("removed":["a","b"],)");
    // marked says whether the top level carries the index's own "app". It has to be found even
    // when it comes after the part that stops the parser, while a mark inside a nested object or a
    // list does not count.
    const struct {
        const char* name;
        QByteArray text;
        bool marked;
    } cases[] = {
        {"an unknown key nested too deep", indexWith(R"("junk":)" + deep + ","), true},
        {"the mark after a key nested too deep",
         R"({"junk":)" + deep + R"(,"app":"kelpbox","updatedAt":"2024-01-01T00:00:00Z","folders":[],"files":[]})", true},
        {"an envelope nested too deep",
         R"({"app":"kelpbox","encrypted":true,"junk":)" + deep + R"(,"crypto":{},"data":""})", true},
        {"an index cut short", cut.left(cut.size() - 10), true},
        {"an index with a byte that is no UTF-8", indexWith("\"junk\":\"\xff\","), true},
        {"nested too deep without the mark", R"({"junk":)" + deep + "}", false},
        {"another app nested too deep", R"({"app":"other","junk":)" + deep + "}", false},
        {"the mark nested below the top", R"({"x":{"app":"kelpbox"},"junk":)" + deep + "}", false},
        {"not JSON", "not json", false},
        {"a list", R"(["app","kelpbox",)" + deep + "]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const IndexDocument read = readIndexDocument(c.text);
            // Returning at all is right only for unmarked text, and then the answer must be "not
            // an index" and no half-read plain one.
            EXPECT_FALSE(c.marked) << "read as " << int(read.kind);
            EXPECT_EQ(read.kind, IndexDocument::notAnIndex);
        } catch (const FormatError& e) {
            EXPECT_TRUE(c.marked) << e.what();
            // Filling the placeholder with nothing leaves the fixed wording to compare, so the
            // detail after it may vary; this needs the placeholder to stand at the end of the
            // text.
            EXPECT_TRUE(e.message().startsWith(kUnreadableIndex.arg(QString()))) << e.what();
        }
    }
}

TEST(DriveIndexQueries, SubtreeFollowsChildrenAndEndsOnACycle) {
    DriveIndex index;
    auto folder = [](const char* id, std::optional<QString> parent, bool trashed = false) {
        // The id doubles as the name. Any date in the trashed field marks a folder as trashed, so
        // the default one is enough.
        StoredFolder f{id, id, std::move(parent), DateTime{}, std::nullopt, false};
        if (trashed)
            f.trashed = DateTime{};
        return f;
    };
    // Children come before their parents, so a single pass down the list from "a" would miss "c".
    // The folders x and y are each other's parent, and a walk that did not remember where it had
    // been would never end.
    index.folders = {folder("c", QStringLiteral("b")), folder("b", QStringLiteral("a"), true),
                     folder("a", std::nullopt), folder("x", QStringLiteral("y")), folder("y", QStringLiteral("x")),
                     folder("z", std::nullopt)};
    EXPECT_EQ(index.subtree(QStringLiteral("a")), (QSet<QString>{"a", "b", "c"}));
    EXPECT_EQ(index.subtree(QStringLiteral("x")), (QSet<QString>{"x", "y"}));
    // An id that no folder has still gives a set with that id in it, not an empty one.
    EXPECT_EQ(index.subtree(QStringLiteral("nobody")), (QSet<QString>{"nobody"}));
    // Only b is trashed; c is hidden because it lies inside b, while the parent a stays visible.
    EXPECT_EQ(index.hiddenFolderIds(), (QSet<QString>{"b", "c"}));
}

TEST(DriveIndexQueries, LookupsConversionsAndRevisionOrder) {
    const DriveIndex index = fullIndex();
    EXPECT_EQ(index.file(QStringLiteral("tg-42"))->size, std::numeric_limits<std::int64_t>::max());
    // "f1" is the id of a folder, so looking it up among the files must find nothing.
    EXPECT_FALSE(index.file(QStringLiteral("f1")));
    EXPECT_EQ(index.folder(QStringLiteral("f2"))->parentId, QStringLiteral("f1"));

    StoredFile file = index.files[1];
    file.parts.append(file.parts[0]);
    file.thumb->messageId = file.parts[1].messageId;
    // The parts now carry the ids max, min, max and the thumb carries min. Each id is listed once,
    // in the order it first appears, which leaves max, min.
    EXPECT_EQ(file.messageIds(),
              (QList<std::int64_t>{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}));
    EXPECT_EQ(file.toFileItem(), (FileItem{"tg-42", "IMG_1.jpg", QStringLiteral("f2"), file.size, file.modified, true,
                                           true, true}));
    EXPECT_EQ(index.folders[1].toFolder(),
              (Folder{"f2", index.folders[1].name, QStringLiteral("f1"), index.folders[1].modified, true}));

    DriveIndex a = DriveIndex::empty(), b = DriveIndex::empty();
    a.revision = 5;
    b.revision = 4;
    b.updatedAt = at("2030-01-01T00:00:00Z");
    // The revision is compared first: 5 beats 4 although the other index has the later date.
    EXPECT_TRUE(a.isNewerThan(b));
    EXPECT_FALSE(b.isNewerThan(a));
    b.revision = 5;
    // With equal revisions the later updatedAt decides.
    EXPECT_TRUE(b.isNewerThan(a));
    // The order is strict, so an index is not newer than itself.
    EXPECT_FALSE(a.isNewerThan(a));
}

TEST(DriveIndexQueries, CopyWithAlwaysMovesUpdatedAtAndKeepsWhatIsNotGiven) {
    VirtualClock clock(at("2025-05-05T05:05:05.000005Z"));
    const DriveIndex before = fullIndex();
    const DriveIndex after = before.copyWith({}, clock);
    EXPECT_EQ(after.updatedAt, clock.now());
    // Starts from the original and changes the date alone, so the comparison catches any other
    // field that the copy altered.
    DriveIndex expected = before;
    expected.updatedAt = clock.now();
    EXPECT_EQ(after, expected);

    // Designated initialisers must follow the order in which the members are declared, so a field
    // added to this call has to go in its declared place.
    const DriveIndex revised = before.copyWith({.revision = 10, .importedUpTo = 3}, clock);
    EXPECT_EQ(revised.revision, 10);
    EXPECT_EQ(revised.importedUpTo, 3);
    EXPECT_EQ(revised.crypto, before.crypto);
    EXPECT_EQ(revised.files, before.files);
}

} // namespace
} // namespace kelpbox
