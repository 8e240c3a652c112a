// What the viewers do with a file's bytes: pictures decoded no larger than
// shown, whatever size they claim, and copies saved a slice at a time.

#include "core/test_media.h"
#include "core/widgets/bounded_image.h"
#include "features/preview/file_content.h"
#include "support/run_sync.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// Distinct colours in a sample of the picture.
int coloursIn(const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += std::max(1, image.height() / 40))
        for (int x = 0; x < image.width(); x += std::max(1, image.width() / 40))
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

// Runs in a child process whose address space has 96 MiB to spare; exits 0
// once the whole file has been copied.
[[noreturn]] void copyWithMemoryToSpare(const QString& source, const QString& target, qint64 size) {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    qint64 vmKb = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            vmKb = line.mid(7).trimmed().split(' ').first().toLongLong();
    const rlim_t limit = rlim_t(vmKb) * 1024 + 96 * 1024 * 1024;
    const rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
    runSync(copyFileInSlices(source, target), std::chrono::seconds(120));
    std::exit(QFileInfo(target).size() == size ? 0 : 3);
}

} // namespace

TEST(BoundedImage, TheDecodedSizeForABound) {
    struct Case {
        QSize source;
        QSize bound;
        QSize decoded;
    };
    const Case cases[] = {
        {{4000, 3000}, {2000, 1600}, {2000, 1500}},
        {{4000, 3000}, {400, 0}, {400, 300}},
        {{300, 200}, {2000, 1600}, {300, 200}},     // never larger than the source
        {{20000, 20000}, {2560, 1600}, {1600, 1600}},
        {{20000, 100}, {0, 0}, {4096, 20}},         // no bound: still at most 4096 a side
        {{100, 1'000'000}, {400, 0}, {1, 4096}},    // a width alone does not free the height
    };
    for (const Case& c : cases)
        EXPECT_EQ(boundedDecodeSize(c.source, c.bound), c.decoded) << c.source.width() << "x" << c.source.height();
}

TEST(BoundedImage, A20000By20000PngShowsSmall) {
    QTemporaryDir dir;
    const QString png = makeHugePng(dir.path(), "huge.png", 20'000, 20'000);
    ASSERT_FALSE(png.isEmpty());
    // Decoded whole it would take 400 MB: Qt refuses, and the picture would not show at all.
    EXPECT_TRUE(QImageReader(png).read().isNull());

    const QImage shown = decodeBounded(png, QSize(2560, 1600));
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(1600, 1600));
    EXPECT_GE(coloursIn(shown), 2) << "the band across the picture survives the shrinking";
}

TEST(BoundedImage, ScaledFormatsAndBrokenFiles) {
    QTemporaryDir dir;
    QImage photo(3000, 2000, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    QPainter(&photo).fillRect(0, 0, 1500, 2000, Qt::yellow);
    const QString jpg = dir.filePath("photo.jpg");
    ASSERT_TRUE(photo.save(jpg, "JPG"));
    const QImage small = decodeBounded(jpg, QSize(300, 0));
    EXPECT_EQ(small.size(), QSize(300, 200));
    EXPECT_EQ(QColor(small.pixel(20, 100)).hue() / 10, QColor(Qt::yellow).hue() / 10);

    const QString broken = dir.filePath("broken.png");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'x'));
    f.close();
    EXPECT_TRUE(decodeBounded(broken, QSize(100, 100)).isNull());
    EXPECT_TRUE(decodeBounded(dir.filePath("missing.png"), QSize(100, 100)).isNull());
}

// A rounded crop as the software scene graph shows a rounded picture: the
// middle of the picture scaled to cover the box, clear outside the corners.
// Through the provider, as the picture's address asks for it.
TEST(BoundedImage, ARoundedCropCoversTheBoxAndClearsItsCorners) {
    QTemporaryDir dir;
    // Left half blue, right half red; a green stripe down the middle.
    QImage wide(400, 200, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    QPainter paint(&wide);
    paint.fillRect(200, 0, 200, 200, Qt::red);
    paint.fillRect(170, 0, 60, 200, Qt::green);
    paint.end();
    const QString png = dir.filePath("wide name?.png");
    ASSERT_TRUE(wide.save(png));

    DriveImageProvider provider;
    const QString id = QString::fromLatin1(QUrl::toPercentEncoding(png));
    QSize size;
    EXPECT_EQ(provider.requestImage(id, &size, QSize()).size(), QSize(400, 200)) << "no crop asked";
    const QImage square = provider.requestImage(id + "?crop=100x100&radius=20", &size, QSize());
    ASSERT_EQ(square.size(), QSize(100, 100));
    EXPECT_EQ(size, QSize(100, 100));
    const auto at = [&](int x, int y) { return square.pixelColor(x, y); };
    // The middle 200 of 400 columns, halved: blue, then red, the stripe at the centre.
    EXPECT_EQ(at(10, 50), QColor(Qt::blue));
    EXPECT_EQ(at(90, 50), QColor(Qt::red));
    EXPECT_EQ(at(50, 50).green(), 255);
    EXPECT_EQ(at(0, 0).alpha(), 0) << "a corner is clear";
    EXPECT_EQ(at(99, 99).alpha(), 0) << "a corner is clear";
    EXPECT_EQ(at(50, 0).alpha(), 255) << "the edges between the corners are not";
    EXPECT_EQ(at(0, 50).alpha(), 255) << "the edges between the corners are not";

    const QImage strip = roundedCrop(wide, QSize(40, 200), 0);
    ASSERT_EQ(strip.size(), QSize(40, 200));
    EXPECT_EQ(strip.pixelColor(0, 0), QColor(Qt::green)) << "a tall box takes the middle columns at full height";
    EXPECT_EQ(strip.pixelColor(39, 199), QColor(Qt::green));
    EXPECT_TRUE(roundedCrop(QImage(), QSize(10, 10), 2).isNull());
    EXPECT_EQ(provider.requestImage(id + "?crop=0x100&radius=20", &size, QSize()).size(), QSize(400, 200))
        << "an empty box asks for no crop";
}

TEST(SaveCopy, AFileLargerThanMemoryAllowsIsSaved) {
    QTemporaryDir dir;
    const QString source = dir.filePath("movie.mp4");
    const QString target = dir.filePath("saved/movie.mp4");
    constexpr qint64 kSize = 256 * 1024 * 1024;
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kSize)); // sparse: nothing is written
        f.seek(kSize - 4);
        f.write("tail");
    }
    QDir().mkpath(dir.filePath("saved"));
    // Reading the 256 MiB file whole fails there; a copy in slices does not.
    EXPECT_EXIT(copyWithMemoryToSpare(source, target, kSize), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(QFileInfo(target).size(), kSize);
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    saved.seek(kSize - 4);
    EXPECT_EQ(saved.read(4), "tail");
}

TEST(SaveCopy, AFailedCopyLeavesNothingBehind) {
    QTemporaryDir dir;
    EXPECT_THROW(runSync(copyFileInSlices(dir.filePath("gone.bin"), dir.filePath("out.bin"))), FileSystemError);
    EXPECT_FALSE(QFile::exists(dir.filePath("out.bin")));
    const QString source = dir.filePath("a.txt");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    f.close();
    EXPECT_THROW(runSync(copyFileInSlices(source, dir.filePath("no/such/folder/a.txt"))), FileSystemError);
}
