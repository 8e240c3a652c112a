/*
 * Turns Qt's application state changes and window minimising into paused and resumed events. Both
 * sources feed one flag, and a report goes out only when that flag changes.
 */
#include "state/settings/app_lifecycle.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace kelpbox {

QtAppLifecycle::QtAppLifecycle() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a GUI application neither source is hooked up, so no event comes from Qt.
    if (!app)
        return;
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
            move(true);
        else if (state == Qt::ApplicationActive)
            move(false);
    });
    app->installEventFilter(this);
}

QtAppLifecycle::~QtAppLifecycle() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool QtAppLifecycle::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        if (auto* window = qobject_cast<QWindow*>(watched))
            move(window->windowStates().testFlag(Qt::WindowMinimized));
    }
    // False lets the event go on to its receiver.
    return false;
}

void QtAppLifecycle::move(bool paused) {
    // Hidden after minimised asks for a pause twice; the second is dropped, so listeners hear of
    // one pause.
    if (paused == paused_)
        return;
    paused_ = paused;
    report(paused ? LifecycleEvent::paused : LifecycleEvent::resumed);
}

const Provider<std::shared_ptr<AppLifecycle>> appLifecycleProvider(
    "appLifecycleProvider", [](Ref) -> std::shared_ptr<AppLifecycle> { return std::make_shared<QtAppLifecycle>(); });

} // namespace kelpbox
