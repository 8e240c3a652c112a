// The Recent, Favorites, Search and Trash screens on the real root, driven by
// mouse and keyboard.
#include "home_fixture.h"

#include "base/virtual_clock.h"
#include "state/actions/file_actions.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/platform/platform_providers.h"
#include "state/search/search_providers.h"
#include "state/selection/selection_provider.h"
#include "support/run_sync.h"

#include <QTest>
#include <QTimeZone>

#include <ctime>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// Local time of this process, which the test sets to Berlin's calendar.
DateTime local(const char* text) {
    // The text carries no offset, so its date and time are read in the zone the process has at the
    // moment of the call. Call it only after SetUp has set TZ: "2024-05-15T12:00:00" then means
    // 10:00 UTC, as Berlin is two hours ahead in May.
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    return fromEpochMillis(QDateTime(t.date(), t.time()).toMSecsSinceEpoch());
}

// Section labels depend on both the current time and the local calendar, so this fixture pins the
// two: the zone for the whole test, the time through clockAt for each app that is opened with it.
class TabsTest : public HomeScreensTest {
protected:
    void SetUp() override {
        HomeScreensTest::SetUp();
        // A zone with clock changes, whatever the machine's own is.
        previousZone_ = qgetenv("TZ");
        // The zone is set before a test body runs, so the times made by local() and the app opened
        // there agree on where a day begins.
        qputenv("TZ", "Europe/Berlin");
        // Changing the environment alone isn't enough: tzset makes the C library take up the new
        // TZ now, since localtime_r, for one, need not reread it.
        tzset();
    }
    void TearDown() override {
        HomeScreensTest::TearDown();
        // qgetenv gives an empty array for an unset variable, so TZ is removed again in that case.
        // Writing back an empty value could select UTC instead of the system's zone, and later
        // tests in this process would inherit it.
        if (previousZone_.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", previousZone_);
        tzset();
    }
    std::vector<Override> clockAt(const char* now) {
        // The override hands the app a pointer to clock_, not a copy of the time. Setting the time
        // again therefore also moves it for an app that is still open, and clock_ has to live as
        // long as the app uses it.
        clock_.setTime(local(now));
        return {clockProvider.overrideWithValue(static_cast<const Clock*>(&clock_))};
    }
    QPoint at(QQuickItem* item) const { return centre(item); }
    // Every text shown under the named item.
    QString textsUnder(const QString& name) const {
        QStringList out;
        // A std::function, because the lambda calls itself. The walk is depth first, a parent's
        // text before its children's, and one line per visible item with a "text" property. A
        // missing root gives an empty string, so comparing the whole result also proves that no
        // other text is shown there.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            const QVariant text = item->property("text");
            if (text.isValid() && item->isVisible())
                out.append(text.toString());
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        if (QQuickItem* root = find(name))
            walk(root);
        return out.join(QLatin1Char('\n'));
    }

    VirtualClock clock_;
    QByteArray previousZone_;
};

} // namespace

TEST_F(TabsTest, RecentFilesFallIntoSectionsByCalendarDay) {
    struct Case {
        const char* now;
        QList<std::pair<const char*, const char*>> files; // name, modified
        QStringList sections;
    };
    // In the first case seven files give six labels, as a time in the future counts as Today. 9
    // May is a Thursday six days back, so "Earlier this week" is not bound to the week's Monday; 2
    // May, 13 days back, is "This month". In the second case 31 March 00:10 lies only 23 h 20 min
    // back and 30 March 23:30 exactly 24 h, so counting in blocks of 24 hours would put them under
    // Today and Yesterday.
    const Case cases[] = {
        {"2024-05-15T12:00:00",
         {{"future.txt", "2024-06-01T09:00:00"}, {"today.txt", "2024-05-15T00:00:01"},
          {"yesterday.txt", "2024-05-14T23:59:00"}, {"monday.txt", "2024-05-09T08:00:00"},
          {"early-may.txt", "2024-05-02T08:00:00"}, {"march.txt", "2024-03-03T08:00:00"},
          {"december.txt", "2023-12-24T08:00:00"}},
         {"Today", "Yesterday", "Earlier this week", "This month", "March", "December 2023"}},
        // The first day after the spring clock change, just after midnight: the
        // 23-hour day before it is yesterday, the day before that earlier this week.
        {"2024-04-01T00:30:00",
         {{"short-day.txt", "2024-03-31T00:10:00"}, {"saturday-night.txt", "2024-03-30T23:30:00"}},
         {"Yesterday", "Earlier this week"}},
    };
    for (const Case& c : cases) {
        auto lists = std::make_shared<ListsDrive>();
        QList<FileItem> files;
        int i = 0;
        for (const auto& [name, modified] : c.files)
            files.append(fileNamed(QStringLiteral("r%1").arg(i++), QString::fromLatin1(name), 100, local(modified)));
        lists->files = files;
        open("/recent", lists, 1280, clockAt(c.now));
        ASSERT_TRUE(waitUntil([&] { return visible("recent-list"); }));
        // Only the rows in view are built: the model holds every section.
        QObject* model = find("recent-list")->property("model").value<QObject*>();
        ASSERT_NE(model, nullptr);
        QStringList shown;
        // Only the number of labels is waited for; their wording is compared below. A wrong label
        // then shows up as a readable difference, and a wrong count times out with the last labels
        // read.
        ASSERT_TRUE(waitUntil([&] {
            shown = model->property("sectionLabels").toStringList();
            return shown.size() == c.sections.size();
        })) << shown.join(", ").toStdString();
        EXPECT_EQ(find("recent-section")->property("title").toString(), c.sections.first());
        EXPECT_EQ(shown, c.sections) << c.now;
        // The app must be gone before the next round, because clockAt moves the one shared clock_
        // while its arguments for open are being built.
        run.reset();
    }
}

TEST_F(TabsTest, DragSelectRunsAcrossSectionsInDisplayOrder) {
    auto lists = std::make_shared<ListsDrive>();
    // Seen from noon on 15 May, a and b fall under Today, c and d under Yesterday, and e under
    // This month. A drag from b to d thus crosses one section header and leaves a file out on
    // either side.
    lists->files = QList<FileItem>{fileNamed("a", "a.txt", 10, local("2024-05-15T11:00:00")),
                                   fileNamed("b", "b.txt", 10, local("2024-05-15T10:00:00")),
                                   fileNamed("c", "c.txt", 10, local("2024-05-14T10:00:00")),
                                   fileNamed("d", "d.txt", 10, local("2024-05-14T09:00:00")),
                                   fileNamed("e", "e.txt", 10, local("2024-05-01T09:00:00"))};
    open("/recent", lists, 1280, clockAt("2024-05-15T12:00:00"));
    ASSERT_NE(waitFor("file-card-b"), nullptr);
    click("tab-select");
    ASSERT_TRUE(waitUntil([&] { return container().read(selectionModeProvider); }));
    ASSERT_NE(waitFor("selection"), nullptr);

    // Held on "b" (Today), dragged onto "d" (Yesterday).
    const QPoint from = at(find("file-card-b"));
    const QPoint to = at(find("file-card-d"));
    QTest::mousePress(app().window(), Qt::LeftButton, Qt::NoModifier, from);
    // The button rests for 400 ms before the first move, which gives a timed press-and-hold the
    // chance to begin.
    QTest::qWait(400);
    for (int i = 1; i <= 8; ++i) {
        // Small steps make the pointer pass over what lies between, as a hand would. Multiplying
        // before dividing rounds each point once, so the eighth step lands exactly on d.
        QTest::mouseMove(app().window(), from + (to - from) * i / 8);
        QTest::qWait(20);
    }
    QTest::mouseRelease(app().window(), Qt::LeftButton, Qt::NoModifier, to);
    // Both ends belong to the range, and c is taken although the pointer neither started nor ended
    // on it.
    EXPECT_EQ(selected(), (QStringList{"b", "c", "d"}));
    EXPECT_EQ(textOf("selection-count"), "3 selected");
    click("selection-cancel");
    ASSERT_TRUE(waitUntil([&] { return !container().read(selectionModeProvider); }));

    // The view switch changes the shared mode; rows drag-select the same way.
    click("tab-view");
    ASSERT_TRUE(waitUntil([&] { return container().read(viewModeProvider) == ViewMode::list; }));
    ASSERT_NE(waitFor("swipe-a"), nullptr);
}

TEST_F(TabsTest, RecentIsEmptyOnAFailedListAndFavoritesKeepTheirPlaceholder) {
    auto lists = std::make_shared<ListsDrive>();
    // Set before the app opens, so that its very first load of the files already fails.
    lists->failFiles = true;
    open("/recent", lists);
    ASSERT_TRUE(waitUntil([&] { return visible("recent-empty"); }));
    app().router().go("/favorites");
    ASSERT_TRUE(waitUntil([&] { return visible("favorites-loading"); }));
    // The checks below are about something that must not happen. Made at once, they would pass
    // even if the page changed to its empty state a moment later.
    QTest::qWait(500);
    EXPECT_TRUE(visible("favorites-loading")) << "a base list that never loaded keeps the placeholder";
    EXPECT_FALSE(visible("favorites-empty"));
}

TEST_F(TabsTest, FavoriteFoldersOpenInTheFilesTab) {
    open("/favorites");
    ASSERT_TRUE(waitUntil([&] { return visible("favorites-empty"); }));
    container().read(fileActionsProvider)->toggleFavorite("music");
    ASSERT_NE(waitFor("folder-card-music"), nullptr);
    EXPECT_EQ(visibleTexts("tab-title"), QStringList{"Favorites"});
    // f1 is in the same sample drive but was never marked, so it must not appear next to the
    // folder.
    EXPECT_EQ(visibleCount("file-card-f1"), 0);
    click("folder-card-music");
    ASSERT_TRUE(waitUntil([&] { return app().router().location() == "/files"; }));
    // The route is plain "/files" whichever folder is open; the folder itself is held in
    // currentFolderIdProvider, so both have to be checked.
    EXPECT_EQ(container().read(currentFolderIdProvider), QString("music"));
}

TEST_F(TabsTest, SearchHintsListsAndKeepsTheFieldInStep) {
    open("/search");
    ASSERT_TRUE(waitUntil([&] { return visible("search-hint"); }));

    // Blanks under All: still the hint. Typed into the field: the query as typed.
    click("search-field");
    type("   ");
    // The blanks reach the provider untrimmed. The screen still treats such a query as empty,
    // which is why the hint stays.
    EXPECT_EQ(container().read(searchQueryProvider), "   ");
    EXPECT_TRUE(visible("search-hint"));

    // Blank under Images: every image, newest first.
    click("chip-images");
    ASSERT_TRUE(waitUntil([&] { return container().read(searchCategoryProvider) == SearchCategory::images; }));
    ASSERT_TRUE(waitUntil([&] { return visible("search-view"); }));
    const auto results = container().read(searchResultsProvider);
    ASSERT_TRUE(results.valueOrNull());
    // The expected number is counted from the sample drive instead of written down, so adding a
    // png or jpg there doesn't break the test. An image of another type would have to be added to
    // this condition.
    int images = 0;
    for (const FileItem& f : files())
        images += (f.type() == FileType::png || f.type() == FileType::jpg) ? 1 : 0;
    EXPECT_EQ(results.valueOrNull()->files.size(), images);
    EXPECT_TRUE(results.valueOrNull()->folders.isEmpty());
    ASSERT_NE(waitFor("file-card-f5"), nullptr) << "profile-photo.jpg, the newest image";

    // A query under Images finds no folder, even one whose name holds it.
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    type("photo");
    ASSERT_TRUE(waitUntil([&] { return visible("search-view"); }));
    EXPECT_EQ(visibleCount("folder-card-photos"), 0);

    // Audio with nothing typed, on a drive without audio.
    container().notifier(searchQueryProvider).setState("");
    ASSERT_TRUE(waitUntil([&] { return textOf("search-field").isEmpty(); })) << "the field follows the query";
    click("chip-all");
    ASSERT_TRUE(waitUntil([&] { return visible("search-hint"); }));
    type("zzz-nothing");
    ASSERT_TRUE(waitUntil([&] { return visible("search-none"); }));
    EXPECT_EQ(find("search-none")->property("title").toString(), "No results found");

    // A folder found under All opens in the Files tab.
    container().notifier(searchQueryProvider).setState("travel");
    // The query is set from code here, so this checks the way from the provider back to the field,
    // the reverse of typing.
    ASSERT_TRUE(waitUntil([&] { return textOf("search-field") == "travel"; }));
    ASSERT_NE(waitFor("folder-card-photos_travel"), nullptr);
    click("folder-card-photos_travel");
    ASSERT_TRUE(waitUntil([&] { return app().router().location() == "/files"; }));
    EXPECT_EQ(container().read(currentFolderIdProvider), QString("photos_travel"));
}

TEST_F(TabsTest, CtrlFGoesToTheSearchFieldFromEveryScreenThatHasOne) {
    open("/home");
    ASSERT_TRUE(waitUntil([&] { return visible("home-search"); }));
    // From Home and from Files: to the Search tab, into its field.
    for (const char* from : {"/home", "/files"}) {
        SCOPED_TRACE(from);
        app().router().go(QString::fromLatin1(from));
        ASSERT_TRUE(waitUntil([&] { return app().router().location() == QLatin1String(from); }));
        // A page change holds input back for a moment, and a shortcut sent during it could be
        // lost.
        QTest::qWait(300);
        key(Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return app().router().location() == QLatin1String("/search"); }));
        ASSERT_TRUE(waitUntil([&] { return focusedName(app().window()) == "search-field"; }))
            << focusedName(app().window()).toStdString();
    }
    // On Search itself, from elsewhere on the page: into the field, its text ready to be typed over.
    type("notes");
    key(Qt::Key_Tab);
    // Without this check the next one would prove nothing: had Tab left the focus in the field,
    // Ctrl+F would have had no work to do.
    ASSERT_NE(focusedName(app().window()), "search-field");
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return focusedName(app().window()) == "search-field"; }));
    type("travel");
    // Ctrl+F has selected the old text, so typing replaces it. Had it only moved the focus,
    // "notes" would still be part of the query.
    EXPECT_EQ(container().read(searchQueryProvider), "travel");
}

TEST_F(TabsTest, TheFirstTabAfterTheStartShowsWhereTheFocusIs) {
    for (const int width : {1280, 420}) {
        SCOPED_TRACE(width);
        open("/home", {}, width);
        ASSERT_TRUE(waitUntil([&] { return visible("home-search"); }));
        key(Qt::Key_Tab);
        const QString name = focusedName(app().window());
        ASSERT_FALSE(name.isEmpty());
        QQuickItem* focusedItem = find(name);
        ASSERT_NE(focusedItem, nullptr);
        QQuickItem* ring = childNamed(focusedItem, "focus-ring");
        ASSERT_NE(ring, nullptr) << name.toStdString();
        // isVisible knows nothing of clipping: a ring cut off by a scrolling parent still counts
        // as visible. That is why its rectangle is compared below.
        EXPECT_TRUE(ring->isVisible()) << name.toStdString();
        // Drawn, not cut away by what holds it.
        const QRectF drawn = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
        QQuickItem* clipper = ring->parentItem();
        // Climbs to the nearest ancestor that clips its children. If there is none, the loop ends
        // on null and no rectangle is compared.
        while (clipper && !clipper->clip())
            clipper = clipper->parentItem();
        if (clipper) {
            // Both rectangles are in scene coordinates, as the ring and the clipping item have
            // different parents. Touching edges still count as contained.
            const QRectF room = clipper->mapRectToScene(QRectF(0, 0, clipper->width(), clipper->height()));
            EXPECT_TRUE(room.contains(drawn))
                << name.toStdString() << " is cut by " << clipper->objectName().toStdString();
        }
        run.reset();
    }
}

TEST_F(TabsTest, AnEmptyCategorySaysSo) {
    auto lists = std::make_shared<ListsDrive>();
    lists->files = QList<FileItem>{fileNamed("d", "notes.pdf")};
    lists->folders = QList<Folder>{};
    open("/search", lists);
    click("chip-audio");
    ASSERT_TRUE(waitUntil([&] { return visible("search-none"); }));
    // With nothing typed the message names the category; with a query that finds nothing, as in
    // the search test above, it is "No results found".
    EXPECT_EQ(find("search-none")->property("title").toString(), "No audio yet");
    // A chip chosen again stays chosen.
    click("chip-audio");
    EXPECT_EQ(container().read(searchCategoryProvider), SearchCategory::audio);
    click("chip-documents");
    ASSERT_NE(waitFor("file-card-d"), nullptr);

    // The keyboard alone: from the field, Tab reaches the chips and Enter picks one.
    find("search-field")->forceActiveFocus();
    key(Qt::Key_Tab);
    // Documents is the chosen chip at this point, yet Tab enters the row at its first chip and
    // moves on in display order.
    EXPECT_EQ(focusedName(app().window()), "chip-all");
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedName(app().window()), "chip-images");
    key(Qt::Key_Return);
    EXPECT_EQ(container().read(searchCategoryProvider), SearchCategory::images);
}

TEST_F(TabsTest, TypingIntoTheSearchOfAHundredThousandFilesStaysQuiet) {
    auto lists = std::make_shared<ListsDrive>();
    QList<FileItem> many;
    many.reserve(100'000);
    for (int i = 0; i < 100'000; ++i)
        many.append(fileNamed(QStringLiteral("n%1").arg(i), QStringLiteral("report %1 draft.txt").arg(i), 1000));
    lists->files = many;
    lists->folders = QList<Folder>{};
    open("/search", lists);
    ASSERT_TRUE(waitUntil([&] { return visible("search-hint"); }));
    click("search-field");
    type("report 123");
    // Read without waiting: the query must follow the keys at once, however long the search
    // through all the names takes.
    EXPECT_EQ(container().read(searchQueryProvider), "report 123");
    ASSERT_TRUE(waitUntil([&] { return visible("search-view"); }, 20000));
    // 123, 1230-1239, 12300-12399: 111 files.
    ASSERT_TRUE(waitUntil([&] {
        // Waiting for the exact count matters, because the list may still hold the results of a
        // shorter query: "report 1" alone matches 11,111 files. The blank before the number keeps
        // out names such as "report 5123". While no value is there yet, valueOrNull is empty and
        // has to be tested first.
        const auto results = container().read(searchResultsProvider);
        return results.valueOrNull() && results.valueOrNull()->files.size() == 111;
    }, 20000));
    ASSERT_NE(waitFor("file-card-n123"), nullptr);
}

TEST_F(TabsTest, TrashRestoresDeletesAndEmpties) {
    open("/files");
    auto actions = container().read(fileActionsProvider);
    app().router().push("/trash");
    ASSERT_TRUE(waitUntil([&] { return visible("trash-empty-state"); }));
    EXPECT_FALSE(visible("trash-empty")) << "no \"Empty Trash\" while empty";
    QTest::qWait(400); // the page's transition holds input back

    // The deletions run while the Trash page is already open, so the rows must appear by the page
    // following the drive, not by a fresh load on entry.
    runSync(actions->deleteFile("f1"));
    runSync(actions->deleteFile("f2"));
    runSync(actions->deleteFolder("music"));
    ASSERT_NE(waitFor("trash-f1"), nullptr);
    EXPECT_TRUE(visible("trash-empty"));
    QStringList ages;
    for (QQuickItem* a : app().findAll("trash-age"))
        if (a->isVisible())
            ages.append(a->property("text").toString());
    EXPECT_TRUE(ages.contains("4.2 MB · deleted just now")) << ages.join(" | ").toStdString();
    // The folder shows its subtree's size: three songs of music.
    EXPECT_TRUE(ages.contains("81.7 MB · deleted just now")) << ages.join(" | ").toStdString();

    // Restore, with its message.
    click(childNamed(find("trash-f1"), "trash-restore"));
    ASSERT_TRUE(gone("trash-f1"));
    EXPECT_EQ(snackText(), "Restored \"portfolio-2026.pdf\"");
    // Restoring puts the file back into the folder it was deleted from.
    EXPECT_EQ(folderOfFile("f1"), QString("documents_work"));

    // Delete forever: cancelled, then confirmed.
    click(childNamed(find("trash-f2"), "trash-delete"));
    ASSERT_NE(waitFor("confirm-dialog"), nullptr);
    EXPECT_EQ(textOf("confirm-dialog-title"), "Delete forever?");
    EXPECT_EQ(textsUnder("confirm-dialog"),
              "\"talvo-brand-assets.zip\" will be removed from Telegram too. This can't be undone.");
    key(Qt::Key_Escape);
    // Gives the dialog time to close, and a deletion that Escape must not cause time to show.
    QTest::qWait(300);
    EXPECT_TRUE(visible("trash-f2"));
    click(childNamed(find("trash-f2"), "trash-delete"));
    click("confirm-dialog-confirm");
    ASSERT_TRUE(gone("trash-f2"));
    // "<absent>" means the drive no longer knows the file at all, which is more than its row
    // leaving the Trash.
    EXPECT_EQ(folderOfFile("f2"), QString("<absent>"));

    // Empty Trash: one item left.
    click("trash-empty");
    ASSERT_NE(waitFor("confirm-dialog"), nullptr);
    EXPECT_EQ(textOf("confirm-dialog-title"), "Empty Trash?");
    // f1 was restored and f2 deleted, so only the music folder is left. It counts as one item,
    // whatever the number of songs in it, and the message uses the singular.
    EXPECT_EQ(textsUnder("confirm-dialog"),
              "1 item will be deleted for good, including from Telegram. This can't be undone.");
    click("confirm-dialog-confirm");
    ASSERT_TRUE(waitUntil([&] { return visible("trash-empty-state"); }));
    EXPECT_FALSE(visible("trash-empty"));
}

TEST_F(TabsTest, WhileTheTrashLoadsItShowsASpinnerAndNoEmptyTrash) {
    auto lists = std::make_shared<ListsDrive>();
    // The drive's trash list stays pending until this completer is completed, which keeps the
    // loading state in place for as long as the checks need.
    lists->holdTrash = Completer<>();
    // Deleted before the app opens, so the held list has a row to show once it is released.
    runSync(lists->deleteFile("f1"));
    open("/files", lists);
    app().router().push("/trash");
    ASSERT_TRUE(waitUntil([&] { return visible("trash-loading"); }));
    // Until the list has arrived it is unknown whether the Trash is empty, so neither the button
    // nor the empty state may show.
    EXPECT_FALSE(visible("trash-empty"));
    EXPECT_FALSE(visible("trash-empty-state"));
    lists->holdTrash->complete();
    ASSERT_NE(waitFor("trash-f1"), nullptr);
    EXPECT_TRUE(visible("trash-empty"));
    EXPECT_FALSE(visible("trash-loading"));
}
