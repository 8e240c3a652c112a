/*
 * Exercises an in-memory drive through its public calls and compares the listings, trash, sort
 * rules and uploads that come back. Most tests share a fixture that gives each one a fresh drive
 * on a virtual clock, so times can be compared exactly and an upload's waits take no real time.
 * Asynchronous calls are run to their end by runSync, after which the state is read again through
 * the getters. Expected counts start from the sample of 22 folders and 42 files, so a change to
 * that sample shifts the numbers, ids and list positions used throughout.
 */
#include "data/demo/mock_file_repository.h"

#include "base/errors.h"
#include "base/virtual_clock.h"
#include "support/record_lists.h"
#include "support/run_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

using namespace kelpbox;
using kelpbox::testing::idsOf;
using kelpbox::testing::runSync;
using kelpbox::testing::runSyncAwait;
using namespace std::chrono_literals;

namespace {

class DemoTest : public ::testing::Test {
protected:
    // The three id helpers ask the drive again on each call, so a list taken before an edit stays
    // as it was and can be compared with a later one.
    QStringList folderIds() { return idsOf(runSync(repo.getFolders())); }
    QStringList fileIds() { return idsOf(runSync(repo.getFiles())); }
    QStringList trashIds() { return idsOf(runSync(repo.getTrash())); }
    // Both ends are included: fileRange(16, 21) gives the six ids f16 to f21. A start above the
    // end gives an empty list.
    static QStringList fileRange(int from, int to) {
        QStringList ids;
        for (int i = from; i <= to; ++i)
            ids << QStringLiteral("f%1").arg(i);
        return ids;
    }

    // Declared before the drive because members are built in this order and destroyed in reverse,
    // so the clock outlives the drive that uses it. The same object serves as the drive's time
    // source and as its sleeper.
    VirtualClock clock;
    MockFileRepository repo{clock, clock};
};

TEST_F(DemoTest, StartsWithTheSampleDrive) {
    const auto folders = runSync(repo.getFolders());
    const auto files = runSync(repo.getFiles());
    ASSERT_EQ(folders.size(), 22);
    ASSERT_EQ(files.size(), 42);
    EXPECT_TRUE(runSync(repo.getTrash()).isEmpty());
    EXPECT_EQ(repo.syncState().value(), (SyncState{SyncStatus::local, false, std::nullopt}));
    EXPECT_EQ(repo.encryptionState(), EncryptionState::unsupported);
    EXPECT_FALSE(repo.canSendToChats());

    // Compares order as well as membership. Later tests index into this list, where file fN stands
    // at position N - 1.
    EXPECT_EQ(fileIds(), fileRange(1, 42));
    // The sum starts from a 64-bit zero, because accumulate keeps its running total in the type of
    // that start value.
    const std::int64_t total =
        std::accumulate(files.begin(), files.end(), std::int64_t{0}, [](std::int64_t s, const FileItem& f) { return s + f.size; });
    EXPECT_EQ(total, 990'410'000);
    const int topLevel = int(std::count_if(folders.begin(), folders.end(), [](const Folder& f) { return !f.parentId; }));
    EXPECT_EQ(topLevel, 10);

    // Spot checks of both tables, ages included.
    EXPECT_EQ(folders[13], (Folder{QStringLiteral("projects_talvo_frontend"), QStringLiteral("Frontend"),
                                   QStringLiteral("projects_talvo"), clock.now() - 1h, false}));
    EXPECT_EQ(files[41], (FileItem{QStringLiteral("f42"), QStringLiteral("conference-talk.mp4"), QStringLiteral("videos"),
                                   205'000'000, clock.now() - std::chrono::days(6), false, false, false}));
    // Position 18 holds f19 and position 26 holds f27, by the order checked above.
    EXPECT_EQ(files[18].name, QStringLiteral("screenshot-settings.png"));
    EXPECT_EQ(files[18].modified, clock.now() - 7h);
    EXPECT_EQ(files[26].modified, clock.now() - std::chrono::days(21));
}

// A wall clock moves while the sample is made: entries of one age must still
// share one time, or their order among them changes from one start to the next.
TEST(DemoSample, EntriesOfOneAgeShareTheirTime) {
    // Moves one microsecond at every reading, so no two readings are equal. Two entries can share
    // a time only if both were dated from a single reading.
    class TickingClock final : public Clock {
    public:
        DateTime now() const override { return DateTime{std::chrono::seconds{1'700'000'000}} + monotonic(); }
        std::chrono::microseconds monotonic() const override { return std::chrono::microseconds(++ticks_); }

    private:
        mutable std::int64_t ticks_ = 0;
    } ticking;
    // The ticking clock only tells the time; the second argument, which does the waiting, is a
    // separate virtual clock.
    VirtualClock sleeper;
    MockFileRepository sample(ticking, sleeper);
    QHash<QString, DateTime> modified;
    for (const FileItem& f : runSync(sample.getFiles()))
        modified.insert(f.name, f.modified);
    EXPECT_EQ(modified.value(QStringLiteral("summer-trip.jpg")), modified.value(QStringLiteral("beach-sunset.jpg")));
    EXPECT_EQ(modified.value(QStringLiteral("album-cover.mp3")), modified.value(QStringLiteral("podcast-episode-12.mp3")));
}

TEST_F(DemoTest, TrashingAFolderHidesItsSubtreeAndCountsEveryFileBelow) {
    // Moves away from the time the sample was made, so the trash time checked below can only be
    // that of the deletion.
    clock.advance(1s);
    runSync(repo.deleteFolder(QStringLiteral("projects")));
    const QStringList folders = folderIds();
    // The folder and its six descendants leave the listing: 22 - 7 = 15.
    EXPECT_EQ(folders.size(), 15);
    for (const char* id : {"projects", "projects_talvo", "projects_mobile", "projects_websites", "projects_talvo_frontend",
                           "projects_talvo_backend", "projects_talvo_assets"})
        EXPECT_FALSE(folders.contains(QLatin1String(id))) << id;
    const QStringList files = fileIds();
    // Twelve files lie somewhere below the folder, at different depths: 42 - 12 = 30.
    EXPECT_EQ(files.size(), 30);
    for (const char* id : {"f2", "f4", "f8", "f10", "f11", "f12", "f13", "f33", "f34", "f35", "f36", "f37"})
        EXPECT_FALSE(files.contains(QLatin1String(id))) << id;

    // One deletion gives one trash entry, however many folders and files it hides. Its size is the
    // sum over the files of the whole subtree.
    const auto trash = runSync(repo.getTrash());
    ASSERT_EQ(trash.size(), 1);
    EXPECT_EQ(trash[0], (TrashedItem{QStringLiteral("projects"), QStringLiteral("Projects"), true, clock.now(), 138'410'000}));

    // A file trashed inside it still counts, and is not listed on its own.
    runSync(repo.deleteFile(QStringLiteral("f4")));
    EXPECT_EQ(trashIds(), QStringList{QStringLiteral("projects")});
    EXPECT_EQ(runSync(repo.getTrash())[0].size, 138'410'000);
}

TEST_F(DemoTest, RestoringAFolderLeavesFilesTrashedOnTheirOwn) {
    // Trashed before its folder, so the file carries a mark of its own that restoring the folder
    // must not clear.
    runSync(repo.deleteFile(QStringLiteral("f9")));
    clock.advance(1s);
    runSync(repo.deleteFolder(QStringLiteral("work")));
    // While work is in the trash it stands for everything below it, so f9 is not listed beside it.
    EXPECT_EQ(trashIds(), QStringList{QStringLiteral("work")});

    runSync(repo.restoreFromTrash(QStringLiteral("work")));
    EXPECT_TRUE(folderIds().contains(QStringLiteral("work")));
    const QStringList files = fileIds();
    EXPECT_TRUE(files.contains(QStringLiteral("f38")));
    EXPECT_TRUE(files.contains(QStringLiteral("f39")));
    EXPECT_FALSE(files.contains(QStringLiteral("f9")));
    // With no trashed folder above it any more, f9 shows up again under its own mark.
    EXPECT_EQ(trashIds(), QStringList{QStringLiteral("f9")});
}

TEST_F(DemoTest, TrashIsNewestFirstAndASecondDeleteMovesTheTime) {
    runSync(repo.deleteFile(QStringLiteral("f1")));
    // Each step gives the next deletion a later time, so the expected order does not depend on how
    // ties are broken.
    clock.advance(1s);
    runSync(repo.deleteFolder(QStringLiteral("music")));
    clock.advance(1s);
    runSync(repo.deleteFile(QStringLiteral("f40")));
    EXPECT_EQ(trashIds(), (QStringList{QStringLiteral("f40"), QStringLiteral("music"), QStringLiteral("f1")}));
    clock.advance(1s);
    // The file is already in the trash. Deleting it again is accepted and renews its time, which
    // takes it from last place to first.
    runSync(repo.deleteFile(QStringLiteral("f1")));
    EXPECT_EQ(trashIds().first(), QStringLiteral("f1"));
}

TEST_F(DemoTest, MoveFolderRefusesItsOwnSubtree) {
    struct Row {
        const char* folder;
        std::optional<QString> parent;
        bool refused;
    };
    // The rows run in order on one drive, so the two refusals for projects are tried before the
    // third row takes a folder out of it. An empty parent means the top level. The last row shows
    // that a folder named as its own parent is refused even when no such folder exists.
    const Row rows[] = {
        {"projects", QStringLiteral("projects_talvo_backend"), true},
        {"projects", QStringLiteral("projects"), true},
        {"projects_talvo", QStringLiteral("documents"), false},
        {"projects", std::nullopt, false},
        {"no-such-folder", QStringLiteral("no-such-folder"), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.folder);
        try {
            runSync(repo.moveFolder(QLatin1String(r.folder), r.parent));
            // Reached only when the move went through, so a row that should be refused fails here.
            EXPECT_FALSE(r.refused);
        } catch (const ArgumentError& e) {
            EXPECT_TRUE(r.refused);
            EXPECT_EQ(e.message(), QStringLiteral("A folder can't be moved into itself."));
        }
    }
    const auto folders = runSync(repo.getFolders());
    const auto talvo = std::find_if(folders.begin(), folders.end(), [](const Folder& f) { return f.id == "projects_talvo"; });
    // The later move of projects to the top level must not take this folder along, since it was no
    // longer below projects by then.
    EXPECT_EQ(talvo->parentId, QStringLiteral("documents"));
}

TEST_F(DemoTest, DeleteForeverRemovesTheWholeSubtree) {
    // Works on a folder that was never put in the trash. Four folders go, which leaves 22 - 4 =
    // 18.
    runSync(repo.deleteForever(QStringLiteral("photos")));
    const QStringList folders = folderIds();
    EXPECT_EQ(folders.size(), 18);
    for (const char* id : {"photos", "photos_travel", "photos_screenshots", "photos_designs"})
        EXPECT_FALSE(folders.contains(QLatin1String(id)));
    QStringList expected = fileRange(1, 42);
    // One file plus the six from f16 to f21 go with the folder, leaving 35 of 42.
    for (const QString& gone : QStringList{QStringLiteral("f5")} + fileRange(16, 21))
        expected.removeAll(gone);
    EXPECT_EQ(fileIds(), expected);

    runSync(repo.deleteFile(QStringLiteral("f1")));
    runSync(repo.deleteFile(QStringLiteral("f42")));
    runSync(repo.emptyTrash());
    // The same list is narrowed further, so this also checks that emptying the trash does not
    // bring back the files deleted earlier: 35 - 2 = 33.
    expected.removeAll(QStringLiteral("f1"));
    expected.removeAll(QStringLiteral("f42"));
    EXPECT_EQ(fileIds(), expected);
    EXPECT_TRUE(trashIds().isEmpty());
}

TEST_F(DemoTest, EditsReplaceEntriesAndFavouritesComeFromTheSet) {
    // Makes the current time differ from the sample's, so the times compared below show that the
    // edits stamp the entry.
    clock.advance(10s);
    runSync(repo.setFavorite(QStringLiteral("f3"), true));
    // Files and folders are marked through the same call, by id alone.
    runSync(repo.setFavorite(QStringLiteral("music"), true));
    runSync(repo.renameFile(QStringLiteral("f3"), QStringLiteral("renamed.pdf")));
    runSync(repo.moveFile(QStringLiteral("f3"), std::nullopt));
    runSync(repo.renameFolder(QStringLiteral("music"), QStringLiteral("Tunes")));
    // An unknown id must pass without an exception.
    runSync(repo.renameFile(QStringLiteral("nobody"), QStringLiteral("x")));

    const auto files = runSync(repo.getFiles());
    // Still at position 2: an edited entry keeps its place in the list, and its size is untouched.
    EXPECT_EQ(files[2], (FileItem{QStringLiteral("f3"), QStringLiteral("renamed.pdf"), std::nullopt, 2'100'000, clock.now(),
                                  true, false, false}));
    const auto folders = runSync(repo.getFolders());
    EXPECT_EQ(folders[4], (Folder{QStringLiteral("music"), QStringLiteral("Tunes"), std::nullopt, clock.now(), true}));

    runSync(repo.setFavorite(QStringLiteral("f3"), false));
    EXPECT_FALSE(runSync(repo.getFiles())[2].isFavorite);
}

TEST_F(DemoTest, NewIdsStayUniqueWithinOneMicrosecond) {
    // The virtual clock stands still between the two calls.
    const Folder a = runSync(repo.createFolder(QStringLiteral("A"), std::nullopt));
    const Folder b = runSync(repo.createFolder(QStringLiteral("B"), QStringLiteral("a-parent-nobody-checks")));
    // The id is built from the clock's microseconds. The second folder sees the same count, so its
    // id has to be made different in some other way.
    EXPECT_EQ(a.id, QStringLiteral("folder_%1").arg(toEpochMicros(clock.now())));
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(b.parentId, QStringLiteral("a-parent-nobody-checks"));
    // Skips the 22 sample folders; new ones follow them in the order they were created.
    EXPECT_EQ(folderIds().mid(22), (QStringList{a.id, b.id}));
}

TEST_F(DemoTest, UploadReportsRisingProgressInVirtualTimeAndAddsTheFile) {
    // Lets the clock move on by itself when something sleeps on it, so the upload can finish
    // without calls to advance().
    clock.setAutoAdvance(true);
    std::vector<double> progress;
    const auto started = clock.monotonic();
    UploadSource source{QStringLiteral("holiday.mov"), 123'456, nullptr, std::nullopt};
    const FileItem file = runSync(repo.uploadFile(source, QStringLiteral("videos"),
                                                  [&](double p) { progress.push_back(p); }));
    // Virtual time, so the bounds below grow with the number of reports: ten of them take 1,500 to
    // 2,990 ms.
    const auto elapsed = clock.monotonic() - started;

    ASSERT_FALSE(progress.empty());
    // Steps of at least 0.08 reach the end within 13 reports: twelve give 0.96, the thirteenth
    // passes 1 and is cut there.
    EXPECT_LE(progress.size(), 13u);
    EXPECT_EQ(progress.back(), 1.0);
    double previous = 0;
    for (std::size_t i = 0; i < progress.size(); ++i) {
        const double step = progress[i] - previous;
        EXPECT_GT(step, 0);
        // The small allowance absorbs floating-point rounding, since the step is found by
        // subtracting two running totals.
        EXPECT_LE(step, 0.20 + 1e-12);
        if (i + 1 < progress.size()) { // the last step is cut at 1
            EXPECT_GE(step, 0.08 - 1e-12);
        }
        previous = progress[i];
    }
    // Each step waits 150 to 299 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(150) * progress.size());
    EXPECT_LE(elapsed, std::chrono::milliseconds(299) * progress.size());

    // The clock has not moved since the upload ended, so the id carries the time of completion,
    // not of the start.
    EXPECT_EQ(file.id, QStringLiteral("file_%1").arg(toEpochMicros(clock.now())));
    EXPECT_EQ(file, (FileItem{file.id, QStringLiteral("holiday.mov"), QStringLiteral("videos"), 123'456, clock.now(), false,
                              false, false}));
    EXPECT_EQ(runSync(repo.getFiles()).last(), file);
}

TEST_F(DemoTest, TwoUploadsRunSideBySide) {
    clock.setAutoAdvance(true);
    UploadSource a{QStringLiteral("a.txt"), 1, nullptr, std::nullopt};
    UploadSource b{QStringLiteral("b.txt"), 2, nullptr, std::nullopt};
    // Both uploads are created before either is run to its end, and neither has a progress
    // callback.
    auto first = repo.uploadFile(a, std::nullopt, nullptr);
    auto second = repo.uploadFile(b, std::nullopt, nullptr);
    const FileItem fa = runSync(std::move(first));
    const FileItem fb = runSync(std::move(second));
    EXPECT_NE(fa.id, fb.id);
    EXPECT_EQ(runSync(repo.getFiles()).size(), 44);
}

// An upload under way ends with its drive, disposed or gone, without
// waiting out its step.
TEST_F(DemoTest, AnUploadEndsWithTheDrive) {
    for (const bool disposed : {true, false}) {
        SCOPED_TRACE(disposed ? "disposed" : "gone");
        // A drive of its own for each round, because the second round destroys it while the upload
        // is still waiting.
        auto drive = std::make_unique<MockFileRepository>(clock, clock);
        auto upload = SharedFuture<FileItem>::fromTask(
            drive->uploadFile({QStringLiteral("a.txt"), 1, nullptr, std::nullopt}, std::nullopt, nullptr));
        // Auto-advance is off here, so the upload stays in its first wait until something ends it.
        EXPECT_EQ(clock.pendingSleeps(), 1);
        if (disposed)
            runSync(drive->dispose());
        else
            drive.reset();
        // The wait must be cancelled by the closing itself, as nobody moves the clock.
        EXPECT_EQ(clock.pendingSleeps(), 0);
        try {
            runSyncAwait(upload);
            ADD_FAILURE() << "the upload went on without its drive";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("The demo drive was closed"));
        }
    }
}

TEST_F(DemoTest, ContentsAndChatsAreRefusedWithTheirSentences) {
    const QString noContents = QStringLiteral(
        "Demo files have no contents. Connect Telegram in Settings to store real files.");
    // Takes the call as a function so that it runs inside the try block. An exception of another
    // type is not caught here and fails the test.
    auto expectRefused = [](auto&& run, const QString& text) {
        try {
            run();
            ADD_FAILURE() << "not refused";
        } catch (const UnsupportedError& e) {
            EXPECT_EQ(e.message(), text);
        }
    };
    expectRefused([&] { runSync(repo.downloadFile(QStringLiteral("f1"), nullptr)); }, noContents);
    expectRefused([&] { runSync(repo.enableEncryption(QStringLiteral("secret"))); }, noContents);
    expectRefused([&] { runSync(repo.sendToChat(QStringLiteral("f1"), QStringLiteral("s"))); },
                  QStringLiteral("Demo files are not in Telegram"));
    expectRefused(
        [&] {
            // The drive comes in as a parameter, which is copied into the coroutine's frame, so
            // nothing depends on captures of the lambda. Awaiting begin() runs the stream up to
            // its first element, which is enough to bring out the refusal.
            auto drain = [](MockFileRepository* r) -> QCoro::Task<> {
                auto stream = r->readRange(QStringLiteral("f1"), 0, 10);
                auto it = co_await stream.begin();
                (void)it;
            };
            runSync(drain(&repo));
        },
        noContents);

    // Asking why sending is blocked returns a sentence, while the attempt to send throws. The
    // queries that follow likewise answer with nothing instead of throwing.
    EXPECT_EQ(runSync(repo.sendToChatBlocker(QStringLiteral("f1"))),
              QStringLiteral("Sign in with Telegram to send files to your chats."));
    EXPECT_EQ(runSync(repo.thumbnail(QStringLiteral("f1"))), std::nullopt);
    EXPECT_EQ(runSync(repo.cachedFile(QStringLiteral("f1"))), std::nullopt);
    EXPECT_EQ(runSync(repo.cacheSizeBytes()), 0);
    EXPECT_TRUE(runSync(repo.getPausedUploads()).isEmpty());
    EXPECT_TRUE(runSync(repo.recentChats()).isEmpty());
}

TEST_F(DemoTest, SortRulesFollowTheFolderAndTheHomeFlag) {
    runSync(repo.setSortRule(FileKind::photos, std::nullopt, true));
    runSync(repo.setSortRule(FileKind::videos, QStringLiteral("videos")));
    // The flag wins over the folder: the rule is stored with no folder although music was given.
    runSync(repo.setSortRule(FileKind::audio, QStringLiteral("music"), true));
    EXPECT_EQ(runSync(repo.getSortRules()),
              (SortRules{{FileKind::photos, std::nullopt}, {FileKind::videos, QStringLiteral("videos")},
                         {FileKind::audio, std::nullopt}}));
    // No folder and no flag removes the rule. A stored rule without a folder is still a rule, so
    // the check below counts keys instead of looking at the value.
    runSync(repo.setSortRule(FileKind::photos, std::nullopt));
    EXPECT_EQ(runSync(repo.getSortRules()).count(FileKind::photos), 0u);
    EXPECT_EQ(runSync(repo.sortForwardedNow()), 0);
}

} // namespace

TEST_F(DemoTest, SortRulesSurviveBeingRead) {
    runSync(repo.setSortRule(FileKind::photos, QStringLiteral("folder_photos")));
    // Kept as a value of its own, so the second read is compared with what the first one returned.
    const SortRules first = runSync(repo.getSortRules());
    EXPECT_EQ(runSync(repo.getSortRules()), first) << "a read must not empty the drive's rules";
    // Two empty results would also be equal, so the comparison above needs this check to mean
    // anything.
    EXPECT_FALSE(first.empty());
}
