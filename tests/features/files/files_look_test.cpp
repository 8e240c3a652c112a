// How the folder browser and its menus and dialogs are laid out, measured in
// the item tree.

#include "screen_fixture.h"

#include "core/theme/theme.h"
#include "navigation/app_router.h"
#include "state/actions/file_actions.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/settings/theme_mode_provider.h"
#include "support/run_sync.h"

#include <QTest>

#include <algorithm>
#include <cmath>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// Scene coordinates make items with different parents comparable.
qreal centreY(QQuickItem* item) {
    return item->mapToScene(QPointF(0, item->height() / 2)).y();
}

QColor colourOf(QQuickItem* item, const char* property = "color") {
    return item->property(property).value<QColor>();
}

// `top` painted over `bottom`.
QColor over(const QColor& top, const QColor& bottom) {
    // `bottom` is taken as opaque and the result is opaque too. Black at 0.6 alpha over white
    // gives 0 * 0.6 + 1 * 0.4 = 0.4 in each channel.
    const qreal a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Alpha is ignored, so
// translucent colours have to go through `over` first.
qreal luminance(const QColor& c) {
    // Undoes the sRGB gamma, since the weights below apply to linear light.
    const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The order of the arguments does not matter, because the lighter colour always goes on top of the
// fraction. The result runs from 1 for equal colours to 1.05 / 0.05 = 21 for black on white.
qreal contrast(const QColor& a, const QColor& b) {
    const qreal la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

TEST_F(ScreenTest, AtNarrowWidthsTheLastItemScrollsClearOfTheBottomBar) {
    drive->addTextFiles("n", "zz", 24, "music"); // listed last
    start(420);
    openFolder("music");
    // The grid comes first and the list is reached by one toggle, so the list is still showing
    // when the loop ends. The part after the loop relies on that.
    for (const char* viewName : {"files-grid", "files-list"}) {
        if (QString(viewName) == "files-list")
            container().notifier(viewModeProvider).toggle();
        QQuickItem* view = waitFor(viewName);
        ASSERT_NE(view, nullptr);
        scrollToEnd(view);
        // The 24 files are numbered from 0, so n23 is the last; cards and rows carry different
        // name prefixes.
        QQuickItem* last = find(QString(viewName) == "files-grid" ? "file-card-n23" : "swipe-n23");
        ASSERT_NE(last, nullptr) << viewName;
        const qreal lastBottom = sceneRect(last).bottom();
        // The round New button stands above the bar; the last item ends 16 above both.
        const QRectF fab = sceneRect(find("bottomNavFab"));
        // Both limits are checked because the button reaches higher than the bar, and the item
        // must clear whichever comes first.
        const QRectF bar = sceneRect(find("bottomBar"));
        EXPECT_LE(lastBottom + 16, fab.top()) << viewName;
        EXPECT_LE(lastBottom + 16, bar.top()) << viewName;
    }
    // From 600 wide there is no bar: the usual 16 below the last item.
    app().resize(700, 800);
    QQuickItem* view = waitFor("files-list");
    ASSERT_NE(view, nullptr);
    const auto contentItem = view->property("contentItem").value<QQuickItem*>();
    QQuickItem* last = find("swipe-n23");
    // The content does not have to start at 0: a Qt item view may move `originY` as it builds and
    // drops delegates. The end is therefore origin plus height, in the same content coordinates
    // that the last row is mapped to.
    const qreal end = view->property("originY").toReal() + view->property("contentHeight").toReal();
    EXPECT_NEAR(end - last->mapToItem(contentItem, QPointF(0, last->height())).y(), 16, 1);
}

TEST_F(ScreenTest, TheEmptyFolderOffersItsTwoButtonsSideBySideAndCentred) {
    start();
    // One wide and one narrow window, so the pair has to stay on one line even at 420.
    for (int width : {1280, 420}) {
        app().resize(width, 800);
        openFolder("from-telegram");
        QQuickItem* primary = waitFor("empty-state-primary");
        QQuickItem* secondary = waitFor("empty-state-secondary");
        ASSERT_NE(primary, nullptr);
        ASSERT_NE(secondary, nullptr);
        const QRectF p = sceneRect(primary), s = sceneRect(secondary);
        EXPECT_NEAR(p.center().y(), s.center().y(), 0.5) << width;
        EXPECT_NEAR(s.left() - p.right(), 8, 0.5) << width;
        const QRectF empty = sceneRect(find("files-empty"));
        // The middle of the pair is the mean of its outer edges, so buttons of unequal width still
        // count as centred.
        EXPECT_NEAR((p.left() + s.right()) / 2, empty.center().x(), 1) << width;
    }
    // Each does what it says.
    click("empty-state-secondary");
    ASSERT_NE(waitFor("add-from-drive"), nullptr);
    key(Qt::Key_Escape);
}

TEST_F(ScreenTest, TheMenuDividerIsAHairlineInItsSixteen) {
    start();
    openFolder("work");
    // The divider exists only inside an open menu, so the file's context menu is opened first.
    click("file-card-f9", Qt::RightButton);
    QQuickItem* divider = waitFor("menu-divider");
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(divider->height(), 16);
    QQuickItem* line = childNamed(divider, "menu-divider-line");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->height(), 1);
    // The divider takes up 16 in height but draws a line of 1, which has to sit in the middle of
    // that space.
    EXPECT_NEAR(centreY(line), centreY(divider), 0.5);
    key(Qt::Key_Escape);
}

TEST_F(ScreenTest, EveryMenuLabelKeepsAsMuchRoomToTheRightEdgeAsTheIconToTheLeft) {
    start();
    openFolder("personal");
    // Each label's room on its right, against the icon's on its left.
    const auto check = [&](const QString& card, const QString& entryPrefix) {
        QQuickItem* menu = waitFor(card);
        ASSERT_NE(menu, nullptr);
        const QRectF frame = sceneRect(menu);
        int entries = 0;
        // The search covers the whole window, so it can return labels of other menus as well.
        // Climbing from each label to an ancestor with the wanted prefix tells which menu it
        // belongs to; a climb that ends at null means it is not one of this menu's.
        for (QQuickItem* label : app().findAll("entry-label")) {
            QQuickItem* entry = label;
            while (entry && !entry->objectName().startsWith(entryPrefix))
                entry = entry->parentItem();
            if (!entry || !label->isVisible())
                continue;
            ++entries;
            // Taken from the menu's frame, not the entry's, so any padding around the entries
            // counts equally on both sides.
            const qreal iconLeft = sceneRect(childNamed(entry, "entry-icon")).left() - frame.left();
            // `implicitWidth` is the width the whole text wants. The item's own width could be
            // stretched or cut to the layout and would hide a label that runs too far.
            const qreal labelRight = label->mapToScene(QPointF(label->property("implicitWidth").toReal(), 0)).x();
            EXPECT_GE(frame.right() - labelRight, iconLeft - 0.5)
                << entry->objectName().toStdString() << ": " << label->property("text").toString().toStdString();
        }
        // Without this, a changed name prefix would skip every label and the check would pass
        // having measured nothing.
        EXPECT_GT(entries, 3);
        key(Qt::Key_Escape);
        ASSERT_TRUE(gone(card));
    };
    // A favourite's menu has the longest labels: "Remove from Favorites".
    click("file-card-f28", Qt::RightButton);
    // The file is made a favourite first, then the menu is opened again, because the long label
    // appears only for a favourite.
    click("menu-action-favorite");
    ASSERT_TRUE(gone("action-menu-card"));
    click("file-card-f28", Qt::RightButton);
    check("action-menu-card", "menu-action-");
    click("files-new");
    check("pop-menu-card", "pop-menu-");
}

TEST_F(ScreenTest, DialogFootersLineUpTheirButtonsAndAFocusedFieldHasAThinBorder) {
    start();
    openFolder("work");
    click("file-card-f9", Qt::RightButton);
    click("menu-action-rename");
    QQuickItem* field = waitFor("name-dialog-field");
    ASSERT_NE(field, nullptr);
    // The border width below is that of a focused field, so the focus has to be there before it is
    // read.
    ASSERT_TRUE(field->hasActiveFocus());
    // The border is a grouped property of the field's background, so it is reached in three steps:
    // field, background item, border object.
    QObject* border = field->property("background").value<QQuickItem*>()->property("border").value<QObject*>();
    EXPECT_DOUBLE_EQ(border->property("width").toReal(), 1.4);

    struct Footer {
        const char* confirm;
        const char* cancel;
    };
    // Centres may differ by half a pixel from rounding, but heights must match exactly.
    const auto check = [&](const Footer& f) {
        QQuickItem* confirm = waitFor(f.confirm);
        QQuickItem* cancel = waitFor(f.cancel);
        ASSERT_NE(confirm, nullptr);
        ASSERT_NE(cancel, nullptr);
        EXPECT_NEAR(centreY(confirm), centreY(cancel), 0.5) << f.confirm;
        EXPECT_EQ(confirm->height(), cancel->height()) << f.confirm;
    };
    check({"name-dialog-confirm", "name-dialog-cancel"});
    key(Qt::Key_Escape);
    // Waits for the dialog to be gone, so that the clicks below reach the browser and not what
    // lies over it.
    ASSERT_TRUE(gone("name-dialog-field"));

    // The second footer belongs to the confirmation, which is reached by deleting a selection.
    click("files-select");
    click("file-card-f9");
    click("selection-delete");
    check({"confirm-dialog-confirm", "confirm-dialog-cancel"});
    key(Qt::Key_Escape);
}

TEST_F(ScreenTest, ListRowsCentreTheirColumnsOnTheName) {
    start();
    container().notifier(viewModeProvider).toggle();
    openFolder("work");
    QQuickItem* row = waitFor("swipe-f9");
    ASSERT_NE(row, nullptr);
    // The star shows only on a favourite, so the file is made one through its menu before the
    // columns are measured.
    click(row, Qt::RightButton);
    click("menu-action-favorite");
    // The star follows the change of state a little later; measuring before it is visible could
    // read an unfinished layout.
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* star = childNamed(row, "favorite-star");
        return star && star->isVisible();
    }));
    const qreal name = centreY(childNamed(row, "row-name"));
    for (const char* part : {"favorite-star", "row-type", "row-size"})
        EXPECT_NEAR(centreY(childNamed(row, part)), name, 0.5) << part;
}

TEST_F(ScreenTest, MoveAndAddFromKelpboxShowAPageWithAnArrow) {
    start(420);
    openFolder("work");
    const QString page = "page_arrow_right";
    // A missing entry or icon gives an empty string, so the comparison fails with a readable value
    // instead of dereferencing null.
    const auto iconOf = [&](const char* name) {
        QQuickItem* item = waitFor(name);
        QQuickItem* icon = item ? childNamed(item, "entry-icon") : nullptr;
        return icon ? icon->property("name").toString() : QString();
    };
    // The same command is reached in two ways: through the speed dial on the narrow window here,
    // and through the New menu once the window is 1280 wide.
    click("bottomNavFab");
    EXPECT_EQ(iconOf("speed-dial-button-add_existing"), page);
    key(Qt::Key_Escape);
    ASSERT_TRUE(gone("speed-dial-folder"));

    app().resize(1280, 800);
    click("file-card-f9", Qt::RightButton);
    EXPECT_EQ(iconOf("menu-action-move"), page);
    key(Qt::Key_Escape);
    ASSERT_TRUE(gone("menu-action-move"));
    click("files-new");
    EXPECT_EQ(iconOf("pop-menu-add_existing"), page);
    click("pop-menu-add_existing");
    QQuickItem* confirm = waitFor("add-from-drive-confirm");
    ASSERT_NE(confirm, nullptr);
    // Here the icon is a property of the button itself, not a child item as in the menu entries.
    EXPECT_EQ(confirm->property("icon").toString(), page);
    key(Qt::Key_Escape);
}

TEST_F(ScreenTest, GridNamesKeepTheirExtension) {
    // Added before the app starts, so the file is there when the folder is first listed.
    drive->extraFiles.append(FileItem{"long", "quarterly-financial-report-final-version.pdf", QString("work"), 10,
                                      DateTime{}, false, false, false});
    start(1280);
    openFolder("work");
    struct Case {
        const char* card;
        const char* starts;
        const char* ends;
    };
    // The cut falls in the middle: the start of the name and the whole extension stay, joined by
    // an ellipsis, as in "meeting-rec….mp3".
    for (const Case c : {Case{"file-card-long", "quarterly-fin", "….pdf"}, Case{"file-card-f9", "meeting-rec", "….mp3"}}) {
        QQuickItem* card = waitFor(c.card);
        ASSERT_NE(card, nullptr);
        QQuickItem* name = childNamed(card, "card-name");
        const QString shown = name->property("text").toString();
        EXPECT_TRUE(shown.startsWith(c.starts) && shown.endsWith(c.ends)) << shown.toStdString();
        // The shortened text has to fit the label as it is; otherwise the label would cut or
        // overflow it again and the extension would be lost after all.
        EXPECT_LE(name->property("contentWidth").toReal(), name->width()) << shown.toStdString();
    }
    // A name that fits is shown whole.
    EXPECT_EQ(childNamed(find("file-card-f39"), "card-name")->property("text").toString(), "quarterly-report.pdf");
}

TEST_F(ScreenTest, TheDisabledAddButtonReadsClearlyInBothThemes) {
    start();
    openFolder("work");
    click("files-new");
    click("pop-menu-add_existing");
    QQuickItem* confirm = waitFor("add-from-drive-confirm");
    ASSERT_NE(confirm, nullptr);
    // Nothing has been picked yet, which is what keeps the button disabled and gives it the
    // colours under test.
    ASSERT_FALSE(confirm->isEnabled());
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        container().notifier(themeModeProvider).set(mode);
        // The colours are read once per theme and not polled, so they get time to settle after the
        // switch.
        QTest::qWait(400);
        const QColor page = mode == ThemeMode::light ? RoleColors::light().background : RoleColors::darkTheme().background;
        // Built up from the bottom: the face over the page, then the label over that face.
        // `contrast` ignores alpha, so both colours have to be flattened to what the eye sees.
        const QColor face = over(colourOf(childNamed(confirm, "gradient-face")), page);
        const QColor label = over(colourOf(childNamed(confirm, "gradient-label")), face);
        // 4.5 to 1 is the WCAG AA minimum for text of normal size.
        EXPECT_GE(contrast(label, face), 4.5) << (mode == ThemeMode::light ? "light" : "dark");
    }
    key(Qt::Key_Escape);
}

namespace {

// The first item under `item` made from the QML type `type`, depth first.
QQuickItem* childOfType(QQuickItem* item, const char* type) {
    if (!item)
        return nullptr;
    // The engine names a class made from a QML file after its type, followed by "_QMLTYPE_" and a
    // number. Matching up to that separator keeps a type whose name merely begins the same way
    // from being taken.
    if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(type) + "_QMLTYPE_"))
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = childOfType(child, type))
            return found;
    return nullptr;
}

bool sameColour(const QColor& a, const QColor& b) {
    // One step of 255 is allowed in each channel, alpha included, because a colour set from
    // fractions may round differently on its way to the item.
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
           std::abs(a.blue() - b.blue()) <= 1 && std::abs(a.alpha() - b.alpha()) <= 1;
}

} // namespace

TEST_F(ScreenTest, TypeIconsAlreadyShownFollowATheThemeSwitch) {
    start(420);
    openFolder("personal");
    // A text file's icon takes the theme's text colour; a PDF's keeps its own.
    const auto textIcon = [](const RoleColors& roles) {
        // The icon is the text colour at 60 percent, so the expected alpha is 0.6 * 255 = 153.
        QColor c = roles.text;
        c.setAlphaF(0.6f);
        return c;
    };
    const QColor pdfRed(0xE5, 0x48, 0x4D);
    struct Case {
        const char* view;
        const char* txt;
        const char* pdf;
    };
    const Case cases[] = {{"grid", "file-card-f28", "file-card-f30"}, {"list", "swipe-f28", "swipe-f30"}};
    for (const Case& c : cases) {
        if (QString(c.view) == "list")
            container().notifier(viewModeProvider).toggle();
        ASSERT_NE(waitFor(c.txt), nullptr) << c.view;
        // The icons are looked up once, before any switch, and the same items are read after each
        // one. That is the point of the test: an icon already on screen has to change, not just
        // one built later.
        QQuickItem* txt = childOfType(find(c.txt), "FileTypeIcon");
        QQuickItem* pdf = childOfType(find(c.pdf), "FileTypeIcon");
        ASSERT_NE(txt, nullptr) << c.view;
        ASSERT_NE(pdf, nullptr) << c.view;
        // The last dark pass follows a light one, so the same icon is seen changing in both
        // directions.
        for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light, ThemeMode::dark}) {
            container().notifier(themeModeProvider).set(mode);
            const QColor want = textIcon(mode == ThemeMode::dark ? RoleColors::darkTheme() : RoleColors::light());
            EXPECT_TRUE(waitUntil([&] { return sameColour(colourOf(txt), want); }, 2000))
                << c.view << (mode == ThemeMode::dark ? " dark: " : " light: ")
                << colourOf(txt).name(QColor::HexArgb).toStdString() << " for "
                << want.name(QColor::HexArgb).toStdString();
            // Read after the text icon has taken its new colour, so by now the switch has reached
            // the icons and a wrong change would show.
            EXPECT_TRUE(sameColour(colourOf(pdf), pdfRed)) << c.view;
        }
        // Back to light, so that the first dark pass of the next view is a real change again.
        container().notifier(themeModeProvider).set(ThemeMode::light);
    }
}

namespace {

// How far the "Folders" heading stands below the top of the view it scrolls
// in: 0 or more when it shows whole.
qreal headingRoom(AppRun& run, QQuickItem* view) {
    // Looked up anew on each call, since the heading may have been rebuilt with the view.
    QQuickItem* heading = run.find("files-folders-heading");
    // A missing heading or view gives a value far below any tolerance, so the caller's check fails
    // instead of passing by default.
    if (!heading || !view)
        return -1000;
    return heading->mapToScene(QPointF(0, 0)).y() - view->mapToScene(QPointF(0, 0)).y();
}

} // namespace

TEST_F(ScreenTest, AListThatStartsAtItsTopShowsItsFoldersHeadingWholeWhateverChanges) {
    start();
    auto actions = container().read(fileActionsProvider);
    // Runs on through all six passes, so each new folder has a name of its own and the wait below
    // cannot be satisfied by an earlier one.
    int added = 0;
    for (const bool grid : {true, false}) {
        // Toggles only when the mode differs from the wanted one, so a pass does not depend on how
        // the last one ended.
        if ((container().read(viewModeProvider) == ViewMode::grid) != grid)
            container().notifier(viewModeProvider).toggle();
        const QString viewName = grid ? "files-grid" : "files-list";
        for (const int width : {1280, 760, 420}) {
            SCOPED_TRACE(viewName.toStdString() + " " + std::to_string(width));
            app().resize(width, 800);
            openFolder("");
            QQuickItem* view = waitFor(viewName);
            ASSERT_NE(view, nullptr);
            const auto whole = [&](const char* after) {
                // A fixed wait, not a poll: the heading may stand right at first and slip only
                // when the layout catches up.
                QTest::qWait(250);
                // The view may have been rebuilt by the step just taken, so it is found again
                // instead of using the old pointer.
                view = find(viewName);
                EXPECT_GE(headingRoom(app(), view), -0.5) << after; // scene mapping rounds
                // At the top means `contentY` equals `originY`, not 0: rows added above can move
                // the origin to a negative value, and a view resting at 0 would then hide the
                // heading.
                EXPECT_NEAR(view->property("contentY").toReal(), view->property("originY").toReal(), 0.5) << after;
            };
            whole("opened");

            const QString name = QStringLiteral("Added %1").arg(++added);
            runSync(actions->createFolder(name, std::nullopt));
            // The call returning is not enough; the folder has to arrive in the list the screen
            // reads before the layout is judged.
            ASSERT_TRUE(waitUntil([&] {
                const QList<Folder> all = folders();
                return std::any_of(all.begin(), all.end(), [&](const Folder& f) { return f.name == name; });
            }));
            whole("a folder added");

            app().router().push(AppRouter::previewPath("f1"));
            ASSERT_NE(waitFor("FilePreviewScreen"), nullptr);
            // Lets the preview finish opening before Escape is sent to it.
            QTest::qWait(350);
            key(Qt::Key_Escape);
            ASSERT_TRUE(waitUntil([&] { return app().router().location() == QLatin1String("/files"); }));
            whole("back from a preview");

            // Crosses to the other kind of layout: the narrow window becomes wide and the wide
            // ones become narrow, and then back again.
            app().resize(width == 420 ? 1280 : 420, 800);
            whole("resized");
            app().resize(width, 800);
            whole("resized back");
        }
    }
}

TEST_F(ScreenTest, AScrolledListKeepsItsPlaceAcrossAPreviewAndANewFolder) {
    drive->addTextFiles("x", "row", 60, "music");
    for (const int width : {1280, 760, 420}) {
        SCOPED_TRACE(width);
        // Each width gets an app of its own, closed at the end of the pass by `run.reset()`.
        start(width);
        openFolder("music");
        QQuickItem* grid = waitFor("files-grid");
        ASSERT_NE(grid, nullptr);
        ASSERT_NE(waitFor("file-card-x0"), nullptr);
        // Measured from the origin, so the list stands 1200 below its real top wherever the
        // content begins.
        grid->setProperty("contentY", grid->property("originY").toReal() + 1200);
        QTest::qWait(200);
        // The first card whole in view.
        QQuickItem* card = nullptr;
        for (int i = 0; i < 60 && !card; ++i) {
            QQuickItem* c = find(QStringLiteral("file-card-x%1").arg(i));
            // `find` gives null for cards the grid has not built. Of the others, the first whose
            // top is at or below the grid's top edge is taken, as one that is cut off would be a
            // poor mark.
            if (c && c->isVisible() && c->mapToItem(grid, QPointF(0, 0)).y() >= 0)
                card = c;
        }
        ASSERT_NE(card, nullptr);
        // The name is kept because the card itself may be destroyed and built again while the
        // preview is open.
        const QString cardName = card->objectName();
        const qreal y = card->mapToScene(QPointF(0, 0)).y();

        click(card);
        ASSERT_NE(waitFor("FilePreviewScreen"), nullptr);
        QTest::qWait(350);
        key(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return app().router().location() == QLatin1String("/files"); }));
        QTest::qWait(300);
        ASSERT_NE(find(cardName), nullptr);
        EXPECT_NEAR(find(cardName)->mapToScene(QPointF(0, 0)).y(), y, 0.5) << "back from a preview";

        // The width is part of the name, so the search below finds the folder of this pass and not
        // one from an earlier width.
        const QString name = QStringLiteral("Live sets %1").arg(width);
        runSync(container().read(fileActionsProvider)->createFolder(name, QStringLiteral("music")));
        QString id;
        for (const Folder& f : folders())
            if (f.name == name)
                id = f.id;
        // The new folder's card stands above the files and pushes them down in the content. Once
        // it is there, the marked card must still be at the same height on screen, which takes a
        // matching change of the scroll position.
        ASSERT_NE(waitFor("folder-card-" + id), nullptr);
        QTest::qWait(300);
        EXPECT_NEAR(find(cardName)->mapToScene(QPointF(0, 0)).y(), y, 0.5) << "a folder added above";
        run.reset();
    }
}

TEST_F(ScreenTest, TheLastItemScrollsClearOfTheMiniPlayer) {
    drive->addTextFiles("n", "zz", 24, "music"); // listed last
    for (const int width : {1280, 760, 420}) {
        SCOPED_TRACE(width);
        QQuickItem* mini = startWithASong(width);
        ASSERT_NE(mini, nullptr);
        openFolder("music");
        for (const char* viewName : {"files-grid", "files-list"}) {
            // The two sides differ exactly when the current mode is not the wanted one, so the
            // toggle runs only then.
            if ((QString(viewName) == "files-grid") != (container().read(viewModeProvider) == ViewMode::grid))
                container().notifier(viewModeProvider).toggle();
            QQuickItem* view = waitFor(viewName);
            ASSERT_NE(view, nullptr);
            // Not by dragging: at 420 the mini player lies where a hand would start.
            for (int i = 0; i < 3; ++i) {
                // Repeated because the content height of an item view can be an estimate until the
                // last delegates are built; each round starts from better numbers than the one
                // before.
                const qreal origin = view->property("originY").toReal();
                view->setProperty("contentY", origin + view->property("contentHeight").toReal() - view->height());
                QTest::qWait(150);
            }
            QQuickItem* last = find(QString(viewName) == "files-grid" ? "file-card-n23" : "swipe-n23");
            ASSERT_NE(last, nullptr) << viewName;
            // The gap is measured to the mini player's top edge, with half a pixel for rounding.
            EXPECT_LE(sceneRect(last).bottom() + 16, sceneRect(mini).top() + 0.5) << viewName;
        }
        run.reset();
    }
}

TEST_F(ScreenTest, ASnackBarStandsAboveTheMiniPlayerAndTheBottomBar) {
    for (const int width : {1280, 760, 420}) {
        SCOPED_TRACE(width);
        QQuickItem* mini = startWithASong(width);
        ASSERT_NE(mini, nullptr);
        openFolder("personal");
        // Delete acts on the card that has the keyboard focus, so the focus is brought there by
        // Tab first.
        ASSERT_TRUE(tabTo("file-card-f28"));
        key(Qt::Key_Delete);
        ASSERT_TRUE(waitUntil([&] { return snackText() == "\"personal-notes.txt\" moved to Trash"; }));
        QQuickItem* snack = waitFor("snack-bar");
        ASSERT_NE(snack, nullptr);
        const QRectF bar = sceneRect(snack);
        EXPECT_LE(bar.bottom(), sceneRect(mini).top() + 0.5);
        // The round button shows only on narrow windows, so this part is skipped when it is absent
        // or hidden.
        if (QQuickItem* fab = find("bottomNavFab"); fab && fab->isVisible()) {
            EXPECT_LE(bar.bottom(), sceneRect(fab).top() + 0.5);
        }
        click("snack-bar-action");
        // Waits until the Undo has really put the file back before this run is closed.
        ASSERT_TRUE(waitUntil([&] { return folderOfFile("f28") == QString("personal"); }));
        run.reset();
    }
}
