// The preview screen on the demo drive: the view for each type, the
// gallery's paging, zoom, slideshow and drag, the demo pages and the
// action bar's answers.

#include "viewer_fixture.h"

#include "data/demo/mock_file_repository.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "support/qt_printers.h"
#include "support/run_sync.h"

#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// The demo drive whose file list waits until a test lets it through.
class HeldDrive : public MockFileRepository {
public:
    // Calls made before the release wait on the future, then return the mock's own list. Once it
    // is completed, later calls skip the wait, so a refresh after the release behaves like the
    // plain demo drive.
    QCoro::Task<QList<FileItem>> getFiles() override {
        if (!released.isCompleted())
            co_await released.future();
        co_return co_await MockFileRepository::getFiles();
    }
    // Completed by the test, not by the drive: until then the app stays in its loading state, and
    // after that the list comes through for good.
    Completer<> released;
};

class PreviewScreenTest : public ViewerTest {};

} // namespace

// One app run serves the whole table, so each case has to leave its page before the next one
// opens.
TEST_F(PreviewScreenTest, EachDemoFileGetsItsView) {
    startDemo();
    // detailsButton says which of two places shows the details: true means the button is visible
    // and the inline details are hidden, false the reverse. black is the action bar's expected
    // dark property, true here for the picture alone.
    struct Case {
        const char* name;
        const char* view;
        bool detailsButton;
        bool black;
    };
    const Case cases[] = {
        {"meeting-recording.mp3", "unsupported-preview", false, false},
        {"requirements.docx", "unsupported-preview", false, false},
        {"personal-notes.txt", "unsupported-preview", false, false},
        {"portfolio-2026.pdf", "pdf-preview", false, false},
        {"project-demo.mp4", "video-preview", false, false},
        {"summer-trip.jpg", "image-gallery", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openPreview(fileNamed(c.name).id);
        EXPECT_NE(waitFor(c.view), nullptr);
        EXPECT_EQ(textOf("preview-title"), c.name);
        EXPECT_EQ(find("preview-details")->isVisible(), c.detailsButton);
        EXPECT_EQ(find("preview-inline-details")->isVisible(), !c.detailsButton);
        EXPECT_EQ(find("preview-action-bar")->property("dark").toBool(), c.black);
        if (QString::fromUtf8(c.view) == "unsupported-preview") {
            // The view is the same for all three unsupported files and the icon tells them apart:
            // the .mp3 gets music_note, the .txt gets notes, and requirements.docx falls through
            // to description.
            const char* glyph = QString::fromUtf8(c.name).endsWith(".mp3")   ? "music_note"
                                : QString::fromUtf8(c.name).endsWith(".txt") ? "notes"
                                                                             : "description";
            EXPECT_EQ(find("unsupported-icon")->property("name").toString(), glyph);
        }
        app().router().pop();
        // Both pages use the same item names, so the popped one gets time to go before the next
        // lookup by name.
        QTest::qWait(250);
    }
}

TEST_F(PreviewScreenTest, AnIdSeenWhileTheListLoadsShowsTheFileOnceItComes) {
    // The test and the factory share this one object, so completing its future below acts on the
    // very repository the app is reading from.
    auto held = std::make_shared<HeldDrive>();
    run = std::make_unique<AppRun>(device, std::vector<Override>{demoRepositoryFactoryProvider.overrideWithValue(
                                               std::function<RepositoryPtr()>([held]() -> RepositoryPtr { return held; }))});
    ASSERT_TRUE(run->mounted());
    ASSERT_TRUE(waitUntil([&] { return run->router().location() == QLatin1String("/home"); }));
    QString pdf;
    // The id comes from a second, plain mock, as asking the held drive here would wait for ever.
    // This relies on the demo ids being the same in every instance.
    for (const FileItem& f : runSync(MockFileRepository().getFiles()))
        if (f.name == QLatin1String("fennaway-city-proposal.pdf"))
            pdf = f.id;
    // The path is pushed while getFiles is still waiting, so the page has an id but no file to
    // match it with.
    run->router().push(AppRouter::previewPath(pdf));
    ASSERT_NE(waitFor("preview-not-found"), nullptr);
    EXPECT_EQ(textOf("preview-not-found"), "File not found");
    // No navigation follows: the page already open has to swap its message for the file by itself
    // when the list arrives.
    held->released.complete();
    ASSERT_TRUE(gone("preview-not-found"));
    EXPECT_EQ(textOf("preview-title"), "fennaway-city-proposal.pdf");
    EXPECT_NE(waitFor("pdf-preview"), nullptr);
}

TEST_F(PreviewScreenTest, PagingTheGalleryRetargetsTheTitleAndTheActions) {
    startDemo();
    const FileItem beach = fileNamed("beach-sunset.jpg");
    const FileItem summer = fileNamed("summer-trip.jpg");
    openPreview(beach.id);
    ASSERT_NE(waitFor("image-gallery"), nullptr);
    // The folder holds two pictures and beach-sunset sorts before summer-trip, so the gallery
    // opens on the first and the right arrow leads to the second.
    EXPECT_EQ(textOf("gallery-counter"), "1 / 2") << "the folder's pictures by name";
    key(Qt::Key_Right);
    // The title is waited for before the click below, since the actions are meant to aim at the
    // picture the title names.
    ASSERT_TRUE(waitUntil([&] { return textOf("preview-title") == summer.name; }));
    click("action-favorite");
    EXPECT_TRUE(waitUntil([&] { return container().read(isFavoriteProvider(summer.id)); }));
    // The page was opened with the beach picture's id. That one staying unmarked shows the action
    // follows the gallery, not the route.
    EXPECT_FALSE(container().read(isFavoriteProvider(beach.id)));
    click("preview-details");
    QQuickItem* sheet = waitFor("details-sheet");
    ASSERT_NE(sheet, nullptr);
    // Every row calls its value detail-value, so the row is found first and the value is looked up
    // inside it.
    QQuickItem* type = childNamed(sheet, "detail-type");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(childNamed(type, "detail-value")->property("text").toString(), "JPG");
    QQuickItem* place = childNamed(sheet, "detail-location");
    EXPECT_EQ(childNamed(place, "detail-value")->property("text").toString(), "Home / Photos / Travel");
}

// The run starts one pixel under the limit and is resized to exactly 600, so both sides of the
// boundary are checked on the same open page.
TEST_F(PreviewScreenTest, SideButtonsFrom600WideAndTheSlideshowWraps) {
    startDemo(599);
    openPreview(fileNamed("beach-sunset.jpg").id);
    ASSERT_NE(waitFor("image-gallery"), nullptr);
    EXPECT_FALSE(find("gallery-next")->isVisible());
    run->resize(600, 800);
    EXPECT_TRUE(waitFor("gallery-next"));
    EXPECT_FALSE(find("gallery-previous")->property("interactive").toBool()) << "on the first picture";
    EXPECT_TRUE(find("filmstrip")->isVisible());

    click("gallery-slideshow");
    EXPECT_TRUE(gone("filmstrip"));
    EXPECT_FALSE(find("gallery-next")->isVisible());
    QObject* timer = find("image-gallery")->findChild<QObject*>("gallery-slideshow-timer");
    ASSERT_NE(timer, nullptr);
    // The timer's signal is raised by hand, which turns the page at once without waiting out the
    // slideshow's interval.
    QMetaObject::invokeMethod(timer, "triggered");
    ASSERT_TRUE(waitUntil([&] { return textOf("gallery-counter") == "2 / 2"; }));
    QMetaObject::invokeMethod(timer, "triggered");
    // The wrap back to the first picture jumps there at once.
    QTest::qWait(20);
    // Only 20 ms have passed, so a pager sliding back would still be between the pages; the exact
    // zero below needs a jump.
    EXPECT_EQ(textOf("gallery-counter"), "1 / 2");
    EXPECT_DOUBLE_EQ(find("gallery-pager")->property("contentX").toDouble(), 0.0);
    click("gallery-page-0");
    EXPECT_TRUE(waitFor("filmstrip")) << "a tap on the picture stops the slideshow";
}

TEST_F(PreviewScreenTest, ADoubleClickZoomsAboutThePointAndHoldsThePage) {
    startDemo();
    openPreview(fileNamed("beach-sunset.jpg").id);
    QQuickItem* page = waitFor("gallery-page-0");
    ASSERT_NE(page, nullptr);
    QQuickItem* content = childNamed(page, "zoom-content");
    // The point lies off the centre on purpose. A zoom about the centre would pass the middle but
    // move this one: at 2.5 times, 0.7 of the width would end up at 0.5 + 0.2 × 2.5 = 1.0.
    const QPointF at(page->width() * 0.7, page->height() * 0.3);
    const QPoint scene = page->mapToScene(at).toPoint();
    QTest::mouseDClick(run->window(), Qt::LeftButton, Qt::NoModifier, scene);
    ASSERT_TRUE(waitUntil([&] { return content->scale() > 2.4; }));
    EXPECT_DOUBLE_EQ(content->scale(), 2.5);
    // The point is read as a place in the zoomed content and mapped back to the page. If the zoom
    // is anchored there, it comes out where it was clicked.
    const QPointF shown = content->mapToItem(page, at);
    EXPECT_NEAR(shown.x(), at.x(), 0.5) << "the clicked point stays put";
    EXPECT_NEAR(shown.y(), at.y(), 0.5);
    EXPECT_FALSE(find("gallery-pager")->property("interactive").toBool());
    key(Qt::Key_Right);
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives an
    // unwanted page turn time to show.
    QTest::qWait(300);
    EXPECT_EQ(textOf("gallery-counter"), "1 / 2") << "no paging while zoomed";

    QTest::mouseDClick(run->window(), Qt::LeftButton, Qt::NoModifier, scene);
    ASSERT_TRUE(waitUntil([&] { return content->scale() < 1.01; }));
    EXPECT_TRUE(find("gallery-pager")->property("interactive").toBool());
    // The same key that did nothing above now turns the page, which shows it was the zoom that
    // held it back.
    key(Qt::Key_Right);
    EXPECT_TRUE(waitUntil([&] { return textOf("gallery-counter") == "2 / 2"; }));
}

TEST_F(PreviewScreenTest, ADragAwayClosesAndAShortOneSnapsBack) {
    startDemo();
    openPreview(fileNamed("summer-trip.jpg").id);
    QQuickItem* area = waitFor("gallery-area");
    ASSERT_NE(area, nullptr);
    const QPoint from = centre(area);
    // dy is the signed distance in pixels, split over `steps` moves with pauseMs before each.
    // Multiplying before dividing keeps the whole-number steps even: for 100 over 10, the third
    // move is at 30.
    auto drag = [&](int dy, int steps, int pauseMs) {
        // The events' own clock advances by each delay: it is what the velocity is measured on.
        QTest::mousePress(run->window(), Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(run->window(), from + QPoint(0, dy * i / steps), pauseMs);
        QTest::mouseRelease(run->window(), Qt::LeftButton, Qt::NoModifier, from + QPoint(0, dy), pauseMs);
    };
    // 10 px every 30 ms is about 333 px/s, well under the flick limit, so distance alone decides
    // here and in the next drag.
    drag(100, 10, 30);
    EXPECT_TRUE(waitUntil([&] { return area->y() == 0; })) << "100 px snaps back";
    EXPECT_EQ(run->router().location(), AppRouter::previewPath(fileNamed("summer-trip.jpg").id));
    // The same slow pace, but upwards and 30 px further: the distance counts in either direction,
    // with the limit somewhere between 100 and 130 px.
    drag(-130, 13, 30);
    EXPECT_TRUE(waitUntil([&] { return run->router().location() == QLatin1String("/home"); })) << "130 px closes";
    openPreview(fileNamed("summer-trip.jpg").id);
    // 20 px every 5 ms is about 4000 px/s. At 60 px the drag is shorter than the one that snapped
    // back, so speed is the reason it closes.
    drag(60, 3, 5);
    EXPECT_TRUE(waitUntil([&] { return run->router().location() == QLatin1String("/home"); }))
        << "a short flick faster than 900 px/s closes";
}

TEST_F(PreviewScreenTest, TheDemoPdfLeafsThroughSixPages) {
    startDemo();
    openPreview(fileNamed("portfolio-2026.pdf").id);
    ASSERT_NE(waitFor("pdf-preview"), nullptr);
    EXPECT_FALSE(find("mock-previous-page")->property("interactive").toBool());
    EXPECT_EQ(textOf("mock-page-label"), "Page 1 of 6");
    // Five clicks reach page 6; the other two land on a button that is no longer interactive and
    // must not push the label past the end.
    for (int i = 0; i < 7; ++i)
        click("mock-next-page");
    EXPECT_EQ(textOf("mock-page-label"), "Page 6 of 6");
    EXPECT_FALSE(find("mock-next-page")->property("interactive").toBool());
    key(Qt::Key_Left);
    EXPECT_EQ(textOf("mock-page-label"), "Page 5 of 6") << "arrows page too";
}

TEST_F(PreviewScreenTest, TheActionBarSaysWhatTheDemoDriveRefusesAndSendsOnlyWhereItCan) {
    startDemo();
    openPreview(fileNamed("requirements.docx").id);
    EXPECT_FALSE(waitFor("action-open")->parentItem()->childItems().isEmpty());
    EXPECT_FALSE(find("action-send")->isVisible()) << "the demo drive sends to no chat";
    click("action-open");
    EXPECT_TRUE(waitUntil([&] { return snackText().startsWith("Demo files have no contents."); })) << snackText().toStdString();
    click("action-save");
    EXPECT_TRUE(waitUntil([&] { return snackText().startsWith("Demo files have no contents."); }));
    // The snack bar comes in place of the dialog: Save has to find out that there are no contents
    // before it asks for a location.
    EXPECT_EQ(picker->dialogsOpened, 0) << "no save dialog without a file";
    EXPECT_TRUE(opener->openedFiles.isEmpty());
    // What was said stays in the snack bar; Escape still leaves the page.
    key(Qt::Key_Escape);
    EXPECT_TRUE(gone("preview-action-bar")) << app().router().location().toStdString();

    // The override is given when the app starts, so showing Send takes a second run; the first is
    // taken down before it.
    run.reset();
    startDemo(1280, {canSendToChatsProvider.overrideWithValue(true)});
    openPreview(fileNamed("requirements.docx").id);
    EXPECT_NE(waitFor("action-send"), nullptr);
}

TEST_F(PreviewScreenTest, APhotoFromThePhotosPagePagesThroughEveryPhoto) {
    startDemo();
    const QList<FileItem> photos = container().read(allPhotosProvider);
    const FileItem summer = fileNamed("summer-trip.jpg");
    const auto at = std::find_if(photos.begin(), photos.end(), [&](const FileItem& f) { return f.id == summer.id; });
    ASSERT_NE(at, photos.end());
    // The gallery test above counts two pictures in this photo's folder, so a longer list is what
    // tells the two sources apart.
    ASSERT_GT(photos.size(), 2) << "more photos than the picture's own folder holds";
    // The index counts from 0 and the gallery's counter from 1: index 3 of 8 photos has to read "4
    // / 8".
    const int index = int(at - photos.begin());

    app().router().push("/photos");
    ASSERT_NE(waitFor("photo-tile-" + summer.id), nullptr);
    QTest::qWait(350); // the page's entry transition holds input back
    click("photo-tile-" + summer.id);
    ASSERT_NE(waitFor("image-gallery"), nullptr);
    EXPECT_TRUE(app().router().location().endsWith("?from=photos")) << app().router().location().toStdString();
    EXPECT_EQ(textOf("gallery-counter"), QString("%1 / %2").arg(index + 1).arg(photos.size()));
    // The neighbour is the next photo of the photos page, whatever its folder.
    const bool last = index + 1 == photos.size();
    // On the last photo there is nothing to the right, so the test steps left. Of 5 photos, index
    // 4 goes back to 3, while index 2 goes on to 3.
    key(last ? Qt::Key_Left : Qt::Key_Right);
    EXPECT_TRUE(waitUntil([&] { return textOf("preview-title") == photos.at(last ? index - 1 : index + 1).name; }))
        << textOf("preview-title").toStdString();
}

TEST_F(PreviewScreenTest, ASnackBarStandsAboveTheActionBar) {
    for (const int width : {1280, 760, 420}) {
        SCOPED_TRACE(width);
        startDemo(width, {canSendToChatsProvider.overrideWithValue(true)});
        openPreview(fileNamed("requirements.docx").id);
        QQuickItem* actions = waitFor("preview-action-bar");
        ASSERT_NE(actions, nullptr);
        click("action-save");
        ASSERT_TRUE(waitUntil([&] { return snackText().startsWith("Demo files have no contents."); }));
        QQuickItem* snack = waitFor("snack-bar");
        ASSERT_NE(snack, nullptr);
        // The two bars have different parents, so their edges are compared in scene coordinates;
        // the half pixel allowed below absorbs fractional layout positions.
        const qreal snackBottom = snack->mapToScene(QPointF(0, snack->height())).y();
        EXPECT_LE(snackBottom, actions->mapToScene(QPointF(0, 0)).y() + 0.5);
        // The labels of Save, Share and Send stay in sight.
        for (const char* name : {"action-save", "action-share", "action-send"}) {
            QQuickItem* button = find(name);
            ASSERT_NE(button, nullptr) << name;
            const QRectF b = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
            const QRectF s = snack->mapRectToScene(QRectF(0, 0, snack->width(), snack->height()));
            EXPECT_FALSE(b.intersects(s)) << name;
        }
        // Each width gets a fresh app, so a message left from the previous width can't satisfy the
        // wait for the snack bar.
        run.reset();
    }
}
