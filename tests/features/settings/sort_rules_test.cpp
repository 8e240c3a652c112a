// Auto-sort over a drive whose media were forwarded through the loopback Bot
// API server.

#include "ui_steps.h"

#include "state/actions/file_actions.h"
#include "state/drive/derived_lists.h"
#include "support/run_sync.h"

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// Registers the bytes with the server under the given name and returns the message part that
// refers to them, so the app can fetch the file when it syncs.
Json document(BotApiServer& server, const QByteArray& bytes, const QString& name) {
    return {{"document", server.documentObject(server.addFile(bytes, name))}};
}

// The imported file whose name ends with `suffix`: forwarded documents are named by the chat.
std::optional<QString> folderOf(AppRun& run, const QString& suffix) {
    // Three outcomes must stay apart: nullopt while the list is not loaded or the file is not in
    // it, "<home>" for a file without a folder, and otherwise the folder's id. The marker lets
    // callers tell "in Home" from "not there yet".
    const auto files = run.container().read(allFilesProvider);
    if (files.valueOrNull())
        for (const FileItem& f : *files.valueOrNull())
            if (f.name.endsWith(suffix))
                return f.folderId.value_or(QStringLiteral("<home>"));
    return std::nullopt;
}

// Looks at top-level folders alone, so a nested folder of the same name is not mistaken for it. An
// empty string means none was found.
QString folderNamed(AppRun& run, const QString& name) {
    const auto folders = run.container().read(allFoldersProvider);
    if (folders.valueOrNull())
        for (const Folder& f : *folders.valueOrNull())
            if (f.name == name && !f.parentId)
                return f.id;
    return {};
}

} // namespace

TEST_F(ConnectedSettings, SortForwardedMediaByRules) {
    BotApiServer& server = drive.server();
    AppRun& app = *run;

    // Three posts of three kinds: a photo, a text document and an archive. The counts in the
    // snacks below follow from these.
    server.channelPost(LoopbackBotDrive::kChatId, {{"photo", server.photoSizes({90, 320, 1280})}});
    server.channelPost(LoopbackBotDrive::kChatId, document(server, "notes of the day", "notes.txt"));
    server.channelPost(LoopbackBotDrive::kChatId, document(server, QByteArray(300, 'z'), "bundle.zip"));
    // The first sync takes the posts in, the second publishes them.
    for (int i = 0; i < 2; ++i)
        runSync(app.container().read(fileActionsProvider)->sync(), std::chrono::seconds(30));
    // Both lists are read afresh, since the folder the posts land in is new to the app as well.
    app.container().invalidate(allFilesProvider);
    app.container().invalidate(allFoldersProvider);
    const bool imported = QTest::qWaitFor(
        [&] { return folderOf(app, ".txt").has_value() && folderOf(app, ".zip"); }, 20000);
    // Says how far the import got: the files that did arrive and the Bot API methods the server
    // was asked for. FAIL leaves the test, so the dereference below is reached with a value
    // present.
    if (!imported) {
        QStringList names;
        const auto files = app.container().read(allFilesProvider);
        if (files.valueOrNull())
            for (const FileItem& f : *files.valueOrNull())
                names << f.name;
        QStringList methods;
        for (const auto& c : server.calls())
            methods << c.method;
        FAIL() << names.join(", ").toStdString() << " | " << methods.join(",").toStdString();
    }
    // Remembered so that a file which should stay put can be compared with where it began.
    const QString inbox = *folderOf(app, ".txt");

    app.router().push(QStringLiteral("/sort-rules"));
    ASSERT_NE(waitVisible(app, "SortRulesScreen"), nullptr);
    QTest::qWait(350);
    EXPECT_TRUE(textOf(app, "sort-intro").startsWith("Files you forward to @kelp_test_bot in Telegram"));
    EXPECT_TRUE(app.find("quick-setup-card")->isVisible());
    EXPECT_FALSE(app.find("sort-now")->isEnabled());

    // Documents go to Home, chosen in the picker.
    clickIn(app, waitVisible(app, "sort-rule-documents"));
    clickIn(app, waitVisible(app, "move-picker-home"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(app, "sort-rule-documents-subtitle") == "Home"; }, 10000));
    // A single rule is enough to hide the quick set-up, even with the other kinds unsorted.
    EXPECT_FALSE(app.find("quick-setup-card")->isVisible());
    EXPECT_EQ(textOf(app, "sort-rule-photos-subtitle"), "From Telegram (not sorted)");

    clickIn(app, waitVisible(app, "sort-now"));
    // Documents are the one kind with a rule, so one of the three files moves.
    ASSERT_TRUE(QTest::qWaitFor([&] { return snackIn(app) == "Sorted 1 file"; }, 20000)) << snackIn(app).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return folderOf(app, ".txt") == QString("<home>"); }, 10000));
    // The zip was posted as a document too, but it counts as an archive and so has no rule yet.
    EXPECT_EQ(folderOf(app, ".zip"), inbox);

    // Removing the rule leaves the quick set-up; it makes the folders and the rest sorts into them.
    clickIn(app, waitVisible(app, "stop-sorting-documents"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.find("quick-setup-card")->isVisible(); }, 10000));
    clickIn(app, waitVisible(app, "set-up-sorting"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(app, "sort-rule-archives-subtitle") == "Archives"; }, 20000));
    EXPECT_EQ(textOf(app, "sort-rule-photos-subtitle"), "Photos");
    clickIn(app, waitVisible(app, "sort-now"));
    // The photo and the zip make two. The text file already lies in Home, and sorting takes files
    // from the inbox alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return snackIn(app) == "Sorted 2 files"; }, 20000)) << snackIn(app).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return folderOf(app, ".zip") == folderNamed(app, "Archives"); }, 10000));
    // A third press finds the inbox empty, which shows that files sorted earlier are not counted
    // again.
    clickIn(app, waitVisible(app, "sort-now"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return snackIn(app) == "Nothing to sort in From Telegram"; }, 20000));
}
