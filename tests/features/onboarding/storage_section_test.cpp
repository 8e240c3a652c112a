// The storage section of the settings: both forms with their rows, "Sync
// now" by sync status, the warning about unsynced changes, and signing out,
// which leaves nothing of the drive on the device.
#include "sign_in_fixture.h"

#include "data/index/index_store.h"
#include "state/actions/file_actions.h"
#include "state/drive/file_providers.h"
#include "state/support/fake_drive.h"
#include "support/run_sync.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// Drives the settings page of a running app and checks what its storage section shows and does,
// with and without a Telegram session. Tests prepare the device's stores first and then start the
// app on them, so the session and preferences are in place when the page opens. Three tests put a
// FakeDrive behind the file repository, which lets them set the sync state directly and count
// calls. The sign-out test uses a loopback bot drive instead, because it needs real state on disk
// to see removed.
class StorageSection : public SignInUi {
protected:
    // A failed ASSERT here returns from this helper alone; the calling test carries on, so its
    // later lookups may find nothing.
    void openSettings() {
        run->router().go(QStringLiteral("/settings"));
        ASSERT_NE(waitFor(QStringLiteral("telegram-storage-section")), nullptr);
    }
    // A row's value is a separate item, named after the row with "-value" appended:
    // "storage-row-who" is read from "storage-row-who-value".
    QString row(const char* name) { return text(QString::fromLatin1(name) + "-value"); }
    // False both for an item that doesn't exist and for one that exists but is hidden, so a
    // negative check accepts either.
    bool shown(const char* name) {
        QQuickItem* item = find(QString::fromLatin1(name));
        return item && item->isVisible();
    }
};

// Leaves `kind` at its default, which the rows test expects to be shown as a bot connection; an
// account session sets it explicitly.
TelegramSession botSession() {
    TelegramSession s;
    s.botToken = QLatin1String(BotApiServer::kDefaultToken);
    s.botUsername = QStringLiteral("kelp_test_bot");
    s.chatId = -1001987654321;
    s.chatTitle = QStringLiteral("Kelpbox Drive");
    return s;
}

} // namespace

TEST_F(StorageSection, TheRowsOfEachKindOfConnection) {
    struct Case {
        const char* name;
        std::optional<TelegramSession> session;
        // An empty `forward` means that the row must not be shown at all, as for the bot.
        QString who, whoValue, chat, forward, button;
    };
    TelegramSession account;
    account.kind = TelegramSessionKind::account;
    account.chatId = 2500000001;
    account.chatTitle = QStringLiteral("Kelpbox Storage");
    account.channelAccessHash = 42;
    account.accountName = QStringLiteral("Ada Kelp");
    // Copied while the name is still set, so resetting it here leaves `account` with "Ada Kelp"
    // and tests the fallback label "Telegram account".
    TelegramSession nameless = account;
    nameless.accountName.reset();
    const Case cases[] = {
        {"bot", botSession(), "Bot", "@kelp_test_bot · forward files to it", "Kelpbox Drive", {}, "Disconnect"},
        {"account", account, "Signed in as", "Ada Kelp", "Kelpbox Storage", "\"Kelpbox Storage\"", "Sign out"},
        {"nameless", nameless, "Signed in as", "Telegram account", "Kelpbox Storage", "\"Kelpbox Storage\"", "Sign out"},
    };
    saveCredentials();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass saves over the previous session in the same secure store, and must do so
        // before start() for the new rows to appear.
        runSync(TelegramSessionStore(device.secure).save(*c.session));
        // The drive itself stays on this device: the rows come from the session.
        auto drive = std::make_shared<FakeDrive>();
        start({fileRepositoryProvider.overrideWithValue(RepositoryPtr(drive))});
        openSettings();
        EXPECT_FALSE(shown("storage-not-connected"));
        EXPECT_EQ(find("storage-row-who")->property("label").toString(), c.who);
        EXPECT_EQ(row("storage-row-who"), c.whoValue);
        EXPECT_EQ(row("storage-row-chat"), c.chat);
        EXPECT_EQ(shown("storage-row-forward"), !c.forward.isEmpty());
        if (!c.forward.isEmpty()) {
            EXPECT_EQ(row("storage-row-forward"), c.forward);
        }
        EXPECT_EQ(text("storage-disconnect"), c.button);
        EXPECT_EQ(text("syncStatusText"), QStringLiteral("All synced"));
        // Ends this app before the next pass changes the session; `device` lives on, so the next
        // start finds what was saved there.
        run.reset();
    }
}

TEST_F(StorageSection, WithoutAConnectionItOffersBothWaysIn) {
    device.prefs->values.insert(QStringLiteral("onboarding_done"), true);
    start();
    openSettings();
    EXPECT_TRUE(shown("storage-not-connected"));
    EXPECT_FALSE(shown("storage-connected"));
    click(QStringLiteral("storage-use-bot"));
    ASSERT_NE(waitFor(QStringLiteral("bot-token-step")), nullptr);
    EXPECT_TRUE(shown("bot-limit-use-account")) << "offered while no session exists";
    key(Qt::Key_Escape);
    ASSERT_TRUE(gone(QStringLiteral("bot-sheet-body")));
    EXPECT_EQ(snackText(), QString()) << "closed without a session: no snack bar";
    click(QStringLiteral("storage-sign-in"));
    EXPECT_TRUE(waitForLocation(QStringLiteral("/signin")));
}

TEST_F(StorageSection, SyncNowIsDisabledOnlyWhileSyncing) {
    runSync(TelegramSessionStore(device.secure).save(botSession()));
    auto drive = std::make_shared<FakeDrive>();
    start({fileRepositoryProvider.overrideWithValue(RepositoryPtr(drive))});
    openSettings();
    // `syncing` comes twice, each time followed by another status, so the button must also come
    // back from disabled. The list ends on `local`, which leaves it enabled for the click below.
    for (SyncStatus status : {SyncStatus::synced, SyncStatus::syncing, SyncStatus::offline, SyncStatus::locked,
                              SyncStatus::error, SyncStatus::syncing, SyncStatus::local}) {
        drive->state.setValue(kelpbox::SyncState{status, false, std::nullopt});
        // A fixed wait, because waiting for the expected value could pass at once on the state
        // left by the previous status.
        QTest::qWait(50);
        EXPECT_EQ(find("storage-sync-now")->isEnabled(), status != SyncStatus::syncing) << int(status);
    }
    // Drops whatever was called during startup and the loop, so the count of 1 belongs to the
    // click alone.
    drive->calls.clear();
    click(QStringLiteral("storage-sync-now"));
    EXPECT_TRUE(waitUntil([&] { return drive->count("sync") == 1; }));
}

TEST_F(StorageSection, PendingChangesAreWarnedOfAndCancelKeepsTheSession) {
    runSync(TelegramSessionStore(device.secure).save(botSession()));
    auto drive = std::make_shared<FakeDrive>();
    // The second field is `pending`: set to true, it makes the dialog warn of lost changes rather
    // than show the plain sign-out text.
    drive->state.setValue(kelpbox::SyncState{SyncStatus::offline, true, std::nullopt});
    start({fileRepositoryProvider.overrideWithValue(RepositoryPtr(drive))});
    openSettings();
    click(QStringLiteral("storage-disconnect"));
    ASSERT_NE(waitFor(QStringLiteral("confirm-dialog")), nullptr);
    EXPECT_EQ(text("confirm-dialog-title"), QStringLiteral("Disconnect Telegram?"));
    EXPECT_TRUE(showsText(QStringLiteral(
        "Some changes haven't synced yet and will be lost. Your files stay in the Telegram chat.")));
    click(QStringLiteral("confirm-dialog-cancel"));
    ASSERT_TRUE(gone(QStringLiteral("confirm-dialog")));
    // Read from the secure store itself, not from the page, to show that the cancelled dialog left
    // the saved session alone.
    EXPECT_TRUE(runSync(TelegramSessionStore(device.secure).load()));
    EXPECT_EQ(location(), QStringLiteral("/settings"));
}

TEST_F(StorageSection, ContinueLeavesNothingOfTheDriveAndTheNextStartIsTheDemo) {
    LoopbackBotDrive drive;
    const auto overrides = drive.connect(device);
    device.prefs->values.insert(QStringLiteral("onboarding_done"), true);
    const QString key = QStringLiteral("drive_key_%1").arg(LoopbackBotDrive::kChatId);
    // Planted under a name that carries the chat's id, so that signing out has a drive key to
    // remove; the check after the dialog looks for this same name.
    device.secure->setValue(key, QStringLiteral("c2VhbGVk"));
    start(overrides);
    openSettings();
    // A folder made on the drive leaves its state on disk; a cached file joins it.
    runSync(run->container().read(fileActionsProvider)->createFolder(QStringLiteral("Notes"), std::nullopt),
            std::chrono::seconds(30));
    // Built just to learn the path of this chat's index, from the same chat id and support folder;
    // the temporary store is gone after this line.
    const QString state = IndexStore(LoopbackBotDrive::kChatId, [&] { return device.supportPath(); }).path();
    // Without this wait, the later check that the file is gone could pass because it had never
    // been written.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(state); }, 30'000)) << state.toStdString();
    // QFile::open doesn't create missing folders, so the path has to exist first.
    QDir().mkpath(device.cachePath() + "/kelpbox/files/f1");
    QFile cached(device.cachePath() + "/kelpbox/files/f1/photo.jpg");
    ASSERT_TRUE(cached.open(QIODevice::WriteOnly));
    cached.write("jpeg");
    cached.close();
    // The folder has reached the chat: nothing is left to lose.
    ASSERT_TRUE(waitUntil([&] { return !run->container().read(syncStateProvider).pending; }, 30'000));

    click(QStringLiteral("storage-disconnect"));
    ASSERT_NE(waitFor(QStringLiteral("confirm-dialog")), nullptr);
    EXPECT_EQ(text("confirm-dialog-title"), QStringLiteral("Disconnect Telegram?"));
    EXPECT_TRUE(showsText(
        QStringLiteral("Your files stay in Telegram. Sign in again (or connect the same bot) to get them back.")));
    click(QStringLiteral("confirm-dialog-confirm"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/welcome")));
    // Four separate places must be empty: the session, the drive key, the index on disk and the
    // cached file.
    EXPECT_FALSE(runSync(TelegramSessionStore(device.secure).load()));
    EXPECT_FALSE(device.secure->contains(key));
    EXPECT_FALSE(QFile::exists(state));
    EXPECT_FALSE(QFile::exists(cached.fileName()));

    // The same overrides as the first start, so the missing connection below comes from what
    // signing out removed, not from a different setup.
    restart(overrides);
    EXPECT_EQ(location(), QStringLiteral("/home")) << "onboarding stays done";
    EXPECT_FALSE(run->container().read(isTelegramConnectedProvider));
}
