#pragma once

// A change notice can arrive while a derived value is still rebuilding;
// reading it then would re-enter its build. A QML-facing watcher therefore
// reads on a later turn, once per burst of notices.

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace kelpbox {

class DeferredRefresh {
public:
    DeferredRefresh(QObject* owner, std::function<void()> refresh) : owner_(owner), refresh_(std::move(refresh)) {}

    void schedule() {
        if (scheduled_)
            return;
        scheduled_ = true;
        QMetaObject::invokeMethod(owner_, [this] {
            scheduled_ = false;
            refresh_();
        }, Qt::QueuedConnection);
    }

private:
    QObject* owner_;
    std::function<void()> refresh_;
    bool scheduled_ = false;
};

} // namespace kelpbox
