/*
 * Runs the file cache on a real temporary directory and compares the files left on disk and the
 * sizes it reports with the expected ones. Below the root, data sits in files/<id>/<name>,
 * parts/<id>/<number>, thumbs/<id>.jpg and tmp. Tests mostly write files there directly and stamp
 * their use time through a virtual clock, then call the cache and wait for its asynchronous work.
 * Because the cache measures the disk once and afterwards keeps a running total, files written
 * directly have to be there before the first size is asked for. The rest covers hostile ids and
 * names, links, temporary files and an unknown base directory.
 */
#include "data/local/file_cache.h"

#include "base/errors.h"
#include "base/virtual_clock.h"
#include "support/run_sync.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <set>
#include <string>
#include <vector>

using namespace kelpbox;
using kelpbox::testing::runSync;
using namespace std::chrono_literals;

namespace {

// A cache under a fresh temporary directory, with a virtual clock so that
// use times can be set exactly.
class CacheFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // If the temporary directory could not be made, the paths below would point elsewhere, so
        // this stops the test before a file is written.
        ASSERT_TRUE(tmp.isValid());
        base = tmp.path() + QStringLiteral("/cache");
    }

    // The cache adds the kelpbox folder to the base it is given, so the tests build the same path
    // themselves and do not ask the code under test for it.
    QString rootPath() const { return base + QStringLiteral("/kelpbox"); }

    // Writes `bytes` bytes at <root>/<rel> and marks it used `age` before now.
    void put(const QString& rel, int bytes, std::chrono::seconds age = 0s) {
        // The file is written straight to disk and not through place, so a cache that has already
        // measured its sizes does not learn about it.
        const QString path = rootPath() + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        // A failed assertion here returns from this helper but not from the test that called it.
        // The test then goes on and is reported as failed.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
        f.close();
        const DateTime now = clock.now();
        // Touch stamps a file with the clock's current time, so the clock is set back for the call
        // and then restored. With an age of 30 s, the file counts as last used 30 s before now.
        clock.setTime(now - age);
        cache.touch(path);
        clock.setTime(now);
    }

    // Every file below the root, as paths relative to it.
    std::set<std::string> tree() const {
        // A sorted set makes the result independent of the order in which the disk is walked.
        // Directories are not listed, so an empty one left behind goes unnoticed here.
        std::set<std::string> out;
        QDirIterator it(rootPath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.insert(QDir(rootPath()).relativeFilePath(it.next()).toStdString());
        return out;
    }

    // The members below depend on this order: the cache is given the clock and a callback that
    // reads base, so both must exist before it and outlive it.
    QTemporaryDir tmp;
    QString base;
    VirtualClock clock;
    // The base is still empty when the cache is built and gets its value in SetUp. This works
    // because the callback reads it at the time the cache asks, not at construction.
    FileCache cache{[this] { return base; }, clock};
};

// The path is relative to the cache root, and the age says how long before now the file was last
// used.
struct Entry {
    const char* path;
    int bytes;
    int ageSeconds;
};

// One row of the table. Fields that an operation does not use keep a filler value, such as the
// expected size of -1 on the trim and clear rows, which is not compared there.
struct CacheCase {
    const char* name;
    std::vector<Entry> entries;
    enum Op { trim, clear, sizeOf, sizeBytes } op;
    std::int64_t limit;                  // trim
    std::vector<const char*> ids;        // keep (trim, clear) or the ids measured (sizeOf)
    std::set<std::string> expectedTree;  // after the operation
    std::int64_t expectedBytes = -1;     // sizeOf, sizeBytes
};

// The usual layout: three ids of 10 bytes used 30, 20 and 10 s ago, a thumbnail and a temp file.
std::vector<Entry> threeIds() {
    // The three ids add up to 30 bytes, and with the 1000-byte thumbnail to 1030. The 500 bytes in
    // tmp are large enough to show up at once if a total wrongly included them.
    return {{"files/a/a.bin", 10, 30}, {"files/b/b.bin", 10, 20}, {"files/c/c.bin", 10, 10},
            {"thumbs/a.jpg", 1000, 1}, {"tmp/1_0_part", 500, 1}};
}

const std::set<std::string> kThumbAndTmp{"thumbs/a.jpg", "tmp/1_0_part"};

// Takes the base set by value, so the shared constant stays unchanged when a row adds its own
// files.
std::set<std::string> with(std::set<std::string> base, std::initializer_list<const char*> more) {
    for (const char* m : more)
        base.insert(m);
    return base;
}

// The test library finds this function through the namespace of the type, so it has to stay in the
// same namespace as the struct.
void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class CacheTable : public CacheFixture, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(CacheTable, LeavesTheExpectedTree) {
    // The files are in place before the cache is first asked to do something, so its one
    // measurement of the disk sees them.
    const CacheCase& c = GetParam();
    for (const Entry& e : c.entries)
        put(QString::fromLatin1(e.path), e.bytes, std::chrono::seconds(e.ageSeconds));
    // The same set means the ids to spare for trim and clear, and the ids to measure for sizeOf.
    QSet<QString> ids;
    for (const char* id : c.ids)
        ids.insert(QString::fromLatin1(id));

    switch (c.op) {
    case CacheCase::trim:
        runSync(cache.trim(c.limit, ids));
        break;
    case CacheCase::clear:
        runSync(cache.clear(ids));
        break;
    case CacheCase::sizeOf:
        EXPECT_EQ(runSync(cache.sizeOf(ids)), c.expectedBytes);
        break;
    case CacheCase::sizeBytes:
        EXPECT_EQ(runSync(cache.sizeBytes()), c.expectedBytes);
        break;
    }
    // The tree is compared after the two size queries as well, which shows that measuring deletes
    // nothing.
    EXPECT_EQ(tree(), c.expectedTree);
}

// With 30 bytes in three ids, a limit of 30 deletes nothing, and a limit of 20 removes a, the
// oldest, and stops at 20. A limit of 0 still leaves c, since the newest id stays. In the row
// about files and parts, x was last used 1 s ago through its part, y 50 s and z 200 s ago, so z
// and y go, and x keeps even its old copy. The sizeOf row gives 10 + 7 + 3 = 20, and the id
// without data adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CacheTable,
    ::testing::Values(
        CacheCase{"TrimUnderLimitDeletesNothing", threeIds(), CacheCase::trim, 30, {},
                  with(kThumbAndTmp, {"files/a/a.bin", "files/b/b.bin", "files/c/c.bin"})},
        CacheCase{"TrimToZeroKeepsOnlyTheNewest", threeIds(), CacheCase::trim, 0, {},
                  with(kThumbAndTmp, {"files/c/c.bin"})},
        CacheCase{"TrimStopsOnceItFits", threeIds(), CacheCase::trim, 20, {},
                  with(kThumbAndTmp, {"files/b/b.bin", "files/c/c.bin"})},
        // Counting the kept id would push the total over the limit and evict "b".
        CacheCase{"TrimNeitherCountsNorEvictsKeptIds",
                  {{"files/k/k.bin", 1000, 100}, {"files/b/b.bin", 10, 20}, {"files/c/c.bin", 10, 10}},
                  CacheCase::trim, 20, {"k"},
                  {"files/k/k.bin", "files/b/b.bin", "files/c/c.bin"}},
        CacheCase{"TrimWithEveryIdKeptDoesNothing", threeIds(), CacheCase::trim, 0, {"a", "b", "c"},
                  with(kThumbAndTmp, {"files/a/a.bin", "files/b/b.bin", "files/c/c.bin"})},
        CacheCase{"TrimOfAnEmptyCacheDoesNothing", {}, CacheCase::trim, 0, {}, {}},
        // "x" has an old full copy but a fresh part, so it is the newest id; its
        // copy and parts go together when it goes.
        CacheCase{"TrimTakesAnIdFromFilesAndPartsAsOne",
                  {{"files/x/x.bin", 10, 100}, {"parts/x/0", 10, 1}, {"parts/y/0", 10, 50}, {"parts/y/1", 10, 50},
                   {"files/z/z.bin", 10, 200}, {"parts/z/0", 10, 200}},
                  CacheCase::trim, 0, {}, {"files/x/x.bin", "parts/x/0"}},
        CacheCase{"TrimIgnoresThumbnailsInTheTotal",
                  {{"files/b/b.bin", 10, 20}, {"files/c/c.bin", 10, 10}, {"thumbs/b.jpg", 5000, 1}},
                  CacheCase::trim, 20, {}, {"files/b/b.bin", "files/c/c.bin", "thumbs/b.jpg"}},
        CacheCase{"ClearWithoutKeepSparesThumbsAndTmp",
                  {{"files/a/a.bin", 10, 30}, {"parts/b/0", 10, 20}, {"thumbs/a.jpg", 1000, 1},
                   {"tmp/1_0_part", 500, 1}},
                  CacheCase::clear, 0, {}, kThumbAndTmp},
        CacheCase{"ClearLeavesExactlyTheKeptIds",
                  {{"files/a/a.bin", 10, 30}, {"parts/a/0", 10, 30}, {"files/b/b.bin", 10, 20}, {"parts/c/0", 10, 1},
                   {"thumbs/b.jpg", 10, 1}},
                  CacheCase::clear, 0, {"a"}, {"files/a/a.bin", "parts/a/0", "thumbs/b.jpg"}},
        CacheCase{"SizeOfCountsCopiesAndPartsButNotThumbnails",
                  {{"files/a/a.bin", 10, 1}, {"parts/a/0", 7, 1}, {"parts/a/1", 3, 1}, {"thumbs/a.jpg", 1000, 1},
                   {"files/b/b.bin", 100, 1}},
                  CacheCase::sizeOf, 0, {"a", "missing"},
                  {"files/a/a.bin", "parts/a/0", "parts/a/1", "thumbs/a.jpg", "files/b/b.bin"}, 20},
        CacheCase{"SizeOfIdsWithoutDataIsZero", {}, CacheCase::sizeOf, 0, {"nothing", "../.."}, {}, 0},
        CacheCase{"SizeBytesCountsThumbnailsButNotTmp", threeIds(), CacheCase::sizeBytes, 0, {},
                  with(kThumbAndTmp, {"files/a/a.bin", "files/b/b.bin", "files/c/c.bin"}), 1030}),
    [](const ::testing::TestParamInfo<CacheCase>& info) { return std::string(info.param.name); });

// The disk is measured once; after that the sizes are a running total, so a
// read costs nothing however often it comes. What lands behind the cache's
// back is not looked for.
TEST_F(CacheFixture, SizesAreMeasuredOnceAndThenKept) {
    for (const Entry& e : threeIds())
        put(QString::fromLatin1(e.path), e.bytes);
    // The first size query measures the disk: 30 bytes in files and 1000 in the thumbnail. What is
    // written after this line is not seen.
    EXPECT_EQ(runSync(cache.sizeBytes()), 1030);
    put(QStringLiteral("files/d/d.bin"), 500);
    put(QStringLiteral("thumbs/d.jpg"), 50);
    EXPECT_EQ(runSync(cache.sizeBytes()), 1030);
    // Id a still counts its 10 bytes, while the 500 bytes of d were written after the measurement
    // and add nothing.
    EXPECT_EQ(runSync(cache.sizeOf({QStringLiteral("a"), QStringLiteral("d")})), 10);
}

// The running total follows what the cache places and removes; a file still
// being written is not counted until it is placed under its name.
TEST_F(CacheFixture, TheRunningTotalFollowsPlacementsAndRemovals) {
    // Three files are on disk before the first measurement, and one of them is a partial download
    // whose 7 bytes must stay out of the totals.
    put(QStringLiteral("files/a/a.bin"), 10);
    put(QStringLiteral("files/a/a.bin.download"), 7);
    put(QStringLiteral("thumbs/a.jpg"), 5);
    // Gives the total with thumbnails, the part that clearing can free, and the size of ids a and
    // b together. Each expected triple below follows this order.
    const auto sizes = [&] {
        return std::vector<std::int64_t>{runSync(cache.sizeBytes()), runSync(cache.clearableBytes()),
                                         runSync(cache.sizeOf({QStringLiteral("a"), QStringLiteral("b")}))};
    };
    // The total is 10 for the copy plus 5 for the thumbnail, and the thumbnail is not in the other
    // two numbers.
    EXPECT_EQ(sizes(), (std::vector<std::int64_t>{15, 10, 10})) << "the partial is not counted";

    // Follows the way real data enters the cache: write to a temporary file, then let place move
    // it to its final path. Place is also the step that updates the running total.
    const auto placed = [&](const QString& to, int bytes) {
        const QString from = cache.tempFile(QStringLiteral("t"));
        QFile f(from);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'y'));
        f.close();
        cache.place(from, to);
        // The temporary file must be gone, which shows that place moves the file and does not
        // leave a second copy in tmp.
        EXPECT_FALSE(QFileInfo::exists(from));
    };
    placed(cache.partFor(QStringLiteral("b"), 0), 20);
    placed(cache.thumbnailFor(QStringLiteral("b")), 3);
    placed(cache.fileFor(QStringLiteral("a"), QStringLiteral("a.bin")), 4); // replaces the 10 bytes
    placed(cache.fileFor(QStringLiteral("b"), QStringLiteral("b.bin")) + QStringLiteral(".download"), 50);
    // Id a now has 4 bytes instead of 10 and b has a part of 20, which makes 24. The thumbnails of
    // 5 and 3 bring the total to 32, and the 50 bytes under the .download name are left out.
    EXPECT_EQ(sizes(), (std::vector<std::int64_t>{32, 24, 24}));

    runSync(cache.remove(QStringLiteral("b")));
    // Removing b takes away its part of 20 and its thumbnail of 3, which leaves 4 bytes for a and
    // the 5 of its thumbnail.
    EXPECT_EQ(sizes(), (std::vector<std::int64_t>{9, 4, 4}));
    placed(cache.partFor(QStringLiteral("c"), 0), 6);
    // Ids a and c hold 4 and 6 bytes, and a limit of 0 evicts a. That leaves 6 for c and 11 with
    // the thumbnail of a, which trim does not delete.
    runSync(cache.trim(0, {}));
    EXPECT_EQ(sizes(), (std::vector<std::int64_t>{11, 6, 0})) << "the newest id stays";
    runSync(cache.clear({}));
    EXPECT_EQ(sizes(), (std::vector<std::int64_t>{5, 0, 0})) << "thumbnails stay";
    // Unlike clear, this call also takes the thumbnails, so the last 5 bytes go as well.
    runSync(cache.clearAll());
    EXPECT_EQ(sizes(), (std::vector<std::int64_t>{0, 0, 0}));
}

TEST_F(CacheFixture, PathsFollowTheLayoutAndSanitiseNames) {
    // The id goes into the path as it is, while in the name each of the slash, the colon and the
    // question mark turns into an underscore.
    EXPECT_EQ(cache.fileFor(QStringLiteral("abc"), QStringLiteral("a/b:c?.txt")), rootPath() + "/files/abc/a_b_c_.txt");
    EXPECT_EQ(cache.partFor(QStringLiteral("tg-42"), 3), rootPath() + "/parts/tg-42/3");
    EXPECT_EQ(cache.thumbnailFor(QStringLiteral("x_Y-9")), rootPath() + "/thumbs/x_Y-9.jpg");
    EXPECT_FALSE(QFileInfo::exists(rootPath())) << "naming a path creates nothing";

    // The path is returned when the file exists on disk, so the same question gives none before
    // the file is written and the path afterwards.
    EXPECT_EQ(cache.existing(QStringLiteral("abc"), QStringLiteral("n.txt")), std::nullopt);
    put(QStringLiteral("files/abc/n.txt"), 3);
    EXPECT_EQ(cache.existing(QStringLiteral("abc"), QStringLiteral("n.txt")), rootPath() + "/files/abc/n.txt");
}

TEST(CacheSafeNameTest, MakesEveryNameASafePathComponent) {
    struct Row {
        QString in;
        QString out;
    };
    // Long enough to force a cut: the expected result has 196 letters plus the 4 characters of
    // .mp4, which is 200 bytes, so the extension is kept and the stem is shortened.
    const QString longStem(300, QLatin1Char('x'));
    // Names that Windows reserves for devices get a leading underscore, whatever their case and
    // even with an extension. The superscript digits 1, 2 and 3 count as device digits there, but
    // the superscript 4 and the Arabic-Indic 1 do not, so those names stay as they are. Trailing
    // dots and spaces are dropped because Windows ignores them.
    const Row rows[] = {
        {QStringLiteral("a/b:c?.txt"), QStringLiteral("a_b_c_.txt")},
        {QStringLiteral("q\\w*e\"r<t>y|.md"), QStringLiteral("q_w_e_r_t_y_.md")},
        {QStringLiteral("tab\there\x01.txt"), QStringLiteral("tab_here_.txt")},
        {QStringLiteral(".."), QStringLiteral("_")},
        {QStringLiteral("."), QStringLiteral("_")},
        {QStringLiteral(""), QStringLiteral("_")},
        {QStringLiteral("report. . "), QStringLiteral("report")},
        {QStringLiteral("CON"), QStringLiteral("_CON")},
        {QStringLiteral("nul.txt"), QStringLiteral("_nul.txt")},
        {QStringLiteral("Com1.tar.gz"), QStringLiteral("_Com1.tar.gz")},
        {QStringLiteral("lpt9"), QStringLiteral("_lpt9")},
        {QString::fromUtf8("COM\u00B9.txt"), QString::fromUtf8("_COM\u00B9.txt")},
        {QString::fromUtf8("com\u00B2"), QString::fromUtf8("_com\u00B2")},
        {QString::fromUtf8("LPT\u00B3.log"), QString::fromUtf8("_LPT\u00B3.log")},
        {QString::fromUtf8("lpt\u00B9 "), QString::fromUtf8("_lpt\u00B9")},
        {QString::fromUtf8("COM\u2074.txt"), QString::fromUtf8("COM\u2074.txt")},
        {QString::fromUtf8("COM\u0661.txt"), QString::fromUtf8("COM\u0661.txt")},
        {QStringLiteral("console.txt"), QStringLiteral("console.txt")},
        {QStringLiteral(".profile"), QStringLiteral(".profile")},
        {longStem + QStringLiteral(".mp4"), QString(196, QLatin1Char('x')) + QStringLiteral(".mp4")},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FileCache::safeName(r.in), r.out) << r.in.toStdString();

    // Cut by encoded length, keeping the extension and whole characters.
    const QString wide = QString(150, QChar(0x00E9)) + QString::fromUtf8("\xF0\x9F\x93\x81") + QStringLiteral(".jpeg");
    // The accented letters take 2 bytes each, so the limit has to be applied to the encoded
    // length: after the 5 bytes of .jpeg, 195 remain, which hold at most 97 of them.
    const QString cut = FileCache::safeName(wide);
    // An upper bound and not an exact size, since a character of several bytes that does not fit
    // whole is left out and can leave a byte or more unused.
    EXPECT_LE(cut.toUtf8().size(), 200);
    EXPECT_TRUE(cut.endsWith(QStringLiteral(".jpeg")));
    // The extension takes the last 5 characters, so this looks at the character just before it. A
    // high surrogate there would mean that a pair had been cut in half.
    EXPECT_FALSE(cut.at(cut.size() - 6).isHighSurrogate());
}

TEST_F(CacheFixture, CraftedIdsAreRefusedAndNothingOutsideTheRootIsTouched) {
    // A neighbour of the cache that a crafted id would aim at.
    const QString victim = tmp.path() + QStringLiteral("/victim");
    // Gives the neighbour the same files folder that a cache root has, so an id that climbed out
    // to it would find something to act on.
    QDir().mkpath(victim + QStringLiteral("/files/x"));
    QFile f(victim + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("precious");
    f.close();
    put(QStringLiteral("files/ok/ok.bin"), 4);

    // Directories and hidden entries are included, so a folder created by a refused call would
    // show up too. Names are compared, not contents.
    auto snapshot = [&] {
        std::set<std::string> all;
        QDirIterator it(tmp.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            all.insert(it.next().toStdString());
        return all;
    };
    const auto before = snapshot();

    // The ids try path separators, parent folders, device names, an empty text, a space, escapes,
    // a dot, a drive letter and great length. Ids that the other tests use successfully consist of
    // letters, digits, hyphens and underscores.
    const QString crafted[] = {
        QStringLiteral(".."),           QStringLiteral("."),         QStringLiteral("../../victim"),
        QStringLiteral("a/b"),          QStringLiteral("a\\b"),      QStringLiteral("CON"),
        QStringLiteral("nul"),          QStringLiteral("COM3"),      QStringLiteral(""),
        QStringLiteral("x y"),          QStringLiteral("%2e%2e"),    QStringLiteral("id.jpg"),
        QStringLiteral("C:"),           QString(201, QLatin1Char('a')),
    };
    for (const QString& id : crafted) {
        SCOPED_TRACE(id.toStdString());
        // The calls that build a path throw, because they have no correct path to return for such
        // an id.
        EXPECT_THROW(cache.fileFor(id, QStringLiteral("n.txt")), ArgumentError);
        EXPECT_THROW(cache.partFor(id, 0), ArgumentError);
        EXPECT_THROW(cache.thumbnailFor(id), ArgumentError);
        // Queries and removal treat it as an id with nothing cached.
        EXPECT_EQ(cache.existing(id, QStringLiteral("n.txt")), std::nullopt);
        EXPECT_EQ(runSync(cache.sizeOf({id})), 0);
        EXPECT_NO_THROW(runSync(cache.remove(id)));
    }
    EXPECT_THROW(cache.tempFile(QStringLiteral("../x")), ArgumentError);
    // Also shows that the refused calls made no directories of their own before they threw.
    EXPECT_EQ(snapshot(), before);

    // A name never leaves its id's directory, whatever it holds.
    for (const QString& name : {QStringLiteral("../../victim/keep.txt"), QStringLiteral(".."), QStringLiteral("/etc/x")}) {
        // The id is valid here and just the name is hostile. Unlike an id, a name is rewritten and
        // not refused, so the two dots on their own become a single underscore.
        const QString path = cache.fileFor(QStringLiteral("ok"), name);
        // The path is cleaned first, so that a parent step inside it would be resolved before the
        // prefix is compared.
        EXPECT_TRUE(QDir::cleanPath(path).startsWith(rootPath() + QStringLiteral("/files/ok/"))) << path.toStdString();
    }
}

TEST_F(CacheFixture, LinksInTheCacheAreRemovedNotFollowed) {
    const QString outside = tmp.path() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    QFile f(outside + QStringLiteral("/data.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(50, 'o'));
    f.close();
    QDir().mkpath(rootPath() + QStringLiteral("/files"));
    QDir().mkpath(rootPath() + QStringLiteral("/parts"));
    // The link takes the place of an id's directory. If the cache followed it, measuring would
    // count the 50 bytes outside and deleting would remove them.
    ASSERT_TRUE(QFile::link(outside, rootPath() + QStringLiteral("/files/evil")));
    ASSERT_TRUE(QFile::link(outside, rootPath() + QStringLiteral("/parts/other")));
    put(QStringLiteral("files/a/a.bin"), 10, 10s);

    // The size is 0 because the link is not followed to the data behind it.
    EXPECT_EQ(runSync(cache.sizeOf({QStringLiteral("evil")})), 0);
    runSync(cache.remove(QStringLiteral("evil")));
    // Each deleting call meets a link: remove takes the one named evil, and clear, which keeps
    // just a, takes the one under parts. The call after it removes what is left, including the
    // root.
    runSync(cache.clear({QStringLiteral("a")}));
    runSync(cache.clearAll());

    // The data outside has to survive all three calls, while the cache's own root is gone.
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/data.bin")));
    EXPECT_FALSE(QFileInfo::exists(rootPath()));
}

TEST_F(CacheFixture, TempFilesAskedForInOneMicrosecondDiffer) {
    // The virtual clock stands still, so both names get the same time.
    const QString a = cache.tempFile(QStringLiteral("part"));
    const QString b = cache.tempFile(QStringLiteral("part"));
    EXPECT_NE(a, b);
    for (const QString& p : {a, b}) {
        // The name begins with the clock's time in microseconds and ends with the requested label,
        // so what sets the two names apart has to lie between them.
        EXPECT_TRUE(p.startsWith(rootPath() + QStringLiteral("/tmp/") + QString::number(toEpochMicros(clock.now()))));
        EXPECT_TRUE(p.endsWith(QStringLiteral("_part")));
        // Asking for a temporary file returns a free path and does not create the file. The folder
        // for it is created, as checked below, so the caller can open the path at once.
        EXPECT_FALSE(QFileInfo::exists(p));
    }
    EXPECT_TRUE(QFileInfo(rootPath() + QStringLiteral("/tmp")).isDir());

    put(QStringLiteral("files/a/a.bin"), 1);
    // Clearing removes the tmp folder itself and leaves the cached files alone.
    runSync(cache.clearTemp());
    EXPECT_FALSE(QFileInfo::exists(rootPath() + QStringLiteral("/tmp")));
    EXPECT_EQ(tree(), std::set<std::string>{"files/a/a.bin"});
}

TEST_F(CacheFixture, RemoveDeletesCopyPartsAndThumbnailOfOneId) {
    put(QStringLiteral("files/a/a.bin"), 1);
    put(QStringLiteral("parts/a/0"), 1);
    put(QStringLiteral("thumbs/a.jpg"), 1);
    put(QStringLiteral("files/b/b.bin"), 1);
    runSync(cache.remove(QStringLiteral("a")));
    // An id with nothing cached is not an error, so callers need not check before they remove.
    runSync(cache.remove(QStringLiteral("never-cached")));
    EXPECT_EQ(tree(), std::set<std::string>{"files/b/b.bin"});
}

TEST_F(CacheFixture, TouchMovesTheUseTimeAndIgnoresFailures) {
    put(QStringLiteral("files/a/a.bin"), 1, 3600s);
    // Moves the clock on so that the touch below has a new time to set: the file was stamped an
    // hour back and must now carry the advanced time.
    clock.advance(5s);
    cache.touch(rootPath() + QStringLiteral("/files/a/a.bin"));
    const QDateTime mtime = QFileInfo(rootPath() + QStringLiteral("/files/a/a.bin")).lastModified();
    // The file time is read back in whole milliseconds, so the clock's finer value is rounded down
    // before the two are compared.
    EXPECT_EQ(fromQDateTime(mtime), std::chrono::floor<std::chrono::milliseconds>(clock.now()));
    cache.touch(rootPath() + QStringLiteral("/files/missing/none.bin")); // no throw
}

TEST(CacheRootTest, AnUnknownCacheDirectoryIsAnErrorNotTheFileSystemRoot) {
    // Building the cache succeeds even though the directory is unknown, because the callback's
    // answer matters when a path is first needed. The error therefore comes from the calls below.
    FileCache cache([] { return QString(); });
    EXPECT_THROW(cache.root(), StateError);
    EXPECT_THROW(cache.fileFor(QStringLiteral("a"), QStringLiteral("b")), StateError);
}

} // namespace
