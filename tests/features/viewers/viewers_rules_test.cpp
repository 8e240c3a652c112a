// The viewers' decisions that need no screen, as tables.

#include "features/music/artist_groups.h"
#include "features/music/track_art.h"
#include "features/player/playback_time.h"
#include "features/preview/file_content.h"
#include "features/preview/gallery_rules.h"
#include "features/preview/preview_rules.h"
#include "features/reader/pdf_rules.h"
#include "features/reader/text_document.h"
#include "models/telegram_exceptions.h"

#include "base/errors.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

// A null name stands for an id that no file has and yields an empty optional. Any other name is
// typed from its text alone, so the tables need no files on disk.
std::optional<FileType> typeOf(const char* name) {
    return name ? std::optional<FileType>(FileType::fromFileName(QString::fromUtf8(name))) : std::nullopt;
}

} // namespace

TEST(PreviewRules, TheViewForEachFileAndConnection) {
    struct Case {
        const char* name; // null: no file has the id
        bool connected;
        PreviewKind kind;
    };
    // A missing file gives notFound whichever way the connection stands, and the picture rows open
    // the gallery both with and without one. The connection decides for the others: report.pdf
    // goes from stored to demoPdf and clip.mp4 from stored to demoVideo, while song.mp3 and
    // notes.txt have no demo view and end as unsupported.
    const Case cases[] = {
        {nullptr, true, PreviewKind::notFound},     {nullptr, false, PreviewKind::notFound},
        {"song.mp3", true, PreviewKind::song},      {"song.mp3", false, PreviewKind::unsupported},
        {"a.png", true, PreviewKind::gallery},      {"a.jpg", false, PreviewKind::gallery},
        {"report.pdf", true, PreviewKind::stored},  {"report.pdf", false, PreviewKind::demoPdf},
        {"clip.mp4", true, PreviewKind::stored},    {"clip.mp4", false, PreviewKind::demoVideo},
        {"notes.txt", true, PreviewKind::stored},   {"notes.txt", false, PreviewKind::unsupported},
        {"brief.docx", false, PreviewKind::unsupported}, {"README", true, PreviewKind::stored},
    };
    // The label carries the connection after the name, because most names appear twice and the
    // name alone would not tell which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(previewKindFor(typeOf(c.name), c.connected), c.kind) << (c.name ? c.name : "(none)") << c.connected;
}

TEST(PreviewRules, PanelsAndFlagsAtTheTextLimit) {
    struct Case {
        const char* name;
        std::int64_t size;
        bool connected;
        StoredPanel panel;
        bool readsInApp;
        bool mediaMode;
        bool detailsButton;
    };
    // The text limit is inclusive at 524,288 bytes (512 × 1024): a.txt of that size opens as text,
    // and one byte more turns the panel to open and drops the details button. The limit is for
    // text alone, as a PDF of 900,000,000 bytes still reads in the app. An empty JSON file counts
    // as text too.
    const Case cases[] = {
        {"a.txt", 524'288, true, StoredPanel::text, true, false, true},
        {"a.txt", 524'289, true, StoredPanel::open, false, false, false},
        {"a.json", 0, true, StoredPanel::text, true, false, true},
        {"main.py", 600'000, true, StoredPanel::open, false, false, false},
        {"big.pdf", 900'000'000, true, StoredPanel::pdf, true, false, true},
        {"clip.mp4", 1000, true, StoredPanel::video, false, true, true},
        {"clip.mp4", 1000, false, StoredPanel::video, false, false, false},
        {"a.txt", 100, false, StoredPanel::text, true, false, false},
        {"photo.jpg", 100, false, StoredPanel::open, false, true, true},
        {"sheet.xlsx", 100, true, StoredPanel::open, false, false, false},
    };
    for (const Case& c : cases) {
        const FileType type = FileType::fromFileName(QString::fromUtf8(c.name));
        // Only the flags depend on the connection; the panel and readsInApp are worked out from
        // type and size. That is why the two clip.mp4 rows share the video panel, yet lose
        // mediaMode and the details button when not connected. A picture keeps both flags even
        // without a connection.
        const PreviewFlags flags = previewFlags(type, c.size, c.connected);
        EXPECT_EQ(storedPanelFor(type, c.size), c.panel) << c.name << " " << c.size;
        EXPECT_EQ(readsInApp(type, c.size), c.readsInApp) << c.name << " " << c.size;
        EXPECT_EQ(flags.mediaMode, c.mediaMode) << c.name << " " << c.connected;
        EXPECT_EQ(flags.detailsButton, c.detailsButton) << c.name << " " << c.size << " " << c.connected;
    }
}

TEST(PreviewRules, ADownloadFailureInOneSentence) {
    struct Case {
        // An exception_ptr lets one table hold unrelated types, the drive's own errors beside
        // std::runtime_error and std::bad_alloc, and hands them over without a throw in the test.
        std::exception_ptr error;
        QString text;
    };
    // An UnsupportedError's message is the whole sentence, with a stock one when it is empty.
    // Being offline is recognised in two forms, the Telegram exception and a StateError whose kind
    // is offline, and both give the same advice. A StateError without that kind falls to the
    // general form, "Couldn't download the file." followed by "Bad state:" and its message.
    const Case cases[] = {
        {std::make_exception_ptr(UnsupportedError(QStringLiteral("Demo files have no contents."))),
         "Demo files have no contents."},
        {std::make_exception_ptr(UnsupportedError(QString())), "Not available for demo files."},
        {TelegramOfflineException::ptr(), "You're offline. Connect to download this file."},
        {std::make_exception_ptr(StateError(QStringLiteral("Not connected"), FailureKind::offline)),
         "You're offline. Connect to download this file."},
        // The word is no sign: only the kind says the chat was out of reach.
        {std::make_exception_ptr(TelegramApiException(QStringLiteral("The storage chat went offline"), 400)),
         "Couldn't download the file. Telegram error 400: The storage chat went offline"},
        {DriveLockedException::ptr(),
         "Couldn't download the file. This drive is encrypted. Enter your passphrase to unlock it."},
        {std::make_exception_ptr(StateError(QStringLiteral("File not found"))),
         "Couldn't download the file. Bad state: File not found"},
        // A library's failure shows no text of its own: it may be no more than its type's name.
        {std::make_exception_ptr(std::runtime_error("disk full")),
         "Couldn't download the file. Something unexpected went wrong. Try again."},
        {std::make_exception_ptr(std::bad_alloc()),
         "Couldn't download the file. Something unexpected went wrong. Try again."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describeTransferError(c.error), c.text);
}

TEST(PreviewRules, DetailsOfTimeAndPlace) {
    struct Case {
        QDateTime time;
        QString text;
    };
    // The twelve-hour clock has its edge cases at hour 0, written as 12 AM, and hour 12, written
    // as 12 PM. Minutes are padded to two digits (15:07 becomes 3:07 PM), but hours and days are
    // not.
    const Case cases[] = {
        {QDateTime(QDate(2024, 3, 5), QTime(15, 7)), "Mar 5, 2024 · 3:07 PM"},
        {QDateTime(QDate(2025, 1, 31), QTime(0, 5)), "Jan 31, 2025 · 12:05 AM"},
        {QDateTime(QDate(2025, 12, 1), QTime(12, 30)), "Dec 1, 2025 · 12:30 PM"},
        {QDateTime(QDate(2025, 7, 9), QTime(11, 59)), "Jul 9, 2025 · 11:59 AM"},
        {QDateTime(QDate(2025, 7, 9), QTime(23, 0)), "Jul 9, 2025 · 11:00 PM"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatModifiedTime(c.time), c.text);
    // An empty folder list means the top of the drive. Otherwise the names follow "Home" in the
    // order given, outermost first.
    EXPECT_EQ(locationText({}), "Home");
    EXPECT_EQ(locationText({"Projects", "Work"}), "Home / Projects / Work");
}

TEST(PreviewRules, FilesThatRunWhenOpened) {
    // The last extension decides, whatever its case: exe.txt is a text file, and a bare "exe" has
    // no extension at all. A dot or space at the end must not hide the extension, since Windows
    // drops both from a file name, so "setup.exe." would still end up as setup.exe.
    const std::pair<const char*, bool> cases[] = {
        {"setup.exe", true},   {"SETUP.EXE", true},  {"install.msi", true}, {"run.bat", true},
        {"x.cmd", true},       {"tool.ps1", true},   {"a.vbs", true},       {"app.js", true},
        {"link.lnk", true},    {"site.url", true},   {"tweak.reg", true},   {"setup.exe.", true},
        {"setup.exe ", true},  {"script.sh", true},  {"main.py", true},     {"App.appimage", true},
        {"report.pdf", false}, {"photo.jpg", false}, {"notes.txt", false},  {"exe", false},
        {"archive.zip", false}, {"exe.txt", false},  {"README", false},
    };
    for (const auto& [name, runs] : cases)
        EXPECT_EQ(opensAsProgram(QString::fromUtf8(name)), runs) << name;
}

TEST(PreviewRules, SafeNamesToSaveUnder) {
    // Separators, reserved punctuation and control characters each become one underscore, so the
    // seven in "what?<>|*:\"" give seven. Dots and spaces at the end are cut, which leaves nothing
    // of ".." and brings in the fallback "file". Windows device names are matched on the whole
    // stem without regard to case: con.txt gets a prefix, console.txt does not, and COM0 is not
    // treated as one.
    const std::pair<QString, QString> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a\\b/c.txt", "a_b_c.txt"},
        {"what?<>|*:\".txt", "what_______.txt"},
        {"tab\there\n.txt", "tab_here_.txt"},
        {"trailing. . ", "trailing"},
        {"..", "file"},
        {"", "file"},
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"LPT1.log", "_LPT1.log"},
        {"COM0.txt", "COM0.txt"},
        {"console.txt", "console.txt"},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(safeFileName(name), safe) << name.toStdString();
    // The name has 304 characters and must shrink to at most 240 bytes. The cut has to come out of
    // the stem, because losing ".mp4" would change how the saved copy opens.
    const QString longName = QString(300, QLatin1Char('a')) + QStringLiteral(".mp4");
    const QString cut = safeFileName(longName);
    EXPECT_LE(cut.toUtf8().size(), 240);
    EXPECT_TRUE(cut.endsWith(".mp4"));
    // At 204 characters this name would pass a limit counted in characters, but it takes 200 × 2 +
    // 4 = 404 bytes in UTF-8. It fails if the length is ever measured in characters.
    const QString wide = QString(200, QChar(0x00e9)) + QStringLiteral(".txt"); // two bytes each
    EXPECT_LE(safeFileName(wide).toUtf8().size(), 240);
}

TEST(PreviewRules, AFailedSaveSaysWhyWithoutAPath) {
    QTemporaryDir dir;
    const QString source = dir.filePath("kept.bin");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("bytes");
    f.close();
    // A folder now sits where the third row wants to write its file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken"));
    // The function gets only the two paths and no error, so each row sets up a state of the disk
    // from which the cause can be told: no parent folder, no source, a folder in the target's
    // place. The last row has none of these and gets the general sentence.
    const struct {
        QString from;
        QString to;
        QString sentence;
    } table[] = {
        {source, dir.filePath("gone/copy.bin"), "that folder isn't there any more."},
        {dir.filePath("missing.bin"), dir.filePath("copy.bin"), "the file on this device couldn't be read."},
        {source, dir.filePath("taken"), "a folder of that name is already there."},
        {source, dir.filePath("copy.bin"), "the copy couldn't be written there."},
    };
    for (const auto& c : table) {
        const QString sentence = describeSaveFailure(c.from, c.to);
        EXPECT_EQ(sentence, c.sentence) << c.to.toStdString();
        // The sentence is meant for the user's eyes, so the temporary folder's path must not turn
        // up in it.
        EXPECT_FALSE(sentence.contains(dir.path()));
    }
}

TEST(PreviewRules, TextContentOrBinary) {
    EXPECT_EQ(decodeText(QByteArray()), QString());
    EXPECT_EQ(decodeText("caf\xc3\xa9\r\n"), QString::fromUtf8("café\r\n"));
    // The byte 0xff can't occur in UTF-8. It becomes U+FFFD (ef bf bd) and the text around it is
    // kept, so one bad byte does not make a file binary.
    EXPECT_EQ(decodeText("bad \xff byte"), QString::fromUtf8("bad \xef\xbf\xbd byte"));
    // The length is given because the text has zero bytes inside; without it QByteArray would stop
    // at the first one and hold just "h".
    const QByteArray utf16("h\0i\0", 4);
    try {
        decodeText(utf16);
        FAIL() << "UTF-16 text read as UTF-8";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), "Binary file");
    }
}

TEST(GalleryRules, ReleasingADrag) {
    struct Case {
        double offset;
        double velocity;
        bool closes;
    };
    // Either measure is enough by itself, and its sign does not matter. Both bounds are exclusive:
    // an offset of 120 or a velocity of 900 stays open, while 121 or 901 closes.
    const Case cases[] = {
        {100, 50, false},  {-100, -50, false}, {120, 0, false},   {121, 0, true},  {130, 10, true},
        {-130, 0, true},   {10, 901, true},    {10, -901, true},  {0, 900, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dragClosesPreview(c.offset, c.velocity), c.closes) << c.offset << " " << c.velocity;
    // The first two values fit a fall of 1/400 per unit of offset in either direction. At 300 that
    // would give 0.25, but the result is 0.4, so the fading stops at a floor.
    EXPECT_DOUBLE_EQ(galleryBackdropOpacity(0), 1.0);
    EXPECT_DOUBLE_EQ(galleryBackdropOpacity(-200), 0.5);
    EXPECT_DOUBLE_EQ(galleryBackdropOpacity(300), 0.4);
}

TEST(GalleryRules, SlideshowAndSideButtons) {
    struct Step {
        int current;
        int count;
        int next;
        bool animate;
    };
    // Stepping past the last picture returns to index 0 without animation, where an animated move
    // would run back across the whole gallery.
    const Step steps[] = {{0, 3, 1, true}, {1, 3, 2, true}, {2, 3, 0, false}, {0, 2, 1, true}, {1, 2, 0, false}};
    for (const Step& s : steps) {
        const SlideshowStep got = slideshowStep(s.current, s.count);
        EXPECT_EQ(got.index, s.next);
        EXPECT_EQ(got.animate, s.animate);
    }
    struct Sides {
        int count;
        bool slideshow;
        double width;
        bool shown;
    };
    // The buttons need at least two pictures, no running slideshow and a width of 600 or more; 599
    // is already too narrow.
    const Sides sides[] = {{2, false, 599, false}, {2, false, 600, true}, {1, false, 1280, false},
                           {3, true, 1280, false}, {0, false, 1280, false}};
    for (const Sides& s : sides)
        EXPECT_EQ(showSideButtons(s.count, s.slideshow, s.width), s.shown) << s.count << " " << s.width;
    EXPECT_EQ(galleryStartIndex({"a", "b", "c"}, "c"), 2);
    // An id that is not in the list starts the gallery at the first picture instead of giving -1.
    EXPECT_EQ(galleryStartIndex({"a", "b", "c"}, "z"), 0);
}

TEST(GalleryRules, DoubleTapZoomKeepsTheTappedPoint) {
    for (const QPointF tap : {QPointF(0, 0), QPointF(120, 80), QPointF(640, 399.5)}) {
        const ZoomTransform zoomed = doubleTapZoom({}, tap);
        EXPECT_DOUBLE_EQ(zoomed.scale, 2.5);
        EXPECT_TRUE(zoomed.zoomed());
        // A point p of the picture is shown at p × scale + offset, so keeping the tapped point
        // still takes an offset of -1.5 × tap. For (120, 80) that is (-180, -120), and 120 × 2.5 -
        // 180 = 120 again.
        const QPointF shown = tap * zoomed.scale + zoomed.offset;
        EXPECT_DOUBLE_EQ(shown.x(), tap.x());
        EXPECT_DOUBLE_EQ(shown.y(), tap.y());
        // A second double tap resets scale and offset wherever it lands, hence a tap point unlike
        // the first.
        const ZoomTransform back = doubleTapZoom(zoomed, QPointF(5, 5));
        EXPECT_DOUBLE_EQ(back.scale, 1);
        EXPECT_EQ(back.offset, QPointF());
    }
    // A scale a hair above 1 does not count as zoomed.
    EXPECT_FALSE((ZoomTransform{1.01, {}}.zoomed()));
}

TEST(GalleryRules, TheFilmstripCentresTheCurrentCell) {
    // The arguments are the index, the strip's visible width and its furthest scroll. Cells are 52
    // wide and 58 apart, so index 0 would centre at 0 - 174 and is held at 0, index 10 lands at
    // 580 - 174 = 406, and index 30 would need 1566 and stops at 1000. A negative furthest scroll
    // still gives 0, never a negative offset.
    EXPECT_DOUBLE_EQ(filmstripOffset(0, 400, 1000), 0);
    EXPECT_DOUBLE_EQ(filmstripOffset(10, 400, 1000), 10 * 58 - (400 - 52) / 2.0);
    EXPECT_DOUBLE_EQ(filmstripOffset(30, 400, 1000), 1000);
    EXPECT_DOUBLE_EQ(filmstripOffset(3, 400, -5), 0);
}

TEST(DemoPreviews, MockPagesDifferAndRepeat) {
    QList<QList<double>> pages;
    for (int p = 1; p <= 6; ++p) {
        QList<double> widths;
        for (int i = 0; i < 9; ++i) {
            const double w = mockPageLineWidth(p, i);
            EXPECT_GE(w, 0.3);
            EXPECT_LE(w, 0.95);
            EXPECT_DOUBLE_EQ(w, mockPageLineWidth(p, i)) << "the same page always looks the same";
            widths.append(w);
        }
        // The check comes before the append, or each page would find itself in the list.
        EXPECT_FALSE(pages.contains(widths)) << "page " << p << " repeats another";
        pages.append(widths);
    }
    EXPECT_DOUBLE_EQ(mockPageLineWidth(1, 0), 0.47);
    EXPECT_DOUBLE_EQ(mockPageLineWidth(1, 4), 0.95) << "clamped";
}

TEST(TextDocument, LinesSplitAtLineFeedsOnly) {
    // The result has one entry more than the text has line feeds, so even an empty text is one
    // empty line. A carriage return stays in its line, and U+2028 does not split.
    const std::pair<QString, QStringList> cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a\n", {"a", ""}},
        {"a\r\nb", {"a\r", "b"}},
        {"a\rb", {"a\rb"}},
        {"\n\n", {"", "", ""}},
        {QString::fromUtf8("x\u2028y"), {QString::fromUtf8("x\u2028y")}},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(splitLines(text), lines) << text.toStdString();
    EXPECT_EQ(lineCountLabel(1), "1 line");
    EXPECT_EQ(lineCountLabel(2), "2 lines");
}

TEST(TextDocument, ALineFeedAtTheEndClosesTheLastLine) {
    // Just one final line feed is removed before splitting, so "one\n\n" still counts two lines,
    // and "\n" counts one, like an empty text.
    const std::pair<QString, int> cases[] = {
        {"", 1}, {"\n", 1}, {"one", 1}, {"one\ntwo\nthree\n", 3}, {"one\ntwo\nthree", 3}, {"one\n\n", 2},
        {"a\r\n", 1},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(splitLines(withoutFinalLineFeed(text)).size(), lines) << text.toStdString();
}

TEST(TextDocument, PrettyJsonKeepsOrderAndNumberText) {
    // Numbers and escapes are copied as written: 1.50 keeps its zero, and the twenty-digit integer
    // would lose digits if it passed through a double. Keys stay in source order, z before a.
    // Empty objects and arrays stay on one line. Input that is not strict JSON gives no value: a
    // trailing comma, a leading zero, single quotes, text after the value, or a raw tab inside a
    // string.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {R"({"z":1,"a":[1.50,2e10,-0.0],"m":{}})",
         "{\n  \"z\": 1,\n  \"a\": [\n    1.50,\n    2e10,\n    -0.0\n  ],\n  \"m\": {}\n}"},
        {R"({"big":12345678901234567890,"u":"\u00e9\n"})",
         "{\n  \"big\": 12345678901234567890,\n  \"u\": \"\\u00e9\\n\"\n}"},
        {" [ true , false,null ,[]] ", "[\n  true,\n  false,\n  null,\n  []\n]"},
        {"42", "42"},
        {"\"text\"", "\"text\""},
        {R"({"a":1,})", std::nullopt},
        {"[01]", std::nullopt},
        {"{'a':1}", std::nullopt},
        {"[1] x", std::nullopt},
        {"", std::nullopt},
        {"\"tab\there\"", std::nullopt},
        {QString(600, '[') + QString(600, ']'), std::nullopt},
    };
    for (const auto& [text, pretty] : cases)
        EXPECT_EQ(prettyJson(text), pretty) << text.left(60).toStdString();
    // Nesting 500 deep is accepted and 600 is refused, so the depth limit lies between the two.
    EXPECT_TRUE(prettyJson(QString(500, '[') + QString(500, ']'))) << "deep but not absurd nesting";
    EXPECT_TRUE(isJsonName("DATA.JSON"));
    EXPECT_FALSE(isJsonName("data.json.txt"));
    EXPECT_TRUE(wrapsByDefault("Notes.TXT"));
    EXPECT_TRUE(wrapsByDefault("readme.md"));
    EXPECT_FALSE(wrapsByDefault("main.py"));
    EXPECT_FALSE(wrapsByDefault("config.json"));
}

TEST(TextDocument, TheGutterAndTheUnwrappedWidth) {
    struct Case {
        int lines;
        int longest;
        double size;
        double available;
        double gutter;
        double content;
    };
    // The gutter is digits × size × 0.65 + 16, with the digits taken from the line count: 9 lines
    // need one, 10 need two. The content is as wide as the gutter + 40 + longest × size × 0.62,
    // but never narrower than the available width. Row one needs only 24.45 + 40 + 80.6 = 145.05
    // and takes 800; row four needs 48.5 + 40 + 1240 = 1328.5 and outgrows its 300.
    const Case cases[] = {
        {1, 10, 13, 800, 1 * 13 * 0.65 + 16, 800},
        {9, 0, 13, 100, 1 * 13 * 0.65 + 16, 100},
        {10, 0, 13, 100, 2 * 13 * 0.65 + 16, 100},
        {10'000, 200, 10, 300, 5 * 10 * 0.65 + 16, 5 * 10 * 0.65 + 16 + 40 + 200 * 10 * 0.62},
        {99'999, 0, 24, 0, 5 * 24 * 0.65 + 16, 5 * 24 * 0.65 + 16 + 40},
    };
    for (const Case& c : cases) {
        const TextMeasures m = measureText(c.lines, c.longest, c.size, c.available);
        EXPECT_DOUBLE_EQ(m.gutterWidth, c.gutter) << c.lines;
        EXPECT_DOUBLE_EQ(m.contentWidth, c.content) << c.lines;
    }
    EXPECT_EQ(longestLineLength({"ab", "abcd", ""}), 4);
}

TEST(PdfRules, GoToPageAndTheSearchCounter) {
    // With 12 pages a number outside the range goes to the nearest end, 0 to page 1 and 13 to page
    // 12. An entry too long for an integer counts as no number, so it gives no page rather than
    // the last.
    const std::pair<QString, std::optional<int>> entries[] = {
        {"", std::nullopt}, {"abc", std::nullopt}, {"0", 1},   {"1", 1},
        {"7", 7},           {"12", 12},            {"13", 12}, {"9999", 12},
        {" 3 ", 3},         {"99999999999999999999999", std::nullopt},
    };
    for (const auto& [entry, page] : entries)
        EXPECT_EQ(goToPageTarget(entry, 12), page) << entry.toStdString();
    EXPECT_EQ(goToPageTarget("3", 0), std::nullopt) << "no pages yet";

    struct Counter {
        const char* query;
        bool running;
        int count;
        int current;
        QString text;
    };
    // The current match is counted from zero, so 3 reads "4 of 5", and -1 with matches found reads
    // as the first. The ellipsis appears only while a search runs with nothing found; once there
    // are matches the count shows even before the search ends. An empty query shows nothing,
    // whatever the count.
    const Counter counters[] = {
        {"", true, 0, -1, ""},         {"", false, 3, 0, ""},         {"word", true, 0, -1, "…"},
        {"word", false, 0, -1, "No matches"}, {"word", true, 2, -1, "1 of 2"}, {"word", false, 1, -1, "1 of 1"},
        {"word", false, 5, 3, "4 of 5"},
    };
    for (const Counter& c : counters)
        EXPECT_EQ(searchCounterText(QString::fromUtf8(c.query), c.running, c.count, c.current), c.text);
}

TEST(PdfRules, OnlyWebAndMailLinksLeaveTheDocument) {
    // The scheme alone decides, and QUrl lowers its case, so HTTPS passes as well. A relative path
    // has no scheme and is refused with the rest.
    const std::pair<const char*, bool> links[] = {
        {"https://example.com/a", true}, {"http://example.com", true},  {"HTTPS://EXAMPLE.COM", true},
        {"mailto:me@example.com", true}, {"file:///etc/passwd", false}, {"file:C:/Windows/system32/calc.exe", false},
        {"javascript:alert(1)", false},  {"smb://host/share", false},   {"ms-settings:privacy", false},
        {"tg://resolve?domain=x", false}, {"/relative/path", false},    {"", false},
    };
    for (const auto& [url, opens] : links)
        EXPECT_EQ(isOpenableLink(QUrl(QString::fromUtf8(url))), opens) << url;
}

TEST(PlaybackTime, MinutesThenHours) {
    // Part seconds are dropped, not rounded: 999 ms is still 0:00. Hours appear from 3,600,000 ms
    // on, and only then are minutes padded: 3,725 seconds make 1:02:05. A negative time reads as
    // zero.
    const std::pair<long long, QString> cases[] = {
        {0, "0:00"},          {999, "0:00"},           {75'000, "1:15"},       {599'000, "9:59"},
        {3'599'000, "59:59"}, {3'600'000, "1:00:00"},  {3'725'000, "1:02:05"}, {36'000'000, "10:00:00"},
        {-5'000, "0:00"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(formatPlaybackTime(std::chrono::milliseconds(ms)), text) << ms;
}

TEST(TrackArt, ColoursFromASixtyFourBitHash) {
    // Indexes from Python's exact integers. With signed 32-bit arithmetic
    // "hash × 31" overflows for the last three names and the index comes out
    // negative (-6, -5, -5): a read outside the table of colours.
    struct Case {
        const char* fileName;
        int index;
    };
    // Each index here equals the hash's remainder by 8: 97 gives 1, 2987040 gives 0 and 1089961506
    // gives 2. The name is lowered before hashing, which is how ABBA and abba come to share their
    // colours.
    const Case cases[] = {
        {"a.mp3", 1},                              // hash 97
        {"ABBA - Waterloo.mp3", 0},                // "abba": 2987040
        {"abba - Dancing Queen.mp3", 0},           // the same artist, the same pair
        {"Untitled track.mp3", 0},                 // no artist: the title, 1712662096
        {"Metallica - One.mp3", 2},                // 1089961506
        {"Radiohead - Creep.mp3", 3},              // 1177840731
        {"The Very Long Artist Name - X.mp3", 3},  // 1160525659
    };
    for (const Case& c : cases)
        EXPECT_EQ(artworkIndex(artworkName(QString::fromUtf8(c.fileName))), c.index) << c.fileName;
    EXPECT_EQ(artworkColors("ABBA - Waterloo.mp3").second, QColor(0xFF2E2A7Au));
    // Index 7 is the highest that a remainder by 8 can give.
    EXPECT_EQ(artworkColorsAt(7).first, QColor(0xFFADB5BDu));
    EXPECT_EQ(artworkInitial("abba - Waterloo.mp3"), "A");
    EXPECT_EQ(artworkInitial("Title only.mp3"), "T");
    EXPECT_EQ(artworkInitial(QString::fromUtf8("\xc3\xa9lise - x.mp3")), QString::fromUtf8("\xc3\x89"));
    // The letter here is a plain e followed by a combining accent, two code units that must be
    // taken together and raised as one.
    EXPECT_EQ(artworkInitial(QString::fromUtf8("e\xcc\x81ric - x.mp3")), QString::fromUtf8("E\xcc\x81")) << "a grapheme, not a code unit";
}

TEST(MusicLibrary, ArtistsInOrderWithUnknownLast) {
    const QStringList songs{"zed - Last.mp3",   "Title.mp3",   "ABBA - Waterloo.mp3", " - Leading.mp3",
                            "abba - SOS.mp3",   "Blur - Song 2.mp3", "ABBA - Fernando.mp3", "Zz.mp3"};
    QStringList names;
    QList<QList<int>> members;
    for (const ArtistGroup& g : groupByArtist(songs)) {
        names.append(g.name);
        members.append(g.songs);
    }
    // Sorting ignores case, or Blur would come before abba, yet names that differ in case remain
    // separate groups. The unknown group goes last although U sorts before z.
    EXPECT_EQ(names, (QStringList{"ABBA", "abba", "Blur", "zed", "Unknown artist"}));
    EXPECT_EQ(members.at(0), (QList<int>{2, 6})) << "in the song list's order";
    // Songs 1 and 7 have no separator and song 3 has nothing before it; all three count as having
    // no artist.
    EXPECT_EQ(members.at(4), (QList<int>{1, 3, 7}));
    EXPECT_EQ(songCountLabel(1), "1 song");
    EXPECT_EQ(songCountLabel(3), "3 songs");
    EXPECT_TRUE(groupByArtist({}).isEmpty());
}
