#include "core/ui_harness.h"
#include "state/drive/derived_lists.h"
#include "state/selection/selection_provider.h"

#include "state/support/fake_drive.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;

// QML drives the browsing state through App and sees it through ProviderWatch.
TEST(StateInQml, SelectionSortSearchAndFolderRoundTrip) {
    Device device;
    device.prefs->values.insert("onboarding_done", true);
    auto drive = std::make_shared<FakeDrive>();
    drive->folders = {folderOf("R", "Reports"), folderOf("S", "Sub", "R")};
    drive->files = {fileOf("1", "report.pdf"), fileOf("2", "b.txt", "S")};
    AppRun run(device, driveOverrides(drive));
    ASSERT_TRUE(run.mounted());
    QQmlEngine* engine = qmlEngine(run.window());
    ASSERT_NE(engine, nullptr);
    QQmlComponent component(engine);
    component.setData(R"(
        import QtQuick
        import Kelpbox
        Item {
            ProviderWatch { id: ids; provider: "selectedFileIdsProvider" }
            ProviderWatch { id: mode; provider: "selectionModeProvider" }
            ProviderWatch { id: sort; provider: "sortSpecProvider" }
            ProviderWatch { id: found; provider: "searchResultsProvider" }
            ProviderWatch { id: trail; provider: "breadcrumbTrailProvider" }
            ProviderWatch { id: count; provider: "folderItemCountProvider"; arg: "R" }
            property var selected: ids.value
            property bool selecting: mode.value === true
            property string sortKey: sort.value ? sort.value.sortBy + (sort.value.ascending ? "+" : "-") : ""
            property int foundFolders: found.value ? found.value.folders.length : -1
            property int crumbs: trail.value ? trail.value.length : -1
            property int itemsInR: count.value === undefined ? -1 : count.value
            function act() {
                App.selection.enter()
                App.selection.toggle("2")
                App.selection.toggle("1")
                App.browser.setSort("size")
                App.browser.setSort("size")
                App.search.setQuery("rep")
                App.browser.openFolder("S")
            }
        }
    )", QUrl(QStringLiteral("qrc:/state_qml_test.qml")));
    std::unique_ptr<QObject> item(component.create());
    ASSERT_TRUE(item) << component.errorString().toStdString();
    QMetaObject::invokeMethod(item.get(), "act");
    ASSERT_TRUE(QTest::qWaitFor([&] { return item->property("crumbs").toInt() == 2; }));
    EXPECT_EQ(item->property("selected").toStringList(), (QStringList{"2", "1"}));
    EXPECT_TRUE(item->property("selecting").toBool());
    EXPECT_EQ(item->property("sortKey").toString(), "size-");
    EXPECT_EQ(item->property("foundFolders").toInt(), 1);
    EXPECT_EQ(item->property("itemsInR").toInt(), 1);
    EXPECT_EQ(run.container().read(currentFolderIdProvider), QString("S"));

    QMetaObject::invokeMethod(App::instance(engine)->selection(), "exitSelectionMode");
    EXPECT_TRUE(QTest::qWaitFor([&] { return item->property("selected").toStringList().isEmpty(); }));
    EXPECT_FALSE(item->property("selecting").toBool());
}
