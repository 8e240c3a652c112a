// The app's own file dialogs over the real root, answered with keys: a
// cancelled dialog answers nothing, a folder is chosen where it was opened.

#include "core/services/qml_file_picker.h"
#include "core/ui_test.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// What a pick gave, once it has.
template <typename T>
struct Answer {
    // Empty while the dialog is still open. Where T is itself optional there are two levels: the
    // outer says the pick has ended, the inner whether something was chosen.
    std::optional<T> value;
};

// Both parameters are taken by value so that they live in the coroutine's frame while it is
// suspended. The shared pointer keeps the answer alive even if the test has let go of it.
template <typename T>
QCoro::Task<> keep(QCoro::Task<T> pick, std::shared_ptr<Answer<T>> out) {
    out->value = co_await std::move(pick);
}

class QmlFilePickerTest : public UiTest {
protected:
    void SetUp() override {
        home.write("Harbour/Boats/dinghy.txt", "d");
        // Has to be set before the app is built, so that it starts past onboarding.
        device.prefs->values.insert("onboarding_done", true);
        run = std::make_unique<AppRun>(device);
        ASSERT_TRUE(run->mounted());
        picker.attach(&run->engine());
    }
    template <typename T>
    std::shared_ptr<Answer<T>> start(QCoro::Task<T> pick) {
        // The task returned by keep() is dropped on purpose: the coroutine goes on by itself and
        // fills the answer when the dialog closes.
        auto answer = std::make_shared<Answer<T>>();
        keep(std::move(pick), answer);
        return answer;
    }
    // The dialog showing `folder`, once at rest, with `entry` listed (or, for
    // none, saying the folder is empty): keys wait for the listing.
    bool showing(const QString& folder, const QString& entry = {}) {
        // The folder's text is checked before the entry, so an entry of the same name left from
        // the previous folder does not pass.
        return waitFor("file-picker-list") && waitUntil([&] {
            if (textOf("file-picker-folder") != folder)
                return false;
            const QString name = entry.isEmpty() ? QStringLiteral("file-picker-empty") : "file-picker-entry-" + entry;
            QQuickItem* shown = find(name);
            return shown && shown->isVisible();
        });
    }

    ScopedHome home;
    Device device;
    QmlFilePicker picker;
};

} // namespace

// A single file and a folder come back as an empty optional, several files as an empty list. In
// each case the pick must still end, or the caller would wait on it for ever.
TEST_F(QmlFilePickerTest, ACancelledDialogAnswersNothing) {
    const auto file = start(picker.pickFile());
    ASSERT_TRUE(showing(home.path(), "Harbour"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return file->value.has_value(); }));
    EXPECT_FALSE(file->value->has_value());

    const auto files = start(picker.pickFiles());
    ASSERT_TRUE(showing(home.path(), "Harbour"));
    click("file-picker-cancel");
    ASSERT_TRUE(waitUntil([&] { return files->value.has_value(); }));
    EXPECT_TRUE(files->value->isEmpty());

    const auto folder = start(picker.pickFolder());
    ASSERT_TRUE(showing(home.path(), "Harbour"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return folder->value.has_value(); }));
    EXPECT_FALSE(folder->value->has_value());
}

TEST_F(QmlFilePickerTest, AFolderIsChosenWhereItWasOpenedAndTheNextStartsBesideIt) {
    const auto first = start(picker.pickFolder());
    ASSERT_TRUE(showing(home.path(), "Harbour"));
    EXPECT_EQ(textOf("file-picker-title"), "Choose a folder");
    key(Qt::Key_Return); // Harbour, the only entry
    ASSERT_TRUE(showing(home.filePath("Harbour"), "Boats"));
    key(Qt::Key_Return);
    ASSERT_TRUE(showing(home.filePath("Harbour/Boats"))) << "no folder in it: dinghy.txt is not listed";
    EXPECT_EQ(find("file-picker-accept")->property("label").toString(), "Choose this folder");
    click("file-picker-accept");
    ASSERT_TRUE(waitUntil([&] { return first->value.has_value(); }));
    // If the pick was cancelled, value_or gives an empty string, which fails the comparison
    // instead of reading a missing value.
    EXPECT_EQ(first->value->value_or(QString()), home.filePath("Harbour/Boats"));

    const auto next = start(picker.pickFolder());
    // Harbour/Boats was chosen, so the next dialog opens in Harbour with Boats listed, not inside
    // Boats.
    ASSERT_TRUE(showing(home.filePath("Harbour"), "Boats")) << textOf("file-picker-folder").toStdString();
    // Ends the second pick as well, so that no dialog is left waiting when the fixture is torn
    // down.
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return next->value.has_value(); }));
}
