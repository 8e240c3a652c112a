// The upload overlay, the transfers sheet and the paused uploads, driven by
// real uploads of the app against the Bot API server running as a process
// of its own: one upload, a batch on two slots, an outage that pauses an
// upload, resuming it, refusing another file, and discarding.
#include "home_fixture.h"

#include "bot_api/bot_server_process.h"

#include "data/bot/bot_storage_backend.h"
#include "data/bot/telegram_bot_api.h"
#include "data/platform/file_picker.h"
#include "data/repository/telegram_file_repository.h"
#include "state/drive/file_providers.h"
#include "state/platform/platform_providers.h"
#include "state/uploads/upload_queue.h"
#include "support/run_sync.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kChat = -1004000000001;

// Waits a tenth of what is asked: the transfers' offline retries (2, 4, 8 s)
// pass in 1.4 s.
class QuickSleeper final : public Sleeper {
public:
    QCoro::Task<> sleepFor(std::chrono::milliseconds duration) override {
        co_await SystemClock::instance().sleepFor(duration / 10);
    }
    QCoro::Task<bool> sleepOrStop(std::chrono::milliseconds duration, StopToken stop) override {
        return SystemClock::instance().sleepOrStop(duration / 10, std::move(stop));
    }
};

class UploadViewsTest : public HomeScreensTest {
protected:
    void SetUp() override {
        HomeScreensTest::SetUp();
        ASSERT_TRUE(server.running());
        server.control(QStringLiteral("addChannel"), {{"chat_id", kChat}, {"title", "Kelpbox Drive"}});
    }

    // The app connected to the server's channel, on Home, its first sync done.
    void connect(int width = 1280) {
        TelegramSession session;
        session.kind = TelegramSessionKind::bot;
        session.botToken = QLatin1String(BotApiServer::kDefaultToken);
        session.botUsername = QStringLiteral("kelp_test_bot");
        session.chatId = kChat;
        session.chatTitle = QStringLiteral("Kelpbox Drive");
        runSync(TelegramSessionStore(device.secure).save(session));
        const QString endpoint = server.endpoint();
        const QString support = device.dir.path() + "/support";
        const QString cache = device.dir.path() + "/cache";
        auto secure = device.secure;
        Sleeper* sleeper = &quick;
        TelegramRepositoryFactory factory = [=](const TelegramSession& s, const std::optional<QString>&,
                                                const OptionalCredentials&) -> RepositoryPtr {
            TelegramRepositoryEnvironment environment;
            environment.supportDirectory = [support] { return support; };
            environment.cacheDirectory = [cache] { return cache; };
            environment.secureStore = secure;
            environment.sleeper = sleeper;
            auto api = std::make_shared<TelegramBotApi>(s.botToken, endpoint);
            return TelegramFileRepository::create(std::make_shared<BotStorageBackend>(api, s.chatId), s.chatId,
                                                  std::move(environment));
        };
        run = std::make_unique<AppRun>(device, std::vector<Override>{
            telegramRepositoryFactoryProvider.overrideWithValue(factory),
            filePickerProvider.overrideWithValue(std::shared_ptr<FilePicker>(picker))});
        ASSERT_TRUE(run->mounted());
        run->resize(width, 800);
        ASSERT_TRUE(waitUntil([&] { return container().read(syncStateProvider).status == SyncStatus::synced; }, 20000));
        QTest::qWait(350);
    }

    PickedFile localFile(const QString& name, qint64 size, char fill = 'u') {
        const QString path = device.dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(int(size), fill));
        f.close();
        return pickedFileAt(path);
    }

    // Holds the next `times` uploads of a part for `ms` before they are answered.
    void holdUploads(int times, int ms) {
        server.control(QStringLiteral("fail"),
                       {{"method", "sendDocument"}, {"kind", "late"}, {"delay_ms", ms}, {"times", times}});
    }

    // The chat out of reach long enough for an upload, which may first wait
    // for a sync, to spend its three retries.
    void outage() {
        server.control(QStringLiteral("outage"), {{"ms", kOutageMs}});
        outageStarted.start();
    }
    void waitOutOutage() {
        while (outageStarted.elapsed() < kOutageMs + 300)
            QTest::qWait(100);
    }
    static constexpr int kOutageMs = 8000;

    BotServerProcess server;
    QuickSleeper quick;
    QElapsedTimer outageStarted;
    std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
};

} // namespace

TEST_F(UploadViewsTest, OneUploadShowsItsCardThenUploadComplete) {
    connect();
    picker->file = localFile("first.pdf", 300'000);
    holdUploads(1, 1500);
    ASSERT_NE(waitFor("step-upload"), nullptr);
    click("step-upload"); // "Upload your first file"
    ASSERT_NE(waitFor("upload-card"), nullptr);
    EXPECT_EQ(textOf("upload-card-name"), "first.pdf");
    EXPECT_TRUE(visible("upload-card-bar"));
    EXPECT_FALSE(visible("upload-batch"));
    ASSERT_TRUE(waitUntil([&] { return visible("upload-card-complete"); }, 20000));
    EXPECT_EQ(textOf("upload-card-complete"), "Upload complete");
    EXPECT_FALSE(visible("upload-card-bar"));
    // It stays for 2 s, then the overlay is gone.
    ASSERT_TRUE(gone("upload-overlay", 5000));
    ASSERT_TRUE(waitUntil([&] { return textOf("drive-status-text").startsWith("All synced · 1 file"); }));
}

TEST_F(UploadViewsTest, ThreeUploadsOnTwoSlotsCountUpAndTheSheetResizes) {
    connect();
    picker->files = {localFile("a.txt", 200'000), localFile("b.txt", 200'000), localFile("c.txt", 200'000)};
    holdUploads(3, 2500);
    ASSERT_NE(waitFor("empty-drive-upload"), nullptr);
    click("empty-drive-upload");
    ASSERT_NE(waitFor("upload-batch"), nullptr);
    EXPECT_EQ(textOf("upload-batch-headline"), "0 of 3 uploaded");
    EXPECT_EQ(textOf("upload-batch-name"), "a.txt");
    EXPECT_EQ(container().notifier(uploadQueueProvider).running(), 2) << "two slots, the third waits";

    // The sheet opens at 55 % of the window with a row per upload.
    click("upload-cards");
    // Settled once its content has faded in with the slide.
    ASSERT_NE(waitForSheet("transfers-sheet"), nullptr);
    const qreal windowHeight = app().window()->height();
    QQuickItem* handle = find("sheet-handle");
    ASSERT_NE(handle, nullptr);
    QPointer<QQuickItem> frame = handle->parentItem()->parentItem();
    ASSERT_TRUE(waitUntil([&] { return frame && std::abs(frame->height() - 0.55 * windowHeight) < 2; }));
    EXPECT_TRUE(visible("transfers-label-uploads"));
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_TRUE(visibleTexts("transfer-title").contains(name)) << name;

    // Dragged up it grows, to 90 % at most.
    const QPoint from = centre(handle);
    QTest::mousePress(app().window(), Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 20; ++i) {
        QTest::mouseMove(app().window(), from - QPoint(0, 30 * i));
        QTest::qWait(10);
    }
    QTest::mouseRelease(app().window(), Qt::LeftButton, Qt::NoModifier, from - QPoint(0, 600));
    ASSERT_TRUE(waitUntil([&] { return frame && std::abs(frame->height() - 0.9 * windowHeight) < 2; }));

    // Each finished upload counts; the last leaves the list after its 2 s.
    ASSERT_TRUE(waitUntil([&] { return textOf("upload-batch-headline").startsWith("1 of 3"); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return textOf("upload-batch-headline") == "3 of 3 uploaded"; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return visible("transfers-nothing"); }, 10000))
        << "the sheet follows the queue while open";
    key(Qt::Key_Escape);
    ASSERT_TRUE(gone("transfers-list"));
    EXPECT_FALSE(visible("upload-overlay"));
}

TEST_F(UploadViewsTest, AnUploadCutByAnOutagePausesAndResumesFromHome) {
    connect();
    picker->file = localFile("cut.bin", 400'000);
    outage();
    click("step-upload");
    ASSERT_NE(waitFor("upload-card"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return visible("upload-card-error"); }, 20000));
    EXPECT_EQ(textOf("upload-card-error"), "You're offline. Paused; resume it from Home.");

    // The paused upload waits on Home; once the chat is back, Resume finishes it.
    ASSERT_NE(waitFor("paused-uploads", 20000), nullptr);
    EXPECT_EQ(textOf("paused-text"), "0 B of 390.6 KB uploaded");
    // The failed card stays its 6 s; then the chat is back.
    ASSERT_TRUE(gone("upload-overlay", 10000));
    waitOutOutage();
    click("paused-resume");
    EXPECT_EQ(picker->dialogsOpened, 1) << "the kept source needs no second pick";
    ASSERT_TRUE(waitUntil([&] { return visible("upload-card-complete"); }, 20000));
    ASSERT_TRUE(gone("paused-uploads", 10000));
    ASSERT_TRUE(waitUntil([&] { return textOf("drive-status-text").startsWith("All synced · 1 file"); }, 20000));
}

TEST_F(UploadViewsTest, ResumingWithAnotherFileIsRefusedAndDiscardDropsIt) {
    connect(420);
    picker->file = localFile("keep.bin", 400'000);
    outage();
    click("step-upload");
    ASSERT_NE(waitFor("paused-uploads", 30000), nullptr);
    waitOutOutage();

    // The kept source is gone: the user is asked, and picks another file.
    QFile::remove(device.dir.filePath("keep.bin"));
    picker->file = localFile("other.bin", 1234);
    click("paused-resume");
    ASSERT_TRUE(waitUntil([&] { return snackText() == "Pick the same file (keep.bin) to resume."; }));
    EXPECT_TRUE(container().read(uploadQueueProvider).isEmpty() ||
                container().read(uploadQueueProvider).constLast().name != "other.bin")
        << "nothing queued";

    click("paused-discard");
    ASSERT_TRUE(gone("paused-uploads", 10000));
    const auto paused = runSync(container().read(fileRepositoryProvider)->getPausedUploads());
    EXPECT_TRUE(paused.isEmpty());
}
