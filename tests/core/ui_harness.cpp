#include "core/ui_harness.h"

#include "app/router_provider.h"
#include "state/session/telegram_connect_provider.h"
#include "support/run_sync.h"

#include <QTest>

namespace kelpbox::testing {

namespace {
QmlProblems* gProblems = nullptr;
} // namespace

QmlProblems::QmlProblems() {
    gProblems = this;
    previous_ = qInstallMessageHandler(collect);
}

QmlProblems::~QmlProblems() {
    qInstallMessageHandler(previous_);
    gProblems = nullptr;
}

void QmlProblems::collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    const bool fromQml = category == QLatin1String("qml") || category == QLatin1String("js")
                         || category.startsWith(QLatin1String("qt.qml")) || message.contains(QLatin1String("qrc:/"))
                         || message.contains(QLatin1String(".qml"));
    if (gProblems && type != QtDebugMsg && type != QtInfoMsg && (fromQml || type >= QtCriticalMsg))
        gProblems->problems_.append(category + ": " + message);
    if (gProblems && gProblems->previous_)
        gProblems->previous_(type, context, message);
}

StartupServices Device::services() {
    const QString support = dir.path() + "/support";
    return {std::make_shared<TelegramSessionStore>(secure), std::make_shared<TelegramCredentialsStore>(secure),
            std::make_shared<LocalAccountAuth>([support] { return support; }), MemoryPreferenceStore::opener(prefs)};
}

std::vector<Override> Device::seams() {
    const QString support = dir.path() + "/support";
    const QString cache = dir.path() + "/cache";
    return {secureStoreProvider.overrideWithValue(secure),
            preferencesProvider.overrideWithValue(MemoryPreferenceStore::opener(prefs)),
            appDirectoriesProvider.overrideWithValue(
                AppDirectories{[support] { return support; }, [cache] { return cache; }})};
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

std::vector<Override> LoopbackBotDrive::connect(Device& device) {
    runSync(TelegramSessionStore(device.secure).save(session()));
    return {botApiEndpointProvider.overrideWithValue(server_.endpoint())};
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
    if (mountApplicationRoot(*engine_, *container_))
        window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().constFirst());
    if (window_)
        (void)QTest::qWaitForWindowExposed(window_);
}

AppRun::~AppRun() {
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
    return items.isEmpty() ? nullptr : items.first();
}

bool AppRun::click(QQuickItem* item) {
    if (!item || !item->isVisible())
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

bool AppRun::click(const QString& objectName) {
    // Page transitions hold input back while they run.
    QTest::qWait(320);
    return click(find(objectName));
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

void AppRun::resize(int width, int height) {
    window_->resize(width, height);
    QTest::qWait(50);
}

} // namespace kelpbox::testing
