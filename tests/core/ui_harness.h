#pragma once

// The real application root on fakes: an in-memory key store and preference
// store, and a throwaway folder for the device's files.

#include "app/startup.h"
#include "bot_api/bot_api_server.h"
#include "core/bridge/app_bridge.h"
#include "data/platform/fake_secure_store.h"
#include "state/session/onboarding_provider.h"
#include "providers/provider_container.h"
#include "state/session/telegram_providers.h"
#include "support/fake_dc/fake_channels.h"
#include "support/fake_dc/fake_cluster.h"
#include "support/qml_warnings.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>

namespace kelpbox::testing {

struct Device {
    QTemporaryDir dir;
    std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();

    StartupServices services();
    std::vector<Override> seams();
    QString supportPath() const { return dir.path() + "/support"; }
    QString cachePath() const { return dir.path() + "/cache"; }
    // Where the app lock reads its PAM service: a folder of the device's own,
    // empty (so the lock cannot be turned on) unless a test writes a stack.
    QString pamPath() const { return dir.path() + "/pam.d"; }
};

// A drive connected over the loopback Bot API server, as after a pairing: the
// server runs in this process with one channel as the storage chat, and
// `connect` puts the bot session into a device's key store and gives the
// overrides that point the app at the server. Tests steer the chat through
// `server` (posts, files, faults, outages).
class LoopbackBotDrive {
public:
    static constexpr std::int64_t kChatId = -1001987654321;
    LoopbackBotDrive();
    BotApiServer& server() { return server_; }
    TelegramSession session() const;
    std::vector<Override> connect(Device& device);

private:
    BotApiServer server_;
};

// Waits a tenth of what it is asked: the account flows' polls and pauses at
// the pace of a test.
class QuickSleeper final : public Sleeper {
public:
    [[nodiscard]] QCoro::Task<> sleepFor(std::chrono::milliseconds duration) override;
    [[nodiscard]] QCoro::Task<bool> sleepOrStop(std::chrono::milliseconds duration, StopToken stop) override;
};

// The user's own Telegram account on loopback data centres that speak real
// MTProto with the test key: sign-in by code (and a two-step password when
// one is set) or by QR code, and the account's storage channel. `overrides`
// points a device's app at them; `connect` also signs the device in, as a
// finished sign-in leaves it. Tests steer the account through `cluster` and
// `channels` (password, login tokens, channels, call counts).
class LoopbackAccount {
public:
    // A German number: "030 123456" with Germany chosen.
    static inline const QString kPhone = QStringLiteral("+4930123456");
    static inline const QString kCode = QStringLiteral("24680");
    // `dcIds`: the account's home first. Sign-in starts on DC 2, so a home
    // elsewhere makes the phone's data centre migrate.
    explicit LoopbackAccount(QList<int> dcIds = {2});
    ~LoopbackAccount();

    korallo::testing::FakeCluster& cluster() { return cluster_; }
    korallo::testing::FakeChannels& channels() { return *channels_; }
    std::vector<Override> overrides(Device& device);
    // The app credentials and the session saved in the device's key store,
    // the session file in its folder; then `overrides`.
    std::vector<Override> connect(Device& device);
    // A phone where the account is signed in scans the QR code issued last;
    // false when none was issued.
    bool scanQr();

private:
    korallo::testing::FakeCluster cluster_;
    std::unique_ptr<korallo::testing::FakeChannels> channels_;
    QuickSleeper sleeper_;
};

// One run of the application: start-up on the device, then the root.
class AppRun {
public:
    // `extra` overrides come after the device's seams.
    explicit AppRun(Device& device, std::vector<Override> extra = {});
    ~AppRun();

    bool mounted() const { return window_ != nullptr; }
    QQuickWindow* window() const { return window_; }
    ProviderContainer& container() { return *container_; }
    QQmlApplicationEngine& engine() { return *engine_; }
    AppRouter& router();

    QQuickItem* find(const QString& objectName) const;
    QList<QQuickItem*> findAll(const QString& objectName) const;
    // Clicks the middle of the named item; false when it is not on screen.
    bool click(const QString& objectName);
    bool click(QQuickItem* item);
    void resize(int width, int height = 760);

private:
    std::unique_ptr<ProviderContainer> container_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;
};

// A home folder of the test's own while it lives: the file dialogs start
// there, and the desktop's folders are looked up inside it.
class ScopedHome {
public:
    ScopedHome();
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }
    // Writes `bytes` to `name` under the home folder, making its folders.
    void write(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir dir_;
    QByteArray home_;
    QByteArray config_;
};

// The music player on players that play whatever they are given, silently:
// a song plays, and the mini player shows, with no audio or media at all.
Override quietPlayer();
// Plays the drive's file of that name (on a run with `quietPlayer`); false
// when the drive has no such file.
bool playSong(AppRun& run, const QString& name);

// The item named, `item` itself or the first below it, depth first.
QQuickItem* childNamed(QQuickItem* item, const QString& name);
// The first scrolling view in `item`, depth first.
QQuickItem* firstScroller(QQuickItem* item);
// The object name of the item that has the keyboard focus.
QString focusedName(QQuickWindow* window);
// Whether the item's own focus ring shows; false for no item.
bool focusRingShown(QQuickItem* item);

} // namespace kelpbox::testing
