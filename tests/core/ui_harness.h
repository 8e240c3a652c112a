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

// Collects, while it lives, every warning and error that QML prints, and
// every critical message; a UI test fails when any came.
class QmlProblems {
public:
    QmlProblems();
    ~QmlProblems();
    QmlProblems(const QmlProblems&) = delete;
    QmlProblems& operator=(const QmlProblems&) = delete;
    const QStringList& list() const { return problems_; }
    // Drops the problems containing `text`: those a test brings about on purpose.
    void forget(const QString& text) { problems_.removeIf([&](const QString& p) { return p.contains(text); }); }

private:
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QStringList problems_;
    QtMessageHandler previous_ = nullptr;
};

// The item named, `item` itself or the first below it, depth first.
QQuickItem* childNamed(QQuickItem* item, const QString& name);
// The first scrolling view in `item`, depth first.
QQuickItem* firstScroller(QQuickItem* item);
// The object name of the item that has the keyboard focus.
QString focusedName(QQuickWindow* window);

} // namespace kelpbox::testing
