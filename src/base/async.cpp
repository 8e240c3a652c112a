#include "base/async.h"

#include <QDebug>

namespace kelpbox {

namespace detail {

void postResume(std::coroutine_handle<> handle, std::shared_ptr<bool> alive) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        // No event loop (a plain unit test of a value type): resume in place.
        if (*alive)
            handle.resume();
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [handle, alive = std::move(alive)] {
            if (*alive)
                handle.resume();
        },
        Qt::QueuedConnection);
}

} // namespace detail

namespace {
QCoro::Task<> runDetached(QCoro::Task<> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        qWarning().noquote() << what << "failed:" << errorText(e);
    } catch (...) {
        qWarning().noquote() << what << "failed";
    }
}
} // namespace

void detach(QCoro::Task<> task, const char* what) { runDetached(std::move(task), what); }

} // namespace kelpbox
