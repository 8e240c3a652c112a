// The photos page and the About page, with real mouse events.

#include "settings_fixture.h"

#include "features/settings/about_state.h"
#include "state/drive/file_providers.h"

#include <QCoroTimer>
#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

int aliveTiles(AppRun& run) {
    int n = 0;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName().startsWith(QLatin1String("photo-tile-")))
            ++n;
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(run.window()->contentItem());
    return n;
}

// `count` pictures, one a day back from mid-2025, newest first by date.
QList<FileItem> pictures(int count) {
    QList<FileItem> out;
    const QDateTime start(QDate(2025, 6, 15), QTime(12, 0));
    for (int i = 0; i < count; ++i) {
        FileItem f;
        f.id = QString("p%1").arg(i);
        f.name = QString("picture-%1.jpg").arg(i);
        f.size = 1000;
        f.modified = fromQDateTime(start.addDays(-i));
        out.append(f);
    }
    return out;
}

// A drive whose file list never arrives.
class StalledDrive : public SettingsDrive {
public:
    QCoro::Task<QList<FileItem>> getFiles() override {
        co_await SystemClock::instance().sleepOrStop(std::chrono::hours(1), disposed_.token());
        co_return QList<FileItem>{};
    }
    // The listing ends with the drive, not an hour later.
    QCoro::Task<> dispose() override {
        disposed_.stop();
        return SettingsDrive::dispose();
    }

private:
    StopSource disposed_;
};

} // namespace

TEST_F(SettingsUiTest, AThousandPhotosByMonthWithOnlyAScreenfulBuilt) {
    drive->files = pictures(1000);
    start(1280);
    open("/photos", "PhotosScreen");
    ASSERT_NE(waitFor("photos-list"), nullptr);
    EXPECT_FALSE(find("photos-skeleton")->isVisible());
    const auto months = app().findAll("photos-month");
    ASSERT_FALSE(months.isEmpty());
    // The first heading on screen is the newest month.
    QStringList shown;
    for (QQuickItem* m : months)
        if (m->isVisible())
            shown.append(m->property("text").toString());
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.contains("June 2025"));
    EXPECT_TRUE(shown.contains("May 2025"));

    // 1,000 photos, but only the rows on screen (and a little beyond) exist.
    const int alive = aliveTiles(app());
    EXPECT_GT(alive, 20);
    EXPECT_LT(alive, 200) << alive;

    // Scrolling far down builds other rows, still a screenful.
    QQuickItem* list = find("photos-list");
    list->setProperty("contentY", list->property("contentHeight").toReal() - list->height());
    QTest::qWait(200);
    EXPECT_LT(aliveTiles(app()), 200);
    EXPECT_NE(find("photo-tile-p999"), nullptr);

    // A tap opens the preview of that picture.
    click("photo-tile-p999");
    EXPECT_TRUE(waitUntil([&] { return app().router().location().startsWith("/preview/p999"); }))
        << app().router().location().toStdString();
}

TEST_F(SettingsUiTest, PhotosEmptyAndLoading) {
    drive->files = QList<FileItem>{};
    start();
    open("/photos", "PhotosScreen");
    ASSERT_NE(waitFor("photos-empty"), nullptr);
    EXPECT_FALSE(find("photos-skeleton")->isVisible());
    run.reset();

    drive = std::make_shared<StalledDrive>();
    start();
    open("/photos", "PhotosScreen");
    ASSERT_NE(waitFor("photos-skeleton"), nullptr);
    EXPECT_FALSE(find("photos-empty")->isVisible());
    EXPECT_FALSE(find("photos-list")->isVisible());
}

TEST_F(SettingsUiTest, AboutVersionEntriesAndAFailingLauncher) {
    start();
    open("/about", "AboutScreen");
    // The build's version and number.
    EXPECT_TRUE(text("about-version").startsWith("Version "));
    EXPECT_TRUE(text("about-version").contains(" ("));

    // Every entry starts closed; several may be open at once.
    for (const char* key : {"use", "privacy", "trouble"})
        for (int i = 0; i < 5; ++i)
            EXPECT_FALSE(find(QString("about-%1-%2-answer").arg(key).arg(i))->isVisible()) << key << i;
    click("about-privacy-0");
    click("about-trouble-1");
    EXPECT_TRUE(waitFor("about-privacy-0-answer") != nullptr);
    EXPECT_TRUE(find("about-trouble-1-answer")->isVisible());
    click("about-privacy-0");
    EXPECT_TRUE(gone("about-privacy-0-answer"));

    // An opened link shows nothing.
    launcher->opens = true;
    click("contact-website");
    ASSERT_EQ(launcher->asked.size(), 1);
    EXPECT_TRUE(launcher->asked[0].startsWith("https://"));
    QTest::qWait(100);
    EXPECT_EQ(snackText(), "");

    // A device with no handler for telephone links.
    launcher->opens = false;
    click("contact-phone");
    ASSERT_EQ(launcher->asked.size(), 2);
    EXPECT_TRUE(launcher->asked[1].startsWith("tel:"));
    EXPECT_TRUE(waitUntil([&] { return snackText() == "Couldn't open " + launcher->asked[1]; })) << snackText().toStdString();
    // Contacts are placeholders of the build, no one's real handle or number.
    EXPECT_TRUE(text("contact-phone-subtitle").contains("555"));
    EXPECT_TRUE(text("contact-website-subtitle").contains("example"));
}

TEST_F(SettingsUiTest, AboutWithoutAVersionHasNoVersionLine) {
    start(1280, {appVersionProvider.overrideWithValue(std::optional<QString>())});
    open("/about", "AboutScreen");
    EXPECT_FALSE(find("about-version")->isVisible());
    run.reset();
    start(1280, {appVersionProvider.overrideWithValue(std::optional<QString>("1.4.0 (27)"))});
    open("/about", "AboutScreen");
    EXPECT_EQ(text("about-version"), "Version 1.4.0 (27)");
    EXPECT_TRUE(find("about-version")->isVisible());
}
