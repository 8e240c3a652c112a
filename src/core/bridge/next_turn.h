#pragma once

// Runs a routine once on the next turn of the event loop, however often it is
// asked for before then. Watchers use it because a provider announces a
// change while it still builds: they read the change once the build is over,
// and a burst of changes once.

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace kelpbox {

class OnNextTurn {
public:
    // `context` owns this; nothing runs after it is gone.
    OnNextTurn(QObject* context, std::function<void()> fn) : context_(context), fn_(std::move(fn)) {}

    void request() {
        if (pending_)
            return;
        pending_ = true;
        QMetaObject::invokeMethod(
            context_,
            [this] {
                pending_ = false;
                fn_();
            },
            Qt::QueuedConnection);
    }

private:
    QObject* context_;
    std::function<void()> fn_;
    bool pending_ = false;
};

} // namespace kelpbox
