// Choosing files of this computer to upload, with the app's own dialog:
// several at once from the home folder, then one from a folder below it,
// each dialog starting where the last one was left; by mouse and by keys.

#include "home_fixture.h"

#include "core/services/qml_file_picker.h"
#include "state/drive/file_providers.h"
#include "state/platform/platform_providers.h"

#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// A home folder of its own for the dialogs, with a few files in it.
class UploadPickerTest : public HomeScreensTest {
protected:
    void SetUp() override {
        HomeScreensTest::SetUp();
        for (const QString name : {"alpha.txt", "beta.txt", "gamma.txt", "Pictures/pier.txt", ".hidden"})
            home.write(name, name.toUtf8());
    }
    QStringList driveFileNames() {
        QStringList names;
        const auto files = container().read(allFilesProvider);
        if (const auto* all = files.valueOrNull())
            for (const FileItem& f : *all)
                names.append(f.name);
        names.sort();
        return names;
    }
    // The dialog once it shows the folder and its entries have come.
    bool dialogShows(const QString& folder, const QString& entry) {
        return waitFor("file-picker-list") && waitUntil([&] {
            return textOf("file-picker-folder") == folder && find("file-picker-entry-" + entry);
        });
    }

    ScopedHome home;
    std::shared_ptr<QmlFilePicker> picker = std::make_shared<QmlFilePicker>();
};

} // namespace

TEST_F(UploadPickerTest, UploadFilesTakesSeveralAndTheNextDialogStartsWhereTheLastWasLeft) {
    LoopbackBotDrive bot;
    openConnected(bot, "/home", 1280, {filePickerProvider.overrideWithValue(std::shared_ptr<FilePicker>(picker))});
    picker->attach(&app().engine());
    ASSERT_TRUE(waitUntil([&] { return visible("empty-drive-card"); }));

    // The empty drive's "Upload files": the home folder, hidden files left out.
    click("empty-drive-upload");
    ASSERT_TRUE(dialogShows(home.path(), "alpha.txt")) << textOf("file-picker-folder").toStdString();
    EXPECT_EQ(textOf("file-picker-title"), "Choose files");
    EXPECT_EQ(find("file-picker-entry-.hidden"), nullptr);
    EXPECT_FALSE(find("file-picker-accept")->isEnabled()) << "nothing marked yet";
    click("file-picker-entry-alpha.txt");
    click("file-picker-entry-gamma.txt");
    EXPECT_EQ(find("file-picker-accept")->property("label").toString(), "Open 2 files");
    click("file-picker-entry-gamma.txt");
    click("file-picker-entry-beta.txt");
    click("file-picker-entry-gamma.txt");
    EXPECT_EQ(find("file-picker-accept")->property("label").toString(), "Open 3 files");
    click("file-picker-accept");
    ASSERT_TRUE(gone("file-picker-list"));
    ASSERT_TRUE(waitUntil([&] { return driveFileNames() == QStringList{"alpha.txt", "beta.txt", "gamma.txt"}; }, 30000))
        << driveFileNames().join(", ").toStdString();

    // By keys from the Files tab's New menu: into Pictures, its one file, Enter.
    app().router().go("/files");
    click("files-new");
    click("pop-menu-upload_file");
    ASSERT_TRUE(dialogShows(home.path(), "Pictures")) << "the last dialog was left in the home folder";
    EXPECT_EQ(textOf("file-picker-title"), "Choose a file");
    key(Qt::Key_Return); // the folders come first: Pictures
    ASSERT_TRUE(dialogShows(home.filePath("Pictures"), "pier.txt"));
    key(Qt::Key_Return);
    ASSERT_TRUE(gone("file-picker-list"));
    ASSERT_TRUE(waitUntil([&] { return driveFileNames().contains("pier.txt"); }, 30000));

    // The next one opens in Pictures; Backspace goes up, Escape cancels.
    click("files-new");
    click("pop-menu-upload_file");
    ASSERT_TRUE(dialogShows(home.filePath("Pictures"), "pier.txt"));
    key(Qt::Key_Backspace);
    ASSERT_TRUE(dialogShows(home.path(), "alpha.txt"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(gone("file-picker-list"));
    QTest::qWait(300);
    EXPECT_EQ(driveFileNames().size(), 4) << "a cancelled dialog uploads nothing";
}
