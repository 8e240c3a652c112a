/*
 * Checks which files get a thumbnail and what it looks like. Helpers form a chain: twoTone draws
 * an image, encode turns it into file bytes, writeFile stores them in a temporary folder, and
 * thumbnailOf runs Thumbnailer::fromFile and decodes the JPEG that comes back. Bytes are built by
 * hand where that chain can't give the input, such as a false PNG header. The QTemporaryDir must
 * outlive the call, because its destructor deletes the folder.
 */
#include "data/local/thumbnailer.h"

#include "support/busy_thread_pool.h"
#include "support/run_sync.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <optional>

using namespace kelpbox;
using kelpbox::testing::runSync;

namespace {

TEST(ThumbnailerTest, CanThumbnailBySizeAndExtension) {
    struct Row {
        const char* name;
        std::int64_t size;
        bool expected;
    };
    // The size limit is inclusive: 41,943,040 bytes (40 x 1024 x 1024) pass and one more fails.
    // Only the text after the last dot counts, in upper or lower case, so archive.png.zip is
    // refused and a bare "jpg" has no extension. Size 0 passes here.
    const Row rows[] = {
        {"photo.JPG", 41'943'040, true},  {"photo.JPG", 41'943'041, false}, {"a.jpeg", 1, true},
        {"a.png", 0, true},               {"a.webp", 10, true},             {"a.gif", 10, true},
        {"a.bmp", 10, true},              {"scan.heic", 10, false},         {"clip.mp4", 10, false},
        {"jpg", 10, false},               {"trailing.", 10, false},         {"archive.png.zip", 10, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Thumbnailer::canThumbnail(QString::fromLatin1(r.name), r.size), r.expected) << r.name << " " << r.size;
}

// Red on the left, blue from column w / 2 on, so the colours tell which way a picture was turned.
QImage twoTone(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QRgb blue = qRgb(0, 0, 255);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(line + w / 2, line + w, blue);
    }
    return image;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

QByteArray encode(const QImage& image, const char* format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return out;
}

QImage thumbnailOf(const QString& path) {
    const auto bytes = runSync(Thumbnailer::fromFile(path), std::chrono::seconds(30));
    // A missing result becomes a null image of size 0 x 0, so the callers' size checks fail
    // instead of an empty optional being dereferenced.
    if (!bytes)
        return {};
    EXPECT_TRUE(bytes->startsWith("\xFF\xD8")) << "a JPEG";
    return QImage::fromData(*bytes, "JPEG");
}

struct SizeCase {
    const char* format;
    int w, h;
    int tw, th;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.format << ' ' << c.w << 'x' << c.h; }

class ThumbnailSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ThumbnailSizeTest, LongerSideBecomes360) {
    const SizeCase c = GetParam();
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("img.") + QLatin1String(c.format), encode(twoTone(c.w, c.h), c.format));
    const QImage thumb = thumbnailOf(path);
    ASSERT_FALSE(thumb.isNull());
    // The shorter side keeps the ratio, rounded: 4000 * 360 / 7000 = 205.7 gives 206. Small images
    // grow too, 100 x 50 to 360 x 180. For 7000 x 1 the short side would come to 0.05 and is held
    // at 1, so the thumbnail isn't empty.
    EXPECT_EQ(thumb.size(), QSize(c.tw, c.th));
}

INSTANTIATE_TEST_SUITE_P(Formats, ThumbnailSizeTest,
                         ::testing::Values(SizeCase{"jpg", 4000, 3000, 360, 270}, SizeCase{"png", 3000, 4000, 270, 360},
                                           SizeCase{"bmp", 100, 50, 360, 180}, SizeCase{"webp", 800, 600, 360, 270},
                                           SizeCase{"jpg", 360, 360, 360, 360}, SizeCase{"png", 7000, 1, 360, 1},
                                           // above the full-decode bound: decoded reduced, same answer
                                           SizeCase{"jpg", 7000, 4000, 360, 206}),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in these names,
                             // and each must be unique in the suite: jpg_4000x3000.
                             return std::string(info.param.format) + "_" + std::to_string(info.param.w) + "x" +
                                    std::to_string(info.param.h);
                         });

// Puts an APP1 Exif segment holding only an orientation tag right after SOI.
QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation) {
    QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08", 8); // big-endian, IFD0 at 8
    auto be16 = [](quint16 v) { QByteArray b(2, 0); qToBigEndian(v, b.data()); return b; };
    auto be32 = [](quint32 v) { QByteArray b(4, 0); qToBigEndian(v, b.data()); return b; };
    tiff += be16(1);                                          // one entry
    // An entry is 12 bytes: tag, type, count and a four-byte value field. A SHORT fills only the
    // first two bytes of that field, so two zero bytes pad it.
    tiff += be16(0x0112) + be16(3) + be32(1) + be16(orientation) + be16(0); // Orientation, SHORT
    tiff += be32(0);                                          // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The length counts its own two bytes but not the marker: 6 bytes of Exif header and 26 of
    // TIFF make 32, so 34 is written.
    const QByteArray segment = QByteArray("\xFF\xE1", 2) + be16(quint16(payload.size() + 2)) + payload;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

TEST(ThumbnailerTest, StoredOrientationIsAppliedToThePixels) {
    QTemporaryDir dir;
    // Stored 200x100, red on the left; orientation 6 means "turn 90 degrees clockwise to show".
    const QString path = writeFile(dir, QStringLiteral("rotated.jpg"), withExifOrientation(encode(twoTone(200, 100), "jpg"), 6));
    const QImage thumb = thumbnailOf(path);
    ASSERT_EQ(thumb.size(), QSize(180, 360));
    // Turned clockwise, 200 x 100 becomes 100 x 200 and is scaled to 180 x 360, with the stored
    // left half on top. Both samples lie 20 rows from an end, far from the seam at row 180, and
    // the loose colour bounds allow for JPEG loss.
    const QColor top = thumb.pixelColor(90, 20);
    const QColor bottom = thumb.pixelColor(90, 340);
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.blue(), 60);
    EXPECT_GT(bottom.blue(), 200);
    EXPECT_LT(bottom.red(), 60);
}

// The length field counts the data alone, while the CRC covers type and data together but not the
// length.
QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray out(4, 0);
    qToBigEndian(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, 0);
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc.data());
    return out + body + crc;
}

TEST(ThumbnailerTest, GivesNoneForWhatItCannotOrMustNotDecode) {
    QTemporaryDir dir;
    // A header claiming 30000 x 30000 pixels: decoding it whole would take 3.6 GB.
    QByteArray ihdr(13, 0);
    qToBigEndian(quint32(30000), ihdr.data());
    qToBigEndian(quint32(30000), ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 6; // RGBA
    // qCompress puts a four-byte length before the zlib stream; mid(4) drops it because IDAT holds
    // the bare stream.
    const QByteArray huge = QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr) +
                            pngChunk("IDAT", qCompress(QByteArray(64, 0)).mid(4)) + pngChunk("IEND", {});

    const QString cases[] = {
        writeFile(dir, QStringLiteral("notes.png"), "just some text, not an image\n"),
        writeFile(dir, QStringLiteral("empty.jpg"), {}),
        writeFile(dir, QStringLiteral("huge.png"), huge),
        dir.filePath(QStringLiteral("missing.jpg")),
    };
    for (const QString& path : cases)
        EXPECT_EQ(runSync(Thumbnailer::fromFile(path)), std::nullopt) << path.toStdString();
}

TEST(ThumbnailerTest, ASmallGifIsEnlarged) {
    // Qt writes no GIF, so this one is spelled out: 1 x 1, one white pixel.
    const QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                         "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                         "\x02\x02D\x01\x00;",
                         43);
    QTemporaryDir dir;
    const QImage thumb = thumbnailOf(writeFile(dir, QStringLiteral("dot.gif"), gif));
    EXPECT_EQ(thumb.size(), QSize(360, 360));
}

TEST(ThumbnailerTest, RunsOnItsOwnWorkerWhenTheSharedPoolIsBusy) {
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("p.png"), encode(twoTone(400, 300), "PNG"));
    const kelpbox::testing::BusyGlobalPool busy;
    // Declared outside the macro so the result can be checked after it. If the wait throws, bytes
    // stays empty and the ASSERT below ends the test before the dereference.
    std::optional<QByteArray> bytes;
    EXPECT_NO_THROW(bytes = runSync(Thumbnailer::fromFile(path), std::chrono::seconds(20)));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(QImage::fromData(*bytes, "JPEG").size(), QSize(360, 270));
}

TEST(ThumbnailerTest, FormatIsTakenFromTheContentNotTheName) {
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("really-a-png.jpg"), encode(twoTone(100, 50), "png"));
    EXPECT_EQ(thumbnailOf(path).size(), QSize(360, 180));
}

} // namespace
