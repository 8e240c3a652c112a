#include "app/startup.h"
#include "core/bridge/app_bridge.h"
#include "core/bridge/renderer_choice.h"
#include "providers/provider_container.h"
#include "state/platform/platform_providers.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>

Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

namespace {

Q_LOGGING_CATEGORY(lcStartup, "kelpbox.startup")

// For scripts/startup-time: once a frame that shows the first page has reached
// the screen, prints "first-frame <wall-clock ns>" and quits.
void reportFirstFrame(QQmlApplicationEngine& engine) {
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return;
    // Read on the GUI thread before each frame is synchronised, used on the
    // render thread once that frame is swapped.
    auto pageShown = std::make_shared<std::atomic_bool>(false);
    auto reported = std::make_shared<std::atomic_bool>(false);
    QObject::connect(window, &QQuickWindow::afterAnimating, window, [window, pageShown] {
        if (pageShown->load())
            return;
        auto* stack = window->findChild<QQuickItem*>(QStringLiteral("rootStack"));
        auto* page = stack ? stack->property("currentItem").value<QQuickItem*>() : nullptr;
        auto* screen = page ? page->property("item").value<QQuickItem*>() : nullptr;
        pageShown->store(screen && screen->isVisible());
    });
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [pageShown, reported] {
        if (!pageShown->load() || reported->exchange(true))
            return;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::printf("first-frame %lld\n", static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
        std::fflush(stdout);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }, Qt::DirectConnection);
}

// Start-up, each step after the one before, then the root. A failure here
// (no application-support folder) ends the process with a message.
QCoro::Task<> startUp(QQmlApplicationEngine* engine, std::unique_ptr<kelpbox::ProviderContainer>* container) {
    try {
        const kelpbox::StartValues values = co_await kelpbox::loadStartValues(kelpbox::productionStartupServices());
        if (!kelpbox::openApplication(*engine, *container, kelpbox::startValueOverrides(values))) {
            qCCritical(lcStartup) << "the application root failed to load";
            QCoreApplication::exit(1);
        } else if (qEnvironmentVariableIsSet("KELPBOX_REPORT_FIRST_FRAME")) {
            reportFirstFrame(*engine);
        }
    } catch (...) {
        qCCritical(lcStartup).noquote() << "start-up failed:" << kelpbox::errorText(std::current_exception());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    kelpbox::setUpApplication();
    kelpbox::applyRendererChoice();

    std::unique_ptr<kelpbox::ProviderContainer> container;
    int code = 0;
    {
        QQmlApplicationEngine engine;
        // Started from the running event loop, so that an early failure can end it.
        QTimer::singleShot(0, &app, [&] {
            kelpbox::preloadApplicationRoot(engine);
            kelpbox::detach(startUp(&engine, &container), "start-up");
            // While the start values come from the key store and the root's
            // types load on the engine's thread: the scene graph's render loop,
            // which the first window would otherwise start (and with it the
            // graphics driver) only once the values are in.
            QQuickWindow renderLoop;
        });
        code = app.exec();
    }
    container.reset();
    return code;
}
