/*
 * Checks the drive's record types and helpers: byte sizes as text, file types and kinds from
 * names, upload progress, skipped imports as JSON and the saved-messages target. Most tests run a
 * table of inputs, boundaries included, through one function and print the failing input. The JSON
 * tests go both ways, writing exact text and then reading it back with strict types.
 */
#include "base/errors.h"
#include "models/drive_records.h"

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

// The unit is chosen from the byte count before rounding. That is why 1'048'575 bytes, one short
// of a megabyte, reads "1024.0 KB" and not "1.0 MB". Negative sizes stay in plain bytes.
TEST(FormatBytesTest, Boundaries) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1'048'575, "1024.0 KB"},
        {1'048'576, "1.0 MB"},
        {1'073'741'823, "1024.0 MB"},
        {1'073'741'824, "1.0 GB"},
        {5'368'709'120, "5.0 GB"},
        {-5, "-5 B"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatBytes(bytes).toStdString(), text) << bytes;
}

// Type and label both come from what follows the last dot, whatever its case: "archive.tar.gz"
// gives GZ and the zip type. The label keeps the real extension even where the type is broader, as
// HEIC under jpg. No dot at all gives "OTHER", a final dot gives an empty label, and a leading dot
// counts like any other.
TEST(FileTypeTest, FromFileNameAndLabel) {
    struct Case {
        const char* name;
        FileType::Value type;
        const char* label;
    } cases[] = {
        {"Report.PDF", FileType::pdf, "PDF"},
        {"archive.tar.gz", FileType::zip, "GZ"},
        {"Makefile", FileType::other, "OTHER"},
        {"photo.HEIC", FileType::jpg, "HEIC"},
        {"notes.", FileType::other, ""},
        {"clip.3gp", FileType::mp4, "3GP"},
        {"page.htm", FileType::other, "HTM"},
        {"sheet.csv", FileType::xlsx, "CSV"},
        {"main.dart", FileType::code, "DART"},
        {"song.opus", FileType::mp3, "OPUS"},
        {"data.json", FileType::json, "JSON"},
        {".hidden", FileType::other, "HIDDEN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileType::fromFileName(QString::fromUtf8(c.name)), c.type) << c.name;
        EXPECT_EQ(FileType::label(QString::fromUtf8(c.name)).toStdString(), c.label) << c.name;
    }
}

TEST(FileTypeTest, ColoursAndKinds) {
    const QColor onSurface(0x10, 0x20, 0x30);
    EXPECT_EQ(FileType(FileType::pdf).color(onSurface), QColor(0xE5, 0x48, 0x4D));
    EXPECT_EQ(FileType(FileType::docx).color(onSurface), QColor(0x4C, 0x7D, 0xE0));
    // Code files have no colour of their own here: they take the surface colour at 60 percent
    // opacity. QColor::rgb() leaves alpha out, so opacity is checked apart, with a tolerance
    // because QColor stores it as an integer.
    const QColor muted = FileType(FileType::code).color(onSurface);
    EXPECT_EQ(muted.rgb(), onSurface.rgb());
    EXPECT_NEAR(muted.alphaF(), 0.6, 0.01);

    const std::pair<FileType::Value, FileKind::Value> kinds[] = {
        {FileType::jpg, FileKind::photos},   {FileType::png, FileKind::photos},
        {FileType::mp4, FileKind::videos},   {FileType::mp3, FileKind::audio},
        {FileType::zip, FileKind::archives}, {FileType::txt, FileKind::documents},
        {FileType::pdf, FileKind::documents}, {FileType::code, FileKind::documents},
        {FileType::other, FileKind::documents},
    };
    for (const auto& [type, kind] : kinds)
        EXPECT_EQ(FileKind::of(type), kind) << FileType(type).name().toStdString();
    // The result tells whether the name was known, and the kind arrives through the second
    // argument.
    FileKind parsed;
    EXPECT_TRUE(FileKind::fromName(u"archives", parsed));
    EXPECT_EQ(parsed, FileKind::archives);
    EXPECT_FALSE(FileKind::fromName(u"music", parsed));
}

TEST(UploadTaskTest, RemainingAndCopyWith) {
    // Half of 1000 bytes is left at 100 bytes a second, so 500 / 100 gives the 5 seconds expected
    // below.
    UploadTask t{QStringLiteral("u"), QStringLiteral("a.bin"), 1000, std::nullopt, 0.5,
                 UploadStatus::uploading, std::nullopt, 100.0, std::nullopt};
    EXPECT_EQ(t.remaining(), std::chrono::seconds(5));
    // The arguments of copyWith are progress, status, error and rate, and nullopt keeps the old
    // value. A zero or negative rate gives no estimate, which also avoids a division by zero.
    EXPECT_EQ(t.copyWith(std::nullopt, std::nullopt, std::nullopt, 0.0).remaining(), std::nullopt);
    EXPECT_EQ(t.copyWith(std::nullopt, std::nullopt, std::nullopt, -3.0).remaining(), std::nullopt);
    // A finished upload reports zero seconds, not an absent estimate.
    EXPECT_EQ(t.copyWith(1.0).remaining(), std::chrono::seconds(0));
    UploadTask noRate = t;
    // The rate is cleared on the field itself because nullopt passed to copyWith would mean "keep
    // it".
    noRate.bytesPerSecond.reset();
    EXPECT_EQ(noRate.remaining(), std::nullopt);
    // 2.5 s rounds half away from zero.
    EXPECT_EQ(t.copyWith(0.75, std::nullopt, std::nullopt, 100.0).remaining(), std::chrono::seconds(3));

    // Only status and error change; progress and rate must survive, so a failed upload still shows
    // how far it got.
    const UploadTask failed = t.copyWith(std::nullopt, UploadStatus::failed, QStringLiteral("No network"));
    EXPECT_EQ(failed.progress, 0.5);
    EXPECT_EQ(failed.bytesPerSecond, 100.0);
    EXPECT_EQ(failed.status, UploadStatus::failed);
    EXPECT_EQ(failed.error, QStringLiteral("No network"));
    EXPECT_EQ(failed.copyWith(), failed);
}

// Milliseconds are floored, not cut towards zero: 1'500 microseconds become 1, and -1 becomes -1
// where plain integer division would give 0. The whole JSON text is compared, so the order of the
// keys is fixed too.
TEST(SkippedImportTest, StoresFlooredEpochMillis) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {{1'500, 1}, {-1, -1}, {0, 0}, {-1'000, -1}};
    for (const auto& [micros, millis] : cases) {
        SkippedImport s{QStringLiteral("tg-5"), QStringLiteral("big.mp4"), 30'000'000, fromEpochMicros(micros)};
        EXPECT_EQ(jsonDump(s.toJson()).toStdString(),
                  R"({"id":"tg-5","name":"big.mp4","size":30000000,"at":)" + std::to_string(millis) + "}");
    }
    // The time is stored in milliseconds, so a value read from JSON comes back to the same
    // millisecond.
    const auto back = SkippedImport::fromJson(jsonParse(R"({"id":"a","name":"b","size":3,"at":1700000000123})"));
    EXPECT_EQ(toEpochMillis(back.at), 1'700'000'000'123);
    EXPECT_EQ(back.size, 3);
}

// A missing key, a size written as 3.0, a size in quotes and a null name are all refused with
// TypeError. Nothing is converted or filled in with a default.
TEST(SkippedImportTest, StrictRead) {
    const char* bad[] = {
        R"({"name":"b","size":3,"at":1})",
        R"({"id":"a","name":"b","size":3.0,"at":1})",
        R"({"id":"a","name":"b","size":"3","at":1})",
        R"({"id":"a","name":null,"size":3,"at":1})",
    };
    for (const char* text : bad)
        EXPECT_THROW(SkippedImport::fromJson(jsonParse(text)), TypeError) << text;
    // Here the type is right and the value isn't: the time lies one millisecond past
    // 8'640'000'000'000'000, so the failure is a RangeError.
    EXPECT_THROW(SkippedImport::fromJson(jsonParse(R"({"id":"a","name":"b","size":3,"at":8640000000000001})")),
                 RangeError);
}

TEST(ChatTargetTest, SavedMessagesConstant) {
    const auto s = ChatTarget::savedMessages();
    EXPECT_EQ(s.id, QStringLiteral("s"));
    EXPECT_EQ(s.title, QStringLiteral("Saved Messages"));
    EXPECT_EQ(s.kind, ChatKind::savedMessages);
}

} // namespace
