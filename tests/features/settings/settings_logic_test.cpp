// The wording rules of the settings pages and the month grouping of photos.

#include "features/photos/photo_rows.h"
#include "features/settings/about_state.h"
#include "features/settings/settings_texts.h"

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

// Leaving out the parent makes a top-level folder, and passing an id nests the folder under that
// one. No other field is set, so these tests rest on id, name and parent alone.
Folder folder(const QString& id, const QString& name, std::optional<QString> parent = std::nullopt) {
    Folder f;
    f.id = id;
    f.name = name;
    f.parentId = std::move(parent);
    return f;
}

// A folderId of nullopt stands for Home. The date matters to the month test, which passes one; the
// folder counts leave it at its default.
FileItem file(const QString& id, std::optional<QString> folderId, DateTime modified = {}) {
    FileItem f;
    f.id = id;
    f.name = id + ".jpg";
    f.folderId = std::move(folderId);
    f.modified = modified;
    return f;
}

// Noon local time, so the month never slips across a zone boundary.
DateTime localNoon(int year, int month, int day) {
    // QDateTime built from a bare date and time is in local time, so the titles expected below
    // hold in whatever zone the test runs.
    return fromQDateTime(QDateTime(QDate(year, month, day), QTime(12, 0)));
}

} // namespace

TEST(SettingsTexts, TrashSubtitleCountsItems) {
    EXPECT_EQ(trashSubtitle(0), "Empty");
    EXPECT_EQ(trashSubtitle(1), "1 item");
    EXPECT_EQ(trashSubtitle(2), "2 items");
}

TEST(SettingsTexts, StorageSummaryCountsOnlyListedKeptFolders) {
    const QList<Folder> folders = {folder("a", "Music"), folder("b", "Trips"), folder("c", "Work")};
    struct Case {
        std::int64_t bytes;
        QStringList kept;
        const char* expected;
    };
    // Units step by 1024: 1288490189 / 1073741824 is 1.2, hence "1.2 GB". The folder part is left
    // out when no kept id matches a listed folder, and the noun turns plural from two on.
    const Case cases[] = {
        {0, {}, "0 B used"},
        {1288490189, {"a"}, "1.2 GB used · 1 folder kept offline"},
        {2048, {"a", "b"}, "2.0 KB used · 2 folders kept offline"},
        // A kept folder deleted from the drive does not count.
        {2048, {"gone", "c"}, "2.0 KB used · 1 folder kept offline"},
        {2048, {"gone"}, "2.0 KB used"},
    };
    // The expected texts hold a middle dot, which is not ASCII, so they are decoded as UTF-8
    // before comparing. Streaming the text names the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(storageSummary(c.bytes, c.kept, folders), QString::fromUtf8(c.expected)) << c.expected;
    // Byte figures past 32 bits stay exact.
    EXPECT_EQ(storageSummary(5368709120, {}, {}), "5.0 GB used");
}

TEST(SettingsTexts, OfflineStatusLine) {
    struct Case {
        int remaining;
        bool paused, waiting;
        const char* expected;
    };
    // Precedence is what the rows pin down. Nothing remaining gives an empty line whatever the
    // flags say, and waiting for Wi-Fi wins over paused, so {1, true, true} reads as waiting. The
    // waiting line needs no pause, as the last row shows.
    const Case cases[] = {
        {0, false, false, ""},
        {0, true, true, ""},
        {1, false, false, "Downloading 1 file…"},
        {3, false, false, "Downloading 3 files…"},
        {1, true, false, "Paused, 1 left. It continues when you're back online."},
        {1, true, true, "Waiting for Wi-Fi, 1 file left."},
        {4, false, true, "Waiting for Wi-Fi, 4 files left."},
    };
    for (const Case& c : cases) {
        OfflineState s;
        s.remaining = c.remaining;
        s.paused = c.paused;
        s.waitingForWifi = c.waiting;
        EXPECT_EQ(offlineStatusLine(s), QString::fromUtf8(c.expected)) << c.expected;
    }
}

TEST(SettingsTexts, RowLabelsOfKindsAndSizes) {
    EXPECT_EQ(autoDownloadKindsLabel({}), "Nothing");
    // Always in the fixed order, whatever order they were switched on in.
    EXPECT_EQ(autoDownloadKindsLabel({AutoDownloadKind::documents, AutoDownloadKind::photos, AutoDownloadKind::music}),
              "Photos, Music, Documents");

    // An unknown size shows the ellipsis even though the limit is known. Zero is a known size and
    // is written out as "0 B", as the last line checks.
    EXPECT_EQ(sizeRowSubtitle(std::nullopt, 2147483648), "…");
    // 327576371 / 1048576 is about 312.4. The measured size keeps one decimal, while the
    // whole-number limit is written without one: "2 GB", not "2.0 GB".
    EXPECT_EQ(sizeRowSubtitle(327576371, 2147483648), "312.4 MB of 2 GB");
    // Without a limit there is nothing to measure against, so the "of" part is dropped.
    EXPECT_EQ(sizeRowSubtitle(327576371, std::nullopt), "312.4 MB");
    EXPECT_EQ(sizeRowSubtitle(0, 10737418240), "0 B of 10 GB");
}

TEST(SettingsTexts, KeptFolderRowsSortIgnoringCaseAndSkipDeletedFolders) {
    // "2024" sits inside "trips" and is not kept itself, so its file can reach the result just
    // through the parent. File 4 lies in Home and belongs to no row.
    const QList<Folder> folders = {folder("t", "trips"), folder("m", "Music"), folder("t2", "2024", "t"),
                                   folder("z", "Zeta")};
    const QList<FileItem> files = {file("1", "t"), file("2", "t2"), file("3", "m"), file("4", std::nullopt)};
    // The kept ids come in neither name order nor folder order. A case-sensitive sort would put
    // "trips" after "Zeta", since lower-case letters follow upper-case ones, so the expected order
    // tells the two kinds of sort apart.
    const auto rows = keptFolderRows({"z", "gone", "t", "m"}, folders, files);
    // Stops here on a wrong count, because the lines below index into the list.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].name, "Music");
    EXPECT_EQ(rows[0].files, 1);
    EXPECT_EQ(rows[1].name, "trips");
    EXPECT_EQ(rows[1].files, 2); // its subfolder's file counts too
    EXPECT_EQ(rows[2].name, "Zeta");
    // A kept folder without files still gets its row, unlike a deleted one.
    EXPECT_EQ(rows[2].files, 0);
    EXPECT_TRUE(keptFolderRows({"gone"}, folders, files).isEmpty());
}

TEST(SettingsTexts, SortDestinations) {
    const QList<Folder> folders = {folder("p", "Pictures")};
    // A rule has three states: an id sends the kind to that folder, a nullopt value sends it to
    // Home, and a missing key means the kind is not sorted. Documents have no key here. An id that
    // matches no folder is reported as missing rather than taken for "not sorted".
    const SortRules rules = {{FileKind::photos, QString("p")},
                             {FileKind::videos, std::nullopt},
                             {FileKind::audio, QString("deleted")}};
    EXPECT_EQ(sortDestinationText(rules, FileKind::photos, folders), "Pictures");
    EXPECT_EQ(sortDestinationText(rules, FileKind::videos, folders), "Home");
    EXPECT_EQ(sortDestinationText(rules, FileKind::documents, folders), "From Telegram (not sorted)");
    EXPECT_EQ(sortDestinationText(rules, FileKind::audio, folders), "From Telegram (folder missing)");

    EXPECT_EQ(sortedSnackText(0), "Nothing to sort in From Telegram");
    EXPECT_EQ(sortedSnackText(1), "Sorted 1 file");
    EXPECT_EQ(sortedSnackText(2), "Sorted 2 files");

    // With no bot name known, the sentence falls back to the app's name; the last check puts the
    // bot's name in the same place.
    EXPECT_EQ(sortRulesIntro(std::nullopt),
              "Files you forward to Kelpbox in Telegram go straight to these folders. Everything else waits in "
              "\"From Telegram\".");
    EXPECT_TRUE(sortRulesIntro(QString("@kelp_test_bot")).startsWith("Files you forward to @kelp_test_bot in"));
}

TEST(PhotoMonths, GroupedInFirstOccurrenceOrderAcrossYears) {
    // Newest first, as the photo list comes.
    const QList<FileItem> photos = {file("a", std::nullopt, localNoon(2025, 3, 20)),
                                    file("b", std::nullopt, localNoon(2025, 3, 2)),
                                    file("c", std::nullopt, localNoon(2024, 12, 31)),
                                    file("d", std::nullopt, localNoon(2024, 3, 15))};
    // Year and month together make the key, so March 2025 and March 2024 stay apart although they
    // share a month name. Within a group the photos keep their input order, which puts "b" second.
    const auto months = groupPhotosByMonth(photos);
    ASSERT_EQ(months.size(), 3);
    EXPECT_EQ(months[0].title, "March 2025");
    EXPECT_EQ(months[0].photos.size(), 2);
    EXPECT_EQ(months[0].photos[1].id, "b");
    EXPECT_EQ(months[1].title, "December 2024");
    EXPECT_EQ(months[2].title, "March 2024");
    EXPECT_TRUE(groupPhotosByMonth({}).isEmpty());
}

TEST(AboutVersion, KnownOrNone) {
    EXPECT_EQ(appVersionText("1.4.0", "27"), QString("1.4.0 (27)"));
    EXPECT_EQ(appVersionText("1.4.0", ""), QString("1.4.0"));
    // The build number means nothing without a version, so an empty or blank version gives no text
    // at all, while an empty build number just drops the brackets.
    EXPECT_EQ(appVersionText("", "27"), std::nullopt);
    EXPECT_EQ(appVersionText("  ", ""), std::nullopt);
}
