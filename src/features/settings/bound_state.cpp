/*
 * Mounts a settings element: it finds the application's container, lets the subclass subscribe,
 * then reads and announces the values, with errors logged rather than passed on.
 */
#include "features/settings/bound_state.h"

#include "base/errors.h"
#include "core/bridge/app_bridge.h"

#include <QLoggingCategory>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcBoundState, "kelpbox.settings")

namespace kelpbox {

void BoundState::componentComplete() {
    App* app = App::instance(qmlEngine(this));
    if (!app)
        return;
    // Set before bind(), because watch() uses the pointer without a check.
    container_ = &app->container();
    try {
        bind();
    } catch (...) {
        qCWarning(lcBoundState).noquote() << "could not watch:" << errorText(std::current_exception());
    }
    // Runs even if bind() threw, so the page still shows current values.
    refreshNow();
}

void BoundState::refreshNow() {
    if (!container_ || container_->isDisposed())
        return;
    try {
        refresh();
    } catch (...) {
        qCWarning(lcBoundState).noquote() << "could not read:" << errorText(std::current_exception());
    }
    // Also sent after a failed read, as refresh() may have stored some of its values before
    // throwing.
    Q_EMIT changed();
}

} // namespace kelpbox
