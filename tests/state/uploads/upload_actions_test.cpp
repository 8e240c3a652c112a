/*
 * Tests the actions that turn a dialog, a folder or a list of local paths into tasks of the upload
 * queue. The tests write real files to a temporary directory, set what the fake picker hands back,
 * run an action to its end, then read the queue and the folders created in the mock repository.
 * The picker is shared with the container, so its answer must be set before the action runs. Tasks
 * stay queued between the steps of one test, which is why later checks count a difference or look
 * at the last task.
 */
#include "state/uploads/upload_actions.h"

#include "state/support/background_fixture.h"
#include "state/uploads/upload_queue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// Creates the parent folders first, so a test can name a nested path directly. The bytes reach the
// disk when f closes at the end of the function. A failed ASSERT leaves this helper alone; the
// calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class UploadActionsTest : public BackgroundStateTest {
protected:
    void SetUp() override {
        c = makeContainer(std::nullopt, {filePickerProvider.overrideWithValue(picker)});
        keep = c->observe(uploadQueueProvider, [] {});
    }
    QStringList queuedNames() {
        QStringList names;
        for (const UploadTask& t : c->read(uploadQueueProvider))
            names.append(t.name);
        return names;
    }
    // Goes by name and gives the first match, so a test that uses it needs folder names that
    // differ.
    std::optional<QString> createdId(const QString& name) {
        for (const Folder& f : runSync(repo->MockFileRepository::getFolders()))
            if (f.name == name)
                return f.id;
        return std::nullopt;
    }

    std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
    QTemporaryDir dir;
    std::unique_ptr<ProviderContainer> c;
    // Declared after the container, so it is destroyed before it.
    Subscription keep;
};

} // namespace

TEST_F(UploadActionsTest, AFolderWalkSkipsHiddenEntriesAndEmptyFilesButKeepsEmptyFolders) {
    const QString root = dir.path() + "/Album";
    writeFile(root + "/a.txt", "hello");
    writeFile(root + "/zero.bin", "");
    writeFile(root + "/.hidden.txt", "secret");
    writeFile(root + "/.git/config", "x");
    writeFile(root + "/sub/b.txt", "world");
    QDir().mkpath(root + "/empty");
    // The link points at a file that is itself uploaded, so a walk that followed links would queue
    // link.txt as a third name.
    QFile::link(root + "/a.txt", root + "/link.txt");
    picker->folder = root;

    runSync(pickAndUploadFolder(*c, QStringLiteral("parent")));
    settle();

    QStringList created;
    for (const auto& f : repo->createdFolders)
        created.append(f.name);
    created.sort();
    EXPECT_EQ(created, (QStringList{"Album", "empty", "sub"}));
    // Read from the unsorted list: sorting the names above loses the order in which the folders
    // were created, and a child needs its parent's id.
    EXPECT_EQ(repo->createdFolders.front().name, "Album") << "the folder itself first";
    EXPECT_EQ(repo->createdFolders.front().parentId, QStringLiteral("parent"));
    const auto album = createdId("Album");
    // Leaves out Album itself; sub and empty both lie directly below it.
    for (const auto& f : repo->createdFolders.mid(1))
        EXPECT_EQ(f.parentId, album) << f.name.toStdString();

    QStringList queued = queuedNames();
    queued.sort();
    EXPECT_EQ(queued, (QStringList{"a.txt", "b.txt"})) << "no hidden, empty or linked file";
    // Each file must land in the folder that mirrors its own directory: a.txt in Album, b.txt in
    // sub.
    for (const UploadTask& t : c->read(uploadQueueProvider))
        EXPECT_EQ(t.folderId, t.name == "a.txt" ? album : createdId("sub"));
}

TEST_F(UploadActionsTest, CancelledDialogsQueueNothing) {
    runSync(pickAndUploadFile(*c, std::nullopt));
    runSync(pickAndUploadFiles(*c));
    runSync(pickAndUploadFolder(*c, std::nullopt));
    // One dialog for each of the three calls, so nothing was queued because the dialogs gave
    // nothing, not because they were skipped.
    EXPECT_EQ(picker->dialogsOpened, 3);
    EXPECT_TRUE(queuedNames().isEmpty());
    EXPECT_TRUE(repo->createdFolders.isEmpty());
}

TEST_F(UploadActionsTest, PickedFilesAreQueuedAsTheDialogReportsThem) {
    writeFile(dir.path() + "/one.pdf", "12345");
    writeFile(dir.path() + "/empty.txt", "");
    // The name differs from the one in the path, which shows that the task takes its name from the
    // dialog.
    picker->file = PickedFile{"renamed.pdf", 5, dir.path() + "/one.pdf"};
    runSync(pickAndUploadFile(*c, QStringLiteral("f1")));
    picker->files = {pickedFileAt(dir.path() + "/empty.txt"), pickedFileAt(dir.path() + "/one.pdf")};
    runSync(pickAndUploadFiles(*c));
    const QList<UploadTask> tasks = c->read(uploadQueueProvider);
    ASSERT_EQ(tasks.size(), 3);
    EXPECT_EQ(tasks[0].name, "renamed.pdf");
    EXPECT_EQ(tasks[0].folderId, QStringLiteral("f1"));
    EXPECT_EQ(tasks[1].name, "empty.txt") << "picked files go whatever their size";
    EXPECT_FALSE(tasks[1].folderId) << "several files go to the top level";
    EXPECT_EQ(tasks[2].name, "one.pdf");
}

TEST_F(UploadActionsTest, LocalFilesThatAreGoneOrEmptyAreSkipped) {
    writeFile(dir.path() + "/keep.txt", "abc");
    writeFile(dir.path() + "/empty.txt", "");
    runSync(uploadLocalFiles(*c, {dir.path() + "/gone.txt", dir.path() + "/empty.txt", dir.path() + "/keep.txt"},
                             QStringLiteral("f2")));
    EXPECT_EQ(queuedNames(), QStringList{"keep.txt"});
    // The three bytes of "abc", read from the disk, since the caller passes paths alone.
    EXPECT_EQ(c->read(uploadQueueProvider)[0].size, 3);
}

TEST_F(UploadActionsTest, ResumeUsesTheKeptSourceOrAMatchingRepick) {
    writeFile(dir.path() + "/movie.mp4", QByteArray(1000, 'm'));
    const PausedUpload paused{"p1", "movie.mp4", 1000, QStringLiteral("f3"), 250};

    // The drive still reads the file: no dialog.
    repo->resumable.insert("p1", UploadSource::fromFile(dir.path() + "/movie.mp4"));
    EXPECT_TRUE(runSync(resumeUpload(*c, paused)));
    EXPECT_EQ(picker->dialogsOpened, 0);
    settle();
    ASSERT_EQ(repo->uploads.size(), 1u);
    EXPECT_EQ(repo->uploads[0]->resumeId, QStringLiteral("p1"));
    EXPECT_EQ(repo->uploads[0]->folderId, QStringLiteral("f3"));
    // 250 of 1000 bytes were sent before the pause, so the task starts at a quarter and not at
    // zero.
    EXPECT_DOUBLE_EQ(c->read(uploadQueueProvider)[0].progress, 0.25);
    // Without the kept source the cases below have to go through the dialog.
    repo->resumable.clear();

    struct Case {
        std::optional<PickedFile> picked;
        bool result;
        int queued;
    };
    // A cancelled dialog counts as success with nothing queued; false is kept for a picked file
    // whose name or size differs from the paused one.
    const Case cases[] = {
        {std::nullopt, true, 0},                                        // cancelled
        {PickedFile{"movie.mp4", 999, dir.path() + "/movie.mp4"}, false, 0}, // other size
        {PickedFile{"other.mp4", 1000, dir.path() + "/movie.mp4"}, false, 0}, // other name
        {PickedFile{"movie.mp4", 1000, dir.path() + "/movie.mp4"}, true, 1},
    };
    for (const Case& k : cases) {
        // The queue still holds tasks of earlier steps, so each case checks how many it added.
        const auto before = c->read(uploadQueueProvider).size();
        picker->file = k.picked;
        EXPECT_EQ(runSync(resumeUpload(*c, paused)), k.result);
        EXPECT_EQ(c->read(uploadQueueProvider).size() - before, k.queued);
    }

    // A size of zero must give a progress of 0.0; dividing 0 by 0 would give NaN, which equals
    // nothing and would fail the check.
    const PausedUpload empty{"p2", "empty.txt", 0, std::nullopt, 0};
    picker->file = PickedFile{"empty.txt", 0, dir.path() + "/empty.txt"};
    EXPECT_TRUE(runSync(resumeUpload(*c, empty)));
    EXPECT_EQ(c->read(uploadQueueProvider).last().progress, 0.0);
}
