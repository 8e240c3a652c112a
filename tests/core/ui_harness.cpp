/*
 * Runs the QML application root inside a test process, on fake stores and loopback Telegram
 * servers, and finds and clicks its items. A test makes a Device, lets a loopback drive or account
 * `connect` to it, and hands the resulting overrides to AppRun. The order matters: `connect` saves
 * the session in the device's key store, and AppRun's constructor loads its start values through
 * that same store. The free functions at the end walk the visual item tree of a mounted run.
 */
#include "core/ui_harness.h"

#include "app/router_provider.h"
#include "core/bridge/renderer_choice.h"
#include "data/account/telegram_account_auth.h"
#include "state/drive/file_providers.h"
#include "state/media/media_opener.h"
#include "state/media/music_player.h"
#include "state/platform/platform_providers.h"
#include "state/session/telegram_connect_provider.h"
#include "support/fake_dc/loopback_account.h"
#include "support/run_sync.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <QTest>
#include <gtest/gtest.h>

namespace kelpbox::testing {

namespace {
// The UI suites draw with the scene graph the app would choose on this
// machine (KELPBOX_RENDERER picks one), chosen before any window exists.
class RendererChoice : public ::testing::Environment {
    void SetUp() override { applyRendererChoice(); }
};
// Registered during static initialisation; GoogleTest then owns the object and calls SetUp before
// the first test. The pointer exists just to make the call happen.
[[maybe_unused]] ::testing::Environment* const gRendererChoice =
    ::testing::AddGlobalTestEnvironment(new RendererChoice);
} // namespace

// The old values are saved by the initialisers, before the body changes either variable.
// XDG_CONFIG_HOME is set too, because a value from the machine would take precedence over
// HOME/.config.
ScopedHome::ScopedHome() : home_(qgetenv("HOME")), config_(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("HOME", dir_.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral(".config")).toLocal8Bit());
}

ScopedHome::~ScopedHome() {
    qputenv("HOME", home_);
    // qgetenv gives an empty array for an unset variable as well as an empty one, and the XDG
    // rules treat both alike, so both end up unset.
    if (config_.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", config_);
}

void ScopedHome::write(const QString& name, const QByteArray& bytes) const {
    const QString path = dir_.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A short write counts as a failure. ADD_FAILURE marks the test failed but lets it go on.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        ADD_FAILURE() << "could not write " << path.toStdString();
}

// These services and the overrides from `seams` share one key store and one preference store, so a
// second AppRun on the same Device starts with what the first one saved.
StartupServices Device::services() {
    const QString support = supportPath();
    return {std::make_shared<TelegramSessionStore>(secure), std::make_shared<TelegramCredentialsStore>(secure),
            std::make_shared<LocalAccountAuth>([support] { return support; }), MemoryPreferenceStore::opener(prefs)};
}

// The lambdas capture copies of the paths, not the Device. For PAM the system's service name is
// kept and just the folder is replaced.
std::vector<Override> Device::seams() {
    const QString support = supportPath();
    const QString cache = cachePath();
    return {secureStoreProvider.overrideWithValue(secure),
            preferencesProvider.overrideWithValue(MemoryPreferenceStore::opener(prefs)),
            appDirectoriesProvider.overrideWithValue(
                AppDirectories{[support] { return support; }, [cache] { return cache; }}),
            pamSettingsProvider.overrideWithValue(PamAuthenticator::Settings{systemPamSettings().service, pamPath()})};
}

LoopbackBotDrive::LoopbackBotDrive() {
    if (!server_.listen())
        qFatal("the loopback Bot API server could not listen");
    server_.addChannel(kChatId, QStringLiteral("Kelpbox Drive"));
}

TelegramSession LoopbackBotDrive::session() const {
    TelegramSession session;
    session.kind = TelegramSessionKind::bot;
    session.botToken = server_.token();
    session.botUsername = server_.botUsername();
    session.chatId = kChatId;
    session.chatTitle = QStringLiteral("Kelpbox Drive");
    return session;
}

// Both halves are needed: the session goes into the key store at once, while the endpoint takes
// effect only when the returned override reaches the AppRun.
std::vector<Override> LoopbackBotDrive::connect(Device& device) {
    runSync(TelegramSessionStore(device.secure).save(session()));
    return {botApiEndpointProvider.overrideWithValue(server_.endpoint())};
}

QCoro::Task<> QuickSleeper::sleepFor(std::chrono::milliseconds duration) {
    // Whole milliseconds: 3000 becomes 300, and anything under 10 becomes 0.
    co_await QCoro::sleepFor(duration / 10);
}

QCoro::Task<bool> QuickSleeper::sleepOrStop(std::chrono::milliseconds duration, StopToken stop) {
    return SystemClock::instance().sleepOrStop(duration / 10, std::move(stop));
}

// FakeChannels is built on cluster_, which is declared before channels_ and therefore outlives it.
// The list must not be empty, since its first entry is the home data centre.
LoopbackAccount::LoopbackAccount(QList<int> dcIds) : cluster_(dcIds) {
    channels_ = std::make_unique<korallo::testing::FakeChannels>(cluster_, dcIds.first());
    cluster_.phone = kPhone;
    cluster_.code = kCode;
}

LoopbackAccount::~LoopbackAccount() = default;

std::vector<Override> LoopbackAccount::overrides(Device& device) {
    AccountMtprotoEnvironment environment;
    environment.clients = loopbackClients(cluster_, device.secure);
    // The environment keeps a plain pointer to sleeper_, so this account has to outlive the run
    // that uses the overrides.
    environment.sleeper = &sleeper_;
    return {accountMtprotoProvider.overrideWithValue(environment)};
}

// Goes through the app's own sign-in code before the app starts: send the code, submit it, finish,
// dispose. The credentials are saved beside the session, so the device holds both when AppRun
// loads its start values.
std::vector<Override> LoopbackAccount::connect(Device& device) {
    const TelegramAppCredentials credentials = testCredentials();
    const QString support = device.supportPath();
    auto auth = TelegramAccountAuth::create(credentials.apiId, credentials.apiHash,
                                            {loopbackClients(cluster_, device.secure), [support] { return support; },
                                             &sleeper_});
    runSync(auth->sendCode(kPhone), std::chrono::seconds(60));
    // A test that sets a password has to use `overrides` and sign in through the app instead.
    if (runSync(auth->submitCode(kCode), std::chrono::seconds(60)) == AccountSignInStep::passwordNeeded)
        qFatal("LoopbackAccount::connect signs in accounts without a two-step password");
    const TelegramSession session = runSync(auth->finish(), std::chrono::seconds(60));
    runSync(auth->dispose(), std::chrono::seconds(60));
    runSync(TelegramCredentialsStore(device.secure).save(credentials.toJson()));
    runSync(TelegramSessionStore(device.secure).save(session));
    return overrides(device);
}

bool LoopbackAccount::scanQr() {
    const auto token = channels_->lastLoginToken();
    if (!token)
        return false;
    // The key of a session on the user's phone, signed in long ago.
    const QByteArray phone(256, 'p');
    // The phone's key has to be authorised before it can approve the token. It is 256 bytes long,
    // the length of an MTProto authorisation key.
    cluster_.authorise(phone);
    return channels_->scanLoginToken(*token, phone);
}

AppRun::AppRun(Device& device, std::vector<Override> extra) {
    const StartValues values = runSync(loadStartValues(device.services()));
    auto overrides = startValueOverrides(values);
    for (auto& o : device.seams())
        overrides.push_back(std::move(o));
    for (auto& o : extra)
        overrides.push_back(std::move(o));
    container_ = std::make_unique<ProviderContainer>(std::move(overrides));
    engine_ = std::make_unique<QQmlApplicationEngine>();
    // window_ stays null when mounting fails or the root object is not a window; `mounted` reports
    // that, and the wait for exposure is skipped.
    if (mountApplicationRoot(*engine_, *container_))
        window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().constFirst());
    if (window_)
        (void)QTest::qWaitForWindowExposed(window_);
}

AppRun::~AppRun() {
    // The QML objects go first, while the container they were mounted with still exists.
    engine_.reset();
    container_.reset();
}

AppRouter& AppRun::router() {
    return *container_->read(routerProvider);
}

namespace {
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name)
        out.append(item);
    for (QQuickItem* child : item->childItems())
        collect(child, name, out);
}
} // namespace

QList<QQuickItem*> AppRun::findAll(const QString& objectName) const {
    QList<QQuickItem*> out;
    if (!window_)
        return out;
    QQuickItem* root = window_->contentItem();
    // Climbs to the topmost parent, so that items standing beside the content item are searched
    // too.
    while (root->parentItem())
        root = root->parentItem();
    collect(root, objectName, out);
    return out;
}

QQuickItem* AppRun::find(const QString& objectName) const {
    // The visible one, when several pages carry the name.
    const auto items = findAll(objectName);
    for (QQuickItem* item : items)
        if (item->isVisible() && item->width() > 0)
            return item;
    // With no visible match the first hidden one is returned, so a result that is not null may
    // still be off screen.
    return items.isEmpty() ? nullptr : items.first();
}

bool AppRun::click(QQuickItem* item) {
    if (!item || !item->isVisible())
        return false;
    // An untransformed item of 80 × 20 at scene position (100, 40) is clicked at (140, 50).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

bool AppRun::click(const QString& objectName) {
    // Page transitions hold input back while they run, and on a loaded
    // machine one can still be running after its nominal length.
    QTest::qWait(320);
    // Waits up to five seconds for the stack views to settle. The item is looked up only
    // afterwards, so the search sees the page that the transition ended on.
    waitUntil([&] {
        const auto items = window_->contentItem()->findChildren<QQuickItem*>();
        return std::none_of(items.begin(), items.end(), [](const QQuickItem* item) {
            return item->inherits("QQuickStackView") && item->property("busy").toBool();
        });
    }, std::chrono::seconds(5));
    return click(find(objectName));
}

namespace {
// A coroutine may go on after its caller's arguments are gone, so the file is taken by value.
QCoro::Task<MediaControllerPtr> openQuietly(FileItem file, bool) {
    auto player = std::make_shared<FakeMediaController>(QUrl(QStringLiteral("http://127.0.0.1:1/") + file.id));
    player->current.duration = std::chrono::minutes(3);
    co_return player;
}
} // namespace

Override quietPlayer() { return mediaControllerOpener.overrideWithValue(MediaOpener(openQuietly)); }

bool playSong(AppRun& run, const QString& name) {
    const auto files = run.container().read(allFilesProvider);
    // Also false while the file list has no value yet, so wait for the list before calling this.
    if (!files.valueOrNull())
        return false;
    for (const FileItem& f : *files.valueOrNull()) {
        if (f.name == name) {
            run.container().notifier(musicPlayerProvider).playQueue({f}, false, 0);
            return true;
        }
    }
    return false;
}

QQuickItem* childNamed(QQuickItem* item, const QString& name) {
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = childNamed(child, name))
            return found;
    return nullptr;
}

QQuickItem* firstScroller(QQuickItem* item) {
    if (!item)
        return nullptr;
    // The test covers derived types, so a ListView or GridView matches as well as a plain
    // Flickable.
    if (item->inherits("QQuickFlickable"))
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = firstScroller(child))
            return found;
    return nullptr;
}

QString focusedName(QQuickWindow* window) {
    QQuickItem* item = window->activeFocusItem();
    return item ? item->objectName() : QString();
}

bool focusRingShown(QQuickItem* item) {
    if (!item)
        return false;
    // Looks at direct children only, so the ring of a control nested deeper is not credited to
    // this item.
    for (QQuickItem* child : item->childItems())
        if (child->objectName() == QLatin1String("focus-ring"))
            return child->isVisible();
    return false;
}

void AppRun::resize(int width, int height) {
    window_->resize(width, height);
    QTest::qWait(50);
}

} // namespace kelpbox::testing
