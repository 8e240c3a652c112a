/*
 * Checks the helpers behind stored files: the extension for a MIME type, the local-time stamp of a
 * forwarded item and an upload source backed by a file. The upload test drains the asynchronous
 * stream through readAll and blocks on it with runSync. It does so twice, because one source must
 * be readable more than once.
 */
#include "base/datetime.h"
#include "models/storage_records.h"
#include "support/run_sync.h"

#include <QTemporaryDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

// Matching ignores case, several MIME names may share one extension, and an empty or unknown type
// falls back to "bin".
TEST(ExtensionForMimeTest, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"image/jpeg", "jpg"},  {"IMAGE/PNG", "png"},    {"image/webp", "webp"}, {"image/gif", "gif"},
        {"image/heic", "heic"}, {"video/mp4", "mp4"},    {"video/quicktime", "mov"},
        {"video/webm", "webm"}, {"video/x-matroska", "mkv"}, {"audio/mpeg", "mp3"},
        {"audio/ogg", "ogg"},   {"audio/mp4", "m4a"},    {"audio/x-m4a", "m4a"}, {"audio/m4a", "m4a"},
        {"audio/flac", "flac"}, {"audio/wav", "wav"},    {"audio/x-wav", "wav"},
        {"application/pdf", "pdf"}, {"application/zip", "zip"}, {"text/plain", "txt"},
        {"", "bin"},            {"application/x-unknown", "bin"},
    };
    for (const auto& [mime, ext] : cases)
        EXPECT_EQ(extensionForMime(QString::fromLatin1(mime)).toStdString(), ext) << mime;
}

// Builds the instant from text without a zone, so it is read as local time and the expected stamps
// hold in whatever zone the test runs. The year is padded to four digits for the parser: 987
// becomes "0987".
std::int64_t localMicros(int y, int mo, int d, int h, int mi, int s) {
    return toEpochMicros(parseIso8601(QStringLiteral("%1-%2-%3T%4:%5:%6")
                                          .arg(y, 4, 10, QLatin1Char('0'))
                                          .arg(mo, 2, 10, QLatin1Char('0'))
                                          .arg(d, 2, 10, QLatin1Char('0'))
                                          .arg(h, 2, 10, QLatin1Char('0'))
                                          .arg(mi, 2, 10, QLatin1Char('0'))
                                          .arg(s, 2, 10, QLatin1Char('0'))));
}

// Month, day and time are padded to two digits, but the year is not: 987 stays "987". Dots stand
// between the time fields.
TEST(ForwardedStampTest, LocalTimeWithPaddedFields) {
    EXPECT_EQ(forwardedStamp(fromEpochMicros(localMicros(2024, 3, 5, 7, 8, 9))), QStringLiteral("2024-03-05 07.08.09"));
    EXPECT_EQ(forwardedStamp(fromEpochMicros(localMicros(987, 1, 2, 3, 4, 5))), QStringLiteral("987-01-02 03.04.05"));
}

// The source is taken by value so that the coroutine owns it while it is suspended between chunks.
QCoro::Task<QByteArray> readAll(UploadSource source) {
    QByteArray all;
    auto stream = source.openRead();
    QCORO_FOREACH(const QByteArray& chunk, stream) { all += chunk; }
    co_return all;
}

TEST(UploadSourceTest, FromFileStreamsTheWholeFileAgainAndAgain) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    QByteArray content(700'000, 'x');
    // The bytes repeat only after 256 positions, so lost or shifted data shows up in more cases
    // than with a constant fill.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    // Closed first so that all bytes are on disk before the source takes the file's size.
    f.close();
    const auto source = UploadSource::fromFile(path);
    EXPECT_EQ(source.name, QStringLiteral("data.bin"));
    EXPECT_EQ(source.size, 700'000);
    EXPECT_EQ(source.path, path);
    EXPECT_EQ(kelpbox::testing::runSync(readAll(source)), content);
    EXPECT_EQ(kelpbox::testing::runSync(readAll(source)), content) << "openRead starts over";
}

} // namespace
