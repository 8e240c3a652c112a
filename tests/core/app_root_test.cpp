#include "core/ui_harness.h"

#include "core/theme/theme.h"
#include "navigation/app_router.h"
#include "state/settings/theme_mode_provider.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// Every warning and error that QML prints fails the test.
QStringList* gProblems = nullptr;
QtMessageHandler gPrevious = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    const bool fromQml = category == QLatin1String("qml") || category == QLatin1String("js")
                         || category.startsWith(QLatin1String("qt.qml")) || message.contains(QLatin1String("qrc:/"))
                         || message.contains(QLatin1String(".qml"));
    if (gProblems && type != QtDebugMsg && type != QtInfoMsg && (fromQml || type >= QtCriticalMsg))
        gProblems->append(category + ": " + message);
    if (gPrevious)
        gPrevious(type, context, message);
}

class AppRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        gProblems = &problems;
        gPrevious = qInstallMessageHandler(collect);
    }
    void TearDown() override {
        qInstallMessageHandler(gPrevious);
        gProblems = nullptr;
        EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
    }
    QStringList problems;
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
        ASSERT_TRUE(waitFor([&] { auto s = run.find("bot-sheet-close"); return s && s->isVisible(); }));
        run.click("bot-sheet-close");
        EXPECT_EQ(run.router().topScreen(), "WelcomeScreen");

        // The demo way.
        ASSERT_TRUE(waitFor([&] { return run.click("welcome-demo"); }));
        ASSERT_TRUE(waitFor([&] { return run.router().location() == "/home"; }));
        ASSERT_TRUE(waitFor([&] { return run.find("appShell") != nullptr && run.find("HomeScreen") != nullptr; }));
        EXPECT_EQ(device.prefs->getBool("onboarding_done"), true);
        // The demo drive's lists reach the screen.
        ASSERT_TRUE(waitFor([&] { return !run.findAll("folder-work").isEmpty(); }));
        EXPECT_NE(run.find("demoBadge"), nullptr);

        // Every tab, through the sidebar.
        EXPECT_NE(run.find("sidebar"), nullptr);
        const char* tabs[] = {"/files", "/recent", "/favorites", "/search", "/settings", "/home"};
        const char* screens[] = {"FilesScreen", "RecentScreen", "FavoritesScreen", "SearchScreen", "SettingsScreen",
                                 "HomeScreen"};
        for (int i = 0; i < 6; ++i) {
            const QString tab = QString::fromLatin1(tabs[i]);
            ASSERT_TRUE(run.click("nav-tab-" + tab)) << tabs[i];
            ASSERT_TRUE(waitFor([&] { return run.router().location() == tab; })) << tabs[i];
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
            ASSERT_TRUE(run.click("page-back")) << route.pattern.toStdString();
            ASSERT_TRUE(waitFor([&] { return run.router().location() == "/files"; })) << route.pattern.toStdString();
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

TEST_F(AppRootTest, TheShellAdaptsToTheWindowWidth) {
    Device device;
    device.prefs->values.insert("onboarding_done", true);
    AppRun run(device);
    ASSERT_TRUE(run.mounted());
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

TEST_F(AppRootTest, PageTitlesUseTheThemeHeadingFace) {
    Device device;
    device.prefs->values.insert("onboarding_done", true);
    AppRun run(device);
    ASSERT_TRUE(run.mounted());
    run.router().push("/trash");
    ASSERT_TRUE(waitFor([&] { auto t = run.find("page-title"); return t && t->isVisible(); }));
    const QFont font = run.find("page-title")->property("font").value<QFont>();
    EXPECT_EQ(font.family(), "Manrope");
    EXPECT_EQ(font.weight(), QFont::Bold);
    EXPECT_EQ(font.pixelSize(), 22);
    // The face is really there, not a fallback with the same name asked for.
    EXPECT_EQ(QFontInfo(font).family(), "Manrope");
}

TEST_F(AppRootTest, TooltipsAreTheInverseOfThePage) {
    Device device;
    device.prefs->values.insert("onboarding_done", true);
    AppRun run(device);
    ASSERT_TRUE(run.mounted());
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
TEST_F(AppRootTest, TheBottomBarIsFrostedOverThePage) {
    Device device;
    device.prefs->values.insert("onboarding_done", true);
    AppRun run(device);
    ASSERT_TRUE(run.mounted());
    run.resize(420);
    ASSERT_TRUE(waitFor([&] { return run.find("bottomBar") != nullptr; }));
    const bool shaders = QGuiApplication::platformName() != QLatin1String("offscreen");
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
