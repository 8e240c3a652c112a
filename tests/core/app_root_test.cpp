#include "core/ui_harness.h"
#include "support/run_sync.h"

#include "core/theme/theme.h"
#include "navigation/app_router.h"
#include "state/drive/file_providers.h"
#include "state/media/pip_video.h"
#include "state/platform/platform_providers.h"
#include "state/settings/theme_mode_provider.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QSGRendererInterface>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

class AppRootTest : public ::testing::Test {};

// The shell on the demo drive, past onboarding.
class ShellTest : public AppRootTest {
protected:
    void SetUp() override {
        AppRootTest::SetUp();
        device.prefs->values.insert("onboarding_done", true);
        app = std::make_unique<AppRun>(device);
        ASSERT_TRUE(app->mounted());
    }
    void TearDown() override {
        app.reset();
        AppRootTest::TearDown();
    }
    Device device;
    std::unique_ptr<AppRun> app;
};

bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
    return QTest::qWaitFor(condition, ms);
}

} // namespace

TEST_F(AppRootTest, WelcomeThenDemoThenEveryTabAndRoute) {
    Device device;
    {
        AppRun run(device);
        ASSERT_TRUE(run.mounted());
        run.resize(1100);
        EXPECT_EQ(run.router().location(), "/welcome");
        ASSERT_TRUE(waitFor([&] { return run.find("WelcomeScreen") != nullptr; }));
        EXPECT_EQ(run.find("appShell"), nullptr) << "no shell before onboarding";

        // The sign-in way opens its page over the welcome screen; back returns.
        ASSERT_TRUE(run.click("welcome-signin"));
        ASSERT_TRUE(waitFor([&] { return run.router().topScreen() == "SignInScreen"; }));
        ASSERT_TRUE(waitFor([&] { return run.find("SignInScreen") != nullptr; }));
        ASSERT_TRUE(run.click("page-back"));
        ASSERT_TRUE(waitFor([&] { return run.router().topScreen() == "WelcomeScreen"; }));

        // Every way in is drawn: a text button once sized itself to nothing.
        for (const char* name : {"welcome-signin", "welcome-demo", "welcome-bot"}) {
            QQuickItem* button = run.find(QString::fromLatin1(name));
            ASSERT_NE(button, nullptr) << name;
            EXPECT_GT(button->width(), 100) << name;
            EXPECT_GT(button->height(), 20) << name;
        }

        // The bot way: the sheet opens and closes without a session.
        ASSERT_TRUE(waitFor([&] { return run.click("welcome-bot"); }));
        ASSERT_TRUE(waitFor([&] { auto s = run.find("bot-token"); return s && s->isVisible(); }));
        QTest::keyClick(run.window(), Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !run.find("bot-sheet-body") || !run.find("bot-sheet-body")->isVisible(); }));
        EXPECT_EQ(run.router().topScreen(), "WelcomeScreen");

        // The demo way.
        ASSERT_TRUE(waitFor([&] { return run.click("welcome-demo"); }));
        ASSERT_TRUE(waitFor([&] { return run.router().location() == "/home"; }));
        ASSERT_TRUE(waitFor([&] { return run.find("appShell") != nullptr && run.find("HomeScreen") != nullptr; }));
        EXPECT_EQ(device.prefs->getBool("onboarding_done"), true);
        // The demo drive's lists reach the screen.
        ASSERT_TRUE(waitFor([&] { return !run.findAll("folder-card-archives").isEmpty(); }));
        EXPECT_NE(run.find("demo-hint"), nullptr);

        // A click that a loaded machine drops (a frame still settling) is
        // made again; one that lands never is.
        const auto clickTo = [&](const QString& name, const QString& where) {
            for (int i = 0; i < 3 && run.router().location() != where; ++i)
                if (run.click(name))
                    waitFor([&] { return run.router().location() == where; }, 4000);
            return run.router().location() == where;
        };

        // Every tab, through the sidebar.
        EXPECT_NE(run.find("sidebar"), nullptr);
        const char* tabs[] = {"/files", "/recent", "/favorites", "/search", "/settings", "/home"};
        const char* screens[] = {"FilesScreen", "RecentScreen", "FavoritesScreen", "SearchScreen", "SettingsScreen",
                                 "HomeScreen"};
        for (int i = 0; i < 6; ++i) {
            const QString tab = QString::fromLatin1(tabs[i]);
            ASSERT_TRUE(clickTo("nav-tab-" + tab, tab)) << tabs[i];
            ASSERT_TRUE(waitFor([&] { auto p = run.find(screens[i]); return p && p->isVisible(); })) << screens[i];
        }

        // Every route outside the shell, pushed over it from the Files tab, and back.
        run.click("nav-tab-/files");
        ASSERT_TRUE(waitFor([&] { return run.router().branchIndex() == 1; }));
        for (const auto& route : AppRouter::routes()) {
            if (route.branch >= 0 || route.pattern == "/welcome")
                continue;
            const QString path = route.pattern == "/preview/:fileId" ? AppRouter::previewPath("f1", true) : route.pattern;
            run.router().push(path);
            ASSERT_TRUE(waitFor([&] { auto p = run.find(route.screen); return p && p->isVisible(); }))
                << route.pattern.toStdString();
            EXPECT_EQ(run.router().rootDepth(), 2);
            ASSERT_TRUE(clickTo("page-back", "/files")) << route.pattern.toStdString();
        }
        ASSERT_TRUE(waitFor([&] { auto p = run.find("FilesScreen"); return p && p->isVisible(); }));

        // The extra entries of the sidebar push over the whole shell.
        ASSERT_TRUE(run.click("nav-tab-/trash"));
        ASSERT_TRUE(waitFor([&] { return run.router().topScreen() == "TrashScreen"; }));
        run.router().pop();
        ASSERT_TRUE(waitFor([&] { return run.router().location() == "/files"; }));
    }

    // Started again on the same device: straight to the drive.
    AppRun again(device);
    ASSERT_TRUE(again.mounted());
    EXPECT_EQ(again.router().location(), "/home");
    ASSERT_TRUE(waitFor([&] { return again.find("HomeScreen") != nullptr; }));
}

TEST_F(ShellTest, TheShellAdaptsToTheWindowWidth) {
    AppRun& run = *app;
    struct Case {
        int width;
        const char* present;
        const char* absent[2];
    };
    const Case cases[] = {
        {599, "bottomBar", {"rail", "sidebar"}},
        {600, "rail", {"bottomBar", "sidebar"}},
        {899, "rail", {"bottomBar", "sidebar"}},
        {900, "sidebar", {"bottomBar", "rail"}},
    };
    for (const Case& c : cases) {
        run.resize(c.width);
        ASSERT_TRUE(waitFor([&] { return run.find(c.present) != nullptr; })) << c.width;
        for (const char* absent : c.absent)
            EXPECT_EQ(run.find(absent), nullptr) << c.width << " " << absent;
    }
    run.resize(900);
    ASSERT_TRUE(waitFor([&] { return run.find("sidebar") != nullptr; }));
    EXPECT_EQ(run.find("sidebar")->width(), 216 + 64);
    EXPECT_NE(run.find("sidebar-wordmark"), nullptr);
    EXPECT_NE(run.find("sidebar-new"), nullptr);
    run.resize(700);
    ASSERT_TRUE(waitFor([&] { return run.find("rail") != nullptr; }));
    EXPECT_EQ(run.find("rail")->width(), 56 + 32);

    // On the narrow bar: every tab, and the round New button's speed dial.
    run.resize(420);
    ASSERT_TRUE(waitFor([&] { return run.find("bottomBar") != nullptr; }));
    for (const char* tab : {"/files", "/recent", "/favorites", "/search", "/settings", "/home"}) {
        ASSERT_TRUE(run.click(QStringLiteral("nav-tab-") + tab)) << tab;
        ASSERT_TRUE(waitFor([&] { return run.router().location() == tab; })) << tab;
    }
    ASSERT_TRUE(run.click("bottomNavFab"));
    ASSERT_TRUE(waitFor([&] { auto m = run.find("speed-dial-folder"); return m && m->isVisible(); }));
}

TEST_F(ShellTest, PageTitlesUseTheThemeHeadingFace) {
    AppRun& run = *app;
    run.router().push("/trash");
    ASSERT_TRUE(waitFor([&] { auto t = run.find("page-title"); return t && t->isVisible(); }));
    const QFont font = run.find("page-title")->property("font").value<QFont>();
    EXPECT_EQ(font.family(), "Manrope");
    EXPECT_EQ(font.weight(), QFont::Bold);
    EXPECT_EQ(font.pixelSize(), 22);
    // The face is really there, not a fallback with the same name asked for.
    EXPECT_EQ(QFontInfo(font).family(), "Manrope");
}

// With the keyboard alone, at the narrowest and a wide window: a control
// that takes the focus shows its tooltip (a navigation tile only where it
// shows no label), Enter acts, and Escape and Tab leave no popup behind.
TEST_F(ShellTest, TooltipsFollowTheKeyboardAtEveryWidth) {
    AppRun& run = *app;
    const auto tip = [&] {
        QQuickItem* t = run.find("tooltip-text");
        return t && t->isVisible() ? t->property("text").toString() : QString();
    };
    for (const int width : {420, 1280}) {
        SCOPED_TRACE(width);
        run.resize(width);
        run.router().goBranch(0);
        ASSERT_TRUE(waitFor([&] { return run.find("nav-tab-/files") != nullptr; }));
        for (int i = 0; i < 60 && focusedName(run.window()) != QLatin1String("nav-tab-/files"); ++i)
            QTest::keyClick(run.window(), Qt::Key_Tab);
        ASSERT_EQ(focusedName(run.window()), QLatin1String("nav-tab-/files"));
        if (width == 420)
            ASSERT_TRUE(waitFor([&] { return tip() == QLatin1String("Files"); }));
        else
            EXPECT_FALSE(waitFor([&] { return !tip().isEmpty(); }, 900)) << "the tile shows its label";
        QTest::keyClick(run.window(), Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return run.router().location() == "/files"; }));
        // On to the page's own icon buttons, each with a tooltip.
        bool shown = false;
        for (int i = 0; i < 30 && !shown; ++i) {
            QTest::keyClick(run.window(), Qt::Key_Tab);
            shown = waitFor([&] { return !tip().isEmpty(); }, 800);
        }
        ASSERT_TRUE(shown);
        QTest::keyClick(run.window(), Qt::Key_Escape);
        QTest::keyClick(run.window(), Qt::Key_Tab);
        QTest::keyClick(run.window(), Qt::Key_Tab);
        const QString before = tip();
        EXPECT_TRUE(waitFor([&] { return tip() != before || tip().isEmpty(); }, 2000));
    }
}

TEST_F(ShellTest, TooltipsAreTheInverseOfThePage) {
    AppRun& run = *app;
    run.resize(700);
    ASSERT_TRUE(waitFor([&] { return run.find("nav-tab-/files") != nullptr; }));
    QQuickItem* tile = run.find("nav-tab-/files");
    QTest::mouseMove(run.window(), tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2)).toPoint());
    ASSERT_TRUE(waitFor([&] {
        auto t = run.find("tooltip-text");
        return t && t->isVisible() && t->property("text").toString() == "Files";
    }));
    QQuickItem* text = run.find("tooltip-text");
    QQuickItem* box = run.find("tooltip-box");
    ASSERT_NE(box, nullptr);
    for (const bool dark : {false, true}) {
        run.container().notifier(themeModeProvider).set(dark ? ThemeMode::dark : ThemeMode::light);
        const RoleColors roles = dark ? RoleColors::darkTheme() : RoleColors::light();
        ASSERT_TRUE(waitFor([&] { return box->property("color").value<QColor>() == roles.text; })) << dark;
        EXPECT_EQ(text->property("color").value<QColor>(), roles.background) << dark;
        EXPECT_EQ(box->property("radius").toReal(), 6) << dark;
    }
}

// The frosted bottom bar blurs the page under it where shader effects run;
// on the software renderer it keeps a denser fill instead.
TEST_F(ShellTest, TheBottomBarIsFrostedOverThePage) {
    AppRun& run = *app;
    run.resize(420);
    ASSERT_TRUE(waitFor([&] { return run.find("bottomBar") != nullptr; }));
    const bool shaders = run.window()->rendererInterface()->shaderType() == QSGRendererInterface::RhiShader;
    if (QGuiApplication::platformName() != QLatin1String("offscreen") && qEnvironmentVariable("KELPBOX_RENDERER") == "rhi")
        EXPECT_TRUE(shaders) << "OpenGL runs shader effects on a display";
    QQuickItem* blur = nullptr;
    for (QQuickItem* loader : run.findAll("backdropBlur"))
        if (loader->parentItem() && loader->parentItem()->parentItem() == run.find("bottomBar"))
            blur = loader;
    ASSERT_NE(blur, nullptr);
    ASSERT_TRUE(waitFor([&] { return blur->property("active").toBool() == shaders; }));
    QQuickItem* fill = run.find("bottomBarFill");
    ASSERT_NE(fill, nullptr);
    for (const bool dark : {false, true}) {
        run.container().notifier(themeModeProvider).set(dark ? ThemeMode::dark : ThemeMode::light);
        // 70 % over the blur; denser where nothing is blurred.
        const QColor want = shaders ? (dark ? QColor::fromRgba(0xB3121218) : QColor(255, 255, 255, 179))
                                    : (dark ? QColor::fromRgba(0xF0121218) : QColor(255, 255, 255, 235));
        ASSERT_TRUE(waitFor([&] { return fill->property("fillColor").value<QColor>().rgba() == want.rgba(); }))
            << dark << " " << fill->property("fillColor").value<QColor>().name(QColor::HexArgb).toStdString();
    }
}

namespace {

// Presses Tab until the item named has the keyboard focus.
bool tabTo(QQuickWindow* window, const QString& name, int limit = 40) {
    for (int i = 0; i < limit && focusedName(window) != name; ++i)
        QTest::keyClick(window, Qt::Key_Tab);
    return focusedName(window) == name;
}

bool visible(AppRun& run, const char* name) {
    QQuickItem* item = run.find(QString::fromLatin1(name));
    return item && item->isVisible();
}

} // namespace

// No pointer at all: Tab goes through the shell in order, showing where it
// is; Enter and Space activate; the menus take arrows and close with Escape.
TEST_F(ShellTest, TheShellIsDrivenByTheKeyboardAlone) {
    AppRun& run = *app;
    run.resize(1100);
    ASSERT_TRUE(waitFor([&] { return run.find("sidebar") != nullptr && visible(run, "HomeScreen"); }));
    QQuickWindow* window = run.window();

    // Tab to a tile, Enter opens its branch.
    ASSERT_TRUE(tabTo(window, "nav-tab-/files"));
    EXPECT_TRUE(focusRingShown(window->activeFocusItem()));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return run.router().location() == "/files" && visible(run, "FilesScreen"); }));
    // Space does the same.
    ASSERT_TRUE(tabTo(window, "nav-tab-/recent"));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return run.router().location() == "/recent"; }));

    // The order: the New button, the six tabs, the two extra entries.
    ASSERT_TRUE(tabTo(window, "sidebar-new"));
    QStringList order{focusedName(window)};
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        order << focusedName(window);
    }
    EXPECT_EQ(order, (QStringList{"sidebar-new", "nav-tab-/home", "nav-tab-/files", "nav-tab-/recent",
                                  "nav-tab-/favorites", "nav-tab-/search", "nav-tab-/settings", "nav-tab-/photos",
                                  "nav-tab-/trash"}));
    // Shift+Tab walks back.
    QTest::keyClick(window, Qt::Key_Backtab);
    EXPECT_EQ(focusedName(window), "nav-tab-/photos");

    // The New menu: opened from the keyboard with its first entry lit,
    // arrows move, Escape closes it without leaving the page, and the focus
    // is back on the button.
    ASSERT_TRUE(tabTo(window, "sidebar-new"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return visible(run, "pop-menu-folder"); }));
    EXPECT_TRUE(run.find("pop-menu-folder")->property("highlighted").toBool());
    QTest::keyClick(window, Qt::Key_Down);
    EXPECT_TRUE(run.find("pop-menu-upload_file")->property("highlighted").toBool());
    EXPECT_FALSE(run.find("pop-menu-folder")->property("highlighted").toBool());
    QTest::keyClick(window, Qt::Key_Up);
    QTest::keyClick(window, Qt::Key_Up);
    EXPECT_TRUE(run.find("pop-menu-add_existing")->property("highlighted").toBool()) << "Up wraps to the last";
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return run.find("pop-menu-folder") == nullptr; }));
    EXPECT_EQ(run.router().location(), "/recent");
    EXPECT_EQ(focusedName(window), "sidebar-new");

    // An extra entry opens over the shell; Escape is the way back.
    ASSERT_TRUE(tabTo(window, "nav-tab-/trash"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return run.router().topScreen() == "TrashScreen" && visible(run, "TrashScreen"); }));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return run.router().location() == "/recent"; }));

    // The narrow bar: its tiles and the round New button are on the way too.
    run.resize(420);
    ASSERT_TRUE(waitFor([&] { return run.find("bottomBar") != nullptr; }));
    ASSERT_TRUE(tabTo(window, "nav-tab-/settings"));
    EXPECT_TRUE(focusRingShown(window->activeFocusItem()));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return run.router().location() == "/settings"; }));
    ASSERT_TRUE(tabTo(window, "bottomNavFab"));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return visible(run, "speed-dial-folder"); }));
    EXPECT_TRUE(run.find("bottomNavFab")->property("open").toBool());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !run.find("bottomNavFab")->property("open").toBool(); }));
    EXPECT_EQ(run.router().location(), "/settings");
}

// A pop menu lights an entry only under a pointer that moves, and stays
// with its button when the window changes size.
TEST_F(ShellTest, PopMenusFollowTheRealPointerAndTheirButton) {
    AppRun& run = *app;
    run.resize(1100);
    ASSERT_TRUE(waitFor([&] { return run.find("sidebar-new") != nullptr; }));
    QQuickWindow* window = run.window();

    // Find where the entries appear, then rest the pointer on one of them.
    ASSERT_TRUE(tabTo(window, "sidebar-new"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return visible(run, "pop-menu-upload_folder"); }));
    QTest::qWait(400);
    QQuickItem* entry = run.find("pop-menu-upload_folder");
    const QPoint resting = entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint();
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return run.find("pop-menu-folder") == nullptr; }));
    QTest::mouseMove(window, resting);

    // Opened again: the entries grow under the resting pointer, unlit.
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return visible(run, "pop-menu-upload_folder"); }));
    QTest::qWait(400);
    entry = run.find("pop-menu-upload_folder");
    EXPECT_FALSE(entry->property("highlighted").toBool());
    QTest::mouseMove(window, resting + QPoint(3, 1));
    ASSERT_TRUE(waitFor([&] { return entry->property("highlighted").toBool(); }));
    EXPECT_FALSE(run.find("pop-menu-folder")->property("highlighted").toBool());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return run.find("pop-menu-folder") == nullptr; }));

    // The round button's speed dial fans out around the button and goes
    // when the window changes size under it.
    run.resize(420);
    ASSERT_TRUE(waitFor([&] { return run.find("bottomNavFab") != nullptr; }));
    ASSERT_TRUE(run.click("bottomNavFab"));
    ASSERT_TRUE(waitFor([&] { return visible(run, "speed-dial-folder"); }));
    run.resize(700);
    ASSERT_TRUE(waitFor([&] { return !visible(run, "speed-dial-folder"); }));
}

// The sheet's header stays put while a long list of entries scrolls under it.
TEST_F(ShellTest, TheActionSheetKeepsItsHeaderWhileItsEntriesScroll) {
    AppRun& run = *app;
    run.resize(599, 480);
    ASSERT_TRUE(waitFor([&] { return run.find("bottomBar") != nullptr; }));
    QQmlEngine& engine = run.engine();
    QQmlComponent header(&engine);
    header.setData("import QtQuick; Rectangle { objectName: \"test-header\"; height: 40; width: 100 }", QUrl());
    QVariantList actions;
    for (int i = 0; i < 12; ++i)
        actions << QVariantMap{{"value", QString::number(i)}, {"label", QStringLiteral("Entry %1").arg(i)},
                               {"icon", "star"}, {"destructive", i == 11}};
    QQmlComponent opener(&engine);
    opener.setData("import QtQuick; import Kelpbox; QtObject { function open(context, actions, header, done) {"
                   " return Menus.showAdaptiveActions(context, actions, header, null, done) } }",
                   QUrl());
    std::unique_ptr<QObject> menus(opener.create());
    ASSERT_NE(menus, nullptr) << opener.errorString().toStdString();
    QJSValue answer = engine.newObject();
    QJSValue done = engine.evaluate("(function(answer) { return function(v) { answer.value = v } })").call({answer});
    QJSValue result = engine.newQObject(menus.get()).property("open").call(
        {engine.newQObject(run.find("bottomBar")), engine.toScriptValue(actions), engine.newQObject(&header), done});
    ASSERT_FALSE(result.isError()) << result.toString().toStdString();
    ASSERT_TRUE(waitFor([&] { return visible(run, "test-header") && visible(run, "sheet-action-0"); }));
    QTest::qWait(400);
    auto* list = qobject_cast<QQuickItem*>(run.find("sheet-entries"));
    ASSERT_NE(list, nullptr);
    EXPECT_LE(list->parentItem()->height() + 1, 480 * 0.85 + 1);
    EXPECT_GT(list->property("contentHeight").toReal(), list->height()) << "the entries overflow";
    QQuickItem* headerItem = run.find("test-header");
    const qreal headerY = headerItem->mapToScene(QPointF(0, 0)).y();
    const qreal firstY = run.find("sheet-action-0")->mapToScene(QPointF(0, 0)).y();
    // The keyboard walks to the last entry, scrolling the list, not the header.
    for (int i = 0; i < 12; ++i)
        QTest::keyClick(run.window(), Qt::Key_Down);
    ASSERT_TRUE(waitFor([&] { return list->property("contentY").toReal() > 0; }));
    EXPECT_EQ(headerItem->mapToScene(QPointF(0, 0)).y(), headerY);
    EXPECT_LT(run.find("sheet-action-0")->mapToScene(QPointF(0, 0)).y(), firstY);
    QTest::keyClick(run.window(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return answer.property("value").toString() == "11"; }));
    ASSERT_TRUE(waitFor([&] { return run.find("test-header") == nullptr; }));
}

// Each tab comes back scrolled where it was left, in every layout, also
// when it was left scrolled to its very end.
TEST_F(ShellTest, TabsKeepTheirScrollPosition) {
    AppRun& run = *app;
    auto end = [](QQuickItem* scroller) {
        return scroller->property("contentHeight").toReal() - scroller->height();
    };
    for (const int width : {1100, 700, 420}) {
        run.resize(width, 560);
        ASSERT_TRUE(waitFor([&] { return visible(run, "HomeScreen") && !run.findAll("folder-card-archives").isEmpty(); }));
        QTest::qWait(300);
        QQuickItem* home = firstScroller(run.find("HomeScreen"));
        ASSERT_NE(home, nullptr);
        ASSERT_GT(end(home), 200) << width;
        for (const bool toEnd : {false, true}) {
            const qreal where = toEnd ? end(home) : 120;
            home->setProperty("contentY", where);
            ASSERT_TRUE(run.click("nav-tab-/search"));
            ASSERT_TRUE(waitFor([&] { return visible(run, "SearchScreen"); }));
            ASSERT_TRUE(run.click("nav-tab-/home"));
            ASSERT_TRUE(waitFor([&] { return visible(run, "HomeScreen"); }));
            QTest::qWait(300);
            EXPECT_EQ(home->property("contentY").toReal(), where) << width << (toEnd ? " at the end" : "");
        }
        home->setProperty("contentY", 0);
    }
}

namespace {

// Builds `qml` (which imports QtQuick and Kelpbox) inside the running window.
std::unique_ptr<QQuickItem> buildInWindow(AppRun& run, const QByteArray& qml) {
    QQmlComponent component(&run.engine());
    component.setData("import QtQuick\nimport Kelpbox\n" + qml, QUrl());
    auto* item = qobject_cast<QQuickItem*>(component.create());
    if (!item) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    item->setParentItem(run.window()->contentItem());
    return std::unique_ptr<QQuickItem>(item);
}

} // namespace

TEST_F(ShellTest, TheFavoriteStarPopsOnEveryChange) {
    AppRun& run = *app;
    auto host = buildInWindow(run, "Item { z: 100\n"
                                   "  AnimatedFavoriteIcon { objectName: \"plain\"; size: 24 }\n"
                                   "  AnimatedFavoriteIcon { objectName: \"tinted\"; x: 40; offColor: \"#ff0000\" } }");
    ASSERT_NE(host, nullptr);
    QQuickItem* plain = childNamed(host.get(), "plain");
    QQuickItem* star = childNamed(plain, "favorite-star");
    auto colorOf = [](QQuickItem* icon) { return childNamed(icon, "favorite-star")->property("color").value<QColor>(); };
    // It pops on first showing too.
    EXPECT_LT(star->scale(), 1);
    ASSERT_TRUE(waitFor([&] { return star->scale() == 1; }));
    QColor muted = RoleColors::light().text;
    muted.setAlphaF(0.4);
    EXPECT_EQ(colorOf(plain).rgba(), muted.rgba());
    EXPECT_EQ(colorOf(childNamed(host.get(), "tinted")), QColor("#ff0000"));

    // Each change starts the pop again from 0.55, also one made before the
    // last pop ended.
    for (const bool favorite : {true, false, true}) {
        ASSERT_TRUE(waitFor([&] { return star->scale() != 0.55; }));
        plain->setProperty("favorite", favorite);
        ASSERT_TRUE(waitFor([&] { return star->scale() < 0.7; }, 100)) << favorite;
        QTest::qWait(60);
    }
    EXPECT_EQ(colorOf(plain), QColor::fromRgba(0xFFE8A63C));
    ASSERT_TRUE(waitFor([&] { return star->scale() == 1; }));
}

TEST_F(ShellTest, ToolbarNewButtonAndPicturePlaceholder) {
    AppRun& run = *app;
    run.resize(1100);
    auto host = buildInWindow(run, "Item { z: 100; x: 300; y: 300; width: 300; height: 200\n"
                                   "  GradientIconButton { id: b; objectName: \"plus\"; property int taps: 0;"
                                   " onTapped: taps++ }\n"
                                   "  ImagePlaceholder { objectName: \"picture\"; y: 60; width: 120; height: 90;"
                                   " iconSize: 32 } }");
    ASSERT_NE(host, nullptr);
    QQuickItem* plus = childNamed(host.get(), "plus");
    EXPECT_EQ(plus->width(), 40);
    ASSERT_TRUE(run.click(plus));
    EXPECT_EQ(plus->property("taps").toInt(), 1);
    // Its tooltip says what it does; the keyboard reaches and presses it.
    ASSERT_TRUE(waitFor([&] {
        auto t = run.find("tooltip-text");
        return t && t->isVisible() && t->property("text").toString() == "New";
    }));
    plus->forceActiveFocus();
    QTest::keyClick(run.window(), Qt::Key_Return);
    EXPECT_EQ(plus->property("taps").toInt(), 2);

    QQuickItem* picture = childNamed(host.get(), "picture");
    for (const bool dark : {false, true}) {
        run.container().notifier(themeModeProvider).set(dark ? ThemeMode::dark : ThemeMode::light);
        const QColor want = dark ? QColor("#22222A") : QColor("#EDEDF3");
        ASSERT_TRUE(waitFor([&] { return picture->property("color").value<QColor>() == want; })) << dark;
    }
}

// The skeleton grid sweeps one band across all its tiles, not one per box.
TEST_F(ShellTest, TheSkeletonShimmerIsOneSweepAcrossTheGrid) {
    AppRun& run = *app;
    run.resize(1100);
    auto host = buildInWindow(run, "Flickable { z: 100; width: 820; height: 300; contentHeight: 1000\n"
                                   "  SkeletonGrid { objectName: \"grid\"; width: 820; tileCount: 4;"
                                   " maxTileWidth: 190; tileHeight: 148 } }");
    ASSERT_NE(host, nullptr);
    QQuickItem* grid = childNamed(host.get(), "grid");
    // Four tiles of at most 190 in 820: one row, as high as the row.
    EXPECT_EQ(grid->height(), 148);
    QList<QQuickItem*> boxes;
    std::function<void(QQuickItem*)> collectBoxes = [&](QQuickItem* item) {
        if (item->property("span").isValid() && item->width() == 40)
            boxes << item;
        for (QQuickItem* child : item->childItems())
            collectBoxes(child);
    };
    collectBoxes(grid);
    ASSERT_EQ(boxes.size(), 4);
    std::sort(boxes.begin(), boxes.end(),
              [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({0, 0}).x() < b->mapToScene({0, 0}).x(); });
    QObject* shimmer = nullptr;
    for (QObject* o : grid->findChildren<QObject*>())
        if (o->property("phase").isValid())
            shimmer = o;
    ASSERT_NE(shimmer, nullptr);
    // Which of the four large boxes the band lights, as the sweep goes on.
    auto lit = [&](qreal phase) {
        shimmer->setProperty("phase", phase);
        QList<int> out;
        for (int i = 0; i < boxes.size(); ++i) {
            const QPointF span = boxes[i]->property("span").toPointF();
            if (span.x() < 0.75 && span.y() > 0.25)
                out << i;
        }
        return out;
    };
    qreal phase = 0;
    QList<int> seen;
    for (; phase <= 1; phase += 0.01) {
        const QList<int> now = lit(phase);
        // The band is narrower than the grid: never all four at once.
        EXPECT_LT(now.size(), 4) << phase;
        for (int i : now)
            if (!seen.contains(i))
                seen << i;
    }
    // Left to right, each box in its turn.
    EXPECT_EQ(seen, (QList<int>{0, 1, 2, 3}));
}

// The window carries the logo as its icon, at the sizes desktops use.
TEST_F(AppRootTest, TheWindowHasTheLogoAsItsIcon) {
    Device device;
    AppRun run(device);
    ASSERT_TRUE(run.mounted());
    const QIcon icon = run.window()->icon();
    ASSERT_FALSE(icon.isNull());
    for (const int side : {16, 32, 256}) {
        const QImage image = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.width(), side);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << side << ": the corners are round";
        EXPECT_EQ(image.pixelColor(side / 2, side / 2), QColor(Qt::white)) << side << ": the mark";
        const QColor tile = image.pixelColor(side / 10, side / 2);
        EXPECT_EQ(tile.alpha(), 255) << side;
        EXPECT_GT(tile.green(), tile.red() + 50) << side << ": the brand tile";
    }
}

// A text field wears a hairline until it has the focus, then a brand border.
TEST_F(ShellTest, ATextFieldShowsWhenItHasTheFocus) {
    AppRun& run = *app;
    auto host = buildInWindow(run, "Column { z: 100\n"
                                   "  AppTextField { objectName: \"first\"; placeholderText: \"Name\" }\n"
                                   "  AppTextField { objectName: \"second\" } }");
    ASSERT_NE(host, nullptr);
    QQuickItem* first = childNamed(host.get(), "first");
    QQuickItem* second = childNamed(host.get(), "second");
    // The width and colour of a field's border.
    auto border = [](QQuickItem* field) {
        QObject* b = field->property("background").value<QQuickItem*>()->property("border").value<QObject*>();
        return std::make_pair(b->property("width").toReal(), b->property("color").value<QColor>());
    };
    const auto focused = std::make_pair(1.4, QColor::fromRgba(0xFF128574));
    const auto idle = std::make_pair(1.0, RoleColors::light().border);
    first->forceActiveFocus();
    EXPECT_EQ(border(first), focused);
    EXPECT_EQ(border(second), idle);
    // Tab moves the focus, and the borders with it.
    QTest::keyClick(run.window(), Qt::Key_Tab);
    EXPECT_TRUE(second->hasActiveFocus());
    EXPECT_EQ(border(second), focused);
    EXPECT_EQ(border(first), idle);
}

TEST_F(AppRootTest, AConnectedBotDriveOpensOnHomeAndKeepsItsIndexInTheChat) {
    LoopbackBotDrive drive;
    Device device;
    AppRun run(device, drive.connect(device));
    ASSERT_TRUE(run.mounted());
    EXPECT_EQ(run.router().location(), "/home") << "a saved session skips the welcome screen";
    auto& server = drive.server();
    ASSERT_TRUE(waitFor([&] { return !server.callsOf("getChat").isEmpty(); }, 10000))
        << "the drive reads the paired chat";
    runSync(run.container().read(fileRepositoryProvider)->createFolder(QStringLiteral("Invoices"), std::nullopt));
    ASSERT_TRUE(waitFor([&] { return server.pinned(LoopbackBotDrive::kChatId).has_value(); }, 10000))
        << "a change publishes an index into the paired chat";
    const auto pinned = server.message(LoopbackBotDrive::kChatId, *server.pinned(LoopbackBotDrive::kChatId));
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ((*pinned)["document"]["file_name"], "kelpbox-index.json");
}

namespace {
// The items of a class below `item`, depth first.
QList<QQuickItem*> itemsOfClass(QQuickItem* item, const char* className) {
    QList<QQuickItem*> found;
    if (std::strcmp(item->metaObject()->className(), className) == 0)
        found.append(item);
    for (QQuickItem* child : item->childItems())
        found += itemsOfClass(child, className);
    return found;
}
} // namespace

TEST_F(AppRootTest, ThePictureInPictureStageMakesItsVideoOutputOnlyWhenItFirstShows) {
    Device device;
    AppRun run(device);
    ASSERT_TRUE(run.mounted());
    QQuickItem* root = run.window()->contentItem();
    QQuickItem* pages = run.find("rootStack");
    ASSERT_TRUE(pages);
    EXPECT_TRUE(itemsOfClass(root, "QQuickVideoOutput").isEmpty()) << "made at start-up";
    EXPECT_TRUE(itemsOfClass(root, "kelpbox::SoftwareVideoOutput").isEmpty()) << "made at start-up";
    // VideoOutput draws nothing on the software scene graph: the stage draws with its own item there.
    const bool software = run.window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    const char* outputClass = software ? "kelpbox::SoftwareVideoOutput" : "QQuickVideoOutput";

    auto video = std::make_shared<FakeMediaController>(QUrl(QStringLiteral("http://127.0.0.1:1/clip.mp4")));
    run.container().notifier(pipVideoProvider).publish(video);
    ObservableValue<bool>& active = run.container().read(pictureInPictureProvider)->active();
    for (int turn = 0; turn < 2; ++turn) {
        video->videoOutput = nullptr;
        active.setValue(true);
        ASSERT_TRUE(waitUntil([&] { return video->videoOutput != nullptr; })) << "turn " << turn;
        const QList<QQuickItem*> outputs = itemsOfClass(root, outputClass);
        ASSERT_EQ(outputs.size(), 1) << "turn " << turn;
        EXPECT_EQ(video->videoOutput, outputs.first());
        EXPECT_TRUE(outputs.first()->isVisible());
        EXPECT_FALSE(pages->isVisible());

        active.setValue(false);
        ASSERT_TRUE(waitUntil([&] { return pages->isVisible(); })) << "turn " << turn;
        EXPECT_FALSE(outputs.first()->isVisible());
    }
}
