/*
 * Starts the QML side of the application and serves it the state held in a ProviderContainer.
 * openApplication builds the container and passes it to mountApplicationRoot, which has to name it
 * through App::setContainer before loading the root: App::create ends the process if QML asks for
 * the singleton while no container is set. An App made by create is recorded under its engine, so
 * that C++ types living in QML can find it through App::instance. Asynchronous operations go
 * through settled, which turns their outcome into a map instead of letting an exception out.
 */
#include "core/bridge/app_bridge.h"

#include "core/bridge/file_actions_qml.h"
#include "core/bridge/qml_task.h"
#include "core/bridge/state_qml.h"
#include "core/services/qml_file_picker.h"

#include "app/router_provider.h"
#include "core/widgets/bounded_image.h"
#include "core/widgets/painted_items.h"
#include "models/file_type.h"
#include "models/telegram_exceptions.h"
#include "state/offline/download_policy.h"
#include "state/session/onboarding_provider.h"
#include "state/platform/platform_providers.h"
#include "state/session/telegram_providers.h"

#include <QCoroQml>
#include <algorithm>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>

Q_LOGGING_CATEGORY(lcBridge, "kelpbox.qml")

namespace kelpbox {

// An invalid variant, which settled passes for a task without a result, leaves the "value" key out
// of the map.
QVariant detail::settledOk(QVariant value) {
    QVariantMap m{{QStringLiteral("ok"), true}};
    if (value.isValid())
        m.insert(QStringLiteral("value"), value);
    return m;
}

// The exception is rethrown only to sort it by type, so `error` must not be null. The log gets the
// text from errorText even where the user is shown another sentence.
QVariant detail::settledFailure(const std::exception_ptr& error) {
    QString text = errorText(error);
    qCInfo(lcBridge) << "operation failed:" << text;
    try {
        std::rethrow_exception(error);
    } catch (const Exception&) {
        // The system's own failure: its text is written for the user.
    } catch (...) {
        text = failureText(error); // a library's text, or its type's name: the table's sentence instead
    }
    return QVariantMap{{QStringLiteral("ok"), false}, {QStringLiteral("error"), text}};
}

QCoro::Task<QVariant> settled(QCoro::Task<> task) {
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? detail::settledFailure(failure) : detail::settledOk({});
}

namespace {
ProviderContainer* gNextContainer = nullptr;
// Entries do not own their App: the QPointer turns null when the App is deleted, so a later lookup
// gives null rather than a dangling pointer.
QHash<QQmlEngine*, QPointer<App>>& instances() {
    static QHash<QQmlEngine*, QPointer<App>> map;
    return map;
}

// A free coroutine that keeps just the container pointer in its frame: it never touches App while
// waiting, but the container must outlive the wait.
QCoro::Task<> completeOnboardingIn(ProviderContainer* c) {
    co_await c->notifier(onboardingDoneProvider).complete();
}

QCoro::Task<> disconnectIn(ProviderContainer* c) {
    co_await c->notifier(telegramSessionProvider).disconnect();
}
} // namespace

App::App(ProviderContainer& container, QObject* parent)
    : QObject(parent), container_(container), router_(container.read(routerProvider)),
      theme_(new Theme(container, this)), keepAlive_(container), fileActions_(new FileActionsQml(container, this)),
      selection_(new SelectionQml(container, this)), search_(new SearchQml(container, this)),
      browser_(new BrowserQml(container, this)), authDialog_(container.read(authDialogProvider)) {
    // authDialog_ shares ownership of this object, so the QML engine must not delete it as
    // garbage.
    QJSEngine::setObjectOwnership(authDialog_.get(), QJSEngine::CppOwnership);
    auto pip = container.read(pictureInPictureProvider);
    pipActive_ = pip->active().value();
    pipSubscription_ = pip->active().listen([this](const bool& active) {
        pipActive_ = active;
        Q_EMIT pictureInPictureActiveChanged();
    });
}

App::~App() = default;

void App::setContainer(ProviderContainer* container) {
    gNextContainer = container;
}

App* App::create(QQmlEngine* engine, QJSEngine*) {
    if (!gNextContainer)
        qFatal("App singleton requested before a provider container was set");
    auto* app = new App(*gNextContainer);
    // The engine owns the singleton it asked for and deletes it; instances() only watches it.
    QJSEngine::setObjectOwnership(app, QJSEngine::JavaScriptOwnership);
    instances().insert(engine, app);
    return app;
}

App* App::instance(QQmlEngine* engine) {
    return instances().value(engine);
}

QCoro::QmlTask App::completeOnboarding() {
    return settled(completeOnboardingIn(&container_));
}

QCoro::QmlTask App::disconnectTelegram() {
    return settled(disconnectIn(&container_));
}

QString App::homeFolder() const { return QDir::homePath(); }

QString App::formatBytes(qint64 bytes) const {
    return kelpbox::formatBytes(bytes);
}

QString App::downloadHoldKey(const QString& fileId, const QString& name, qint64 size) const {
    return kelpbox::downloadHoldKey(fileId, name, size);
}

void App::approveDownload(const QString& fileId) {
    container_.notifier(approvedDownloadsProvider).approve(fileId);
}

QUrl App::boundedImageUrl(const QString& path) const {
    // The encoding covers slashes, spaces, "?" and "#", so the whole path stays one id: "/a b.png"
    // becomes "%2Fa%20b.png". Left raw, a "#" would cut the path short.
    return QUrl(QStringLiteral("image://drive/") + QString::fromLatin1(QUrl::toPercentEncoding(path)));
}

QColor App::fileTypeColor(int type, const QColor& onSurface) const {
    // A number outside the enum would make an invalid FileType, so -1, the model's value for
    // folders, is taken as 0 and anything too large as `other`.
    return FileType(FileType::Value(std::clamp(type, 0, int(FileType::other)))).color(onSurface);
}

namespace {
// A width that is not a number counts as narrow, as the shell's layout does.
bool narrowWindow(qreal windowWidth) { return !(windowWidth >= 600); }
} // namespace

qreal App::miniPlayerMargin(qreal windowWidth) const { return narrowWindow(windowWidth) ? 96 : 16; }

// The player's margin already clears the bar, so the larger reach counts, not the sum. At 500 wide
// that gives 16 + 94 = 110, or 16 + 96 + 64 = 176 with the player; at 800 wide, 16 or 96.
qreal App::bottomClearance(qreal windowWidth, bool miniPlayer) const {
    // The narrow layout's bar: 60 high and 8 above the window's edge, its New
    // button 52 across with its middle on the bar's top edge.
    constexpr qreal barReach = 8 + 60 + 52 / 2.0;
    constexpr qreal miniPlayerHeight = 64;
    qreal reach = narrowWindow(windowWidth) ? barReach : 0;
    if (miniPlayer)
        reach = std::max(reach, miniPlayerMargin(windowWidth) + miniPlayerHeight);
    return 16 + reach;
}

namespace {
const QUrl& rootUrl() {
    static const QUrl url(QStringLiteral("qrc:/Kelpbox/core/AppRoot.qml"));
    return url;
}

void prepareEngine(QQmlApplicationEngine& engine) {
    // The static's initialiser registers the types once per process, while the import path below
    // is added for each engine.
    static const bool registered = [] {
        QCoro::Qml::registerTypes();
        return true;
    }();
    Q_UNUSED(registered);
    // The module lives at qrc:/Kelpbox; this Qt does not look there by itself.
    engine.addImportPath(QStringLiteral("qrc:/"));
}
} // namespace

void preloadApplicationRoot(QQmlApplicationEngine& engine) {
    prepareEngine(engine);
    // Kept with the engine, which keeps the loaded types with it.
    auto* types = new QQmlComponent(&engine, &engine);
    types->loadUrl(rootUrl(), QQmlComponent::Asynchronous);
}

bool mountApplicationRoot(QQmlApplicationEngine& engine, ProviderContainer& container) {
    prepareEngine(engine);
    if (QGuiApplication::windowIcon().isNull())
        QGuiApplication::setWindowIcon(KelpboxLogoItem::applicationIcon());
    // The container and the image provider are set before the load, since the root's bindings may
    // use both while it is being created.
    App::setContainer(&container);
    // Pictures of the drive, decoded at a bounded size.
    engine.addImageProvider(QStringLiteral("drive"), new DriveImageProvider);
    engine.load(rootUrl());
    return !engine.rootObjects().isEmpty();
}

void setUpApplication() {
    QGuiApplication::setApplicationName(QStringLiteral("Kelpbox"));
    QGuiApplication::setOrganizationName(QStringLiteral("Kelpbox"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

// The container is stored in the caller's pointer before mounting, because App keeps a reference
// to it: the caller must keep it alive as long as the engine's App. The file picker is given the
// engine's address, so the engine has to exist first.
bool openApplication(QQmlApplicationEngine& engine, std::unique_ptr<ProviderContainer>& container,
                     std::vector<Override> overrides) {
    overrides.push_back(filePickerProvider.overrideWithValue(
        std::shared_ptr<FilePicker>(std::make_shared<QmlFilePicker>(&engine))));
    container = std::make_unique<ProviderContainer>(std::move(overrides));
    return mountApplicationRoot(engine, *container);
}

} // namespace kelpbox
