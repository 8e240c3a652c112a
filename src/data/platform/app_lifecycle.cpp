/*
 * Turns Qt's application state changes into resume calls, remembering for each subscription
 * whether the application was last active.
 */
#include "data/platform/app_lifecycle.h"

#include <QGuiApplication>

namespace kelpbox {

Subscription GuiAppLifecycle::listen(std::function<void()> onResume) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return Subscription([] {});
    // Seeded with the current state, so a listener added while active hears nothing until the
    // application has left that state and returned.
    auto wasActive = std::make_shared<bool>(app->applicationState() == Qt::ApplicationActive);
    const QMetaObject::Connection connection = QObject::connect(
        app, &QGuiApplication::applicationStateChanged, app, [wasActive, onResume](Qt::ApplicationState state) {
            const bool active = state == Qt::ApplicationActive;
            if (active && !*wasActive)
                onResume();
            *wasActive = active;
        });
    return Subscription([connection] { QObject::disconnect(connection); });
}

} // namespace kelpbox
