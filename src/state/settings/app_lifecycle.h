#pragma once

// Whether the application is in front. The app lock measures the time spent
// in the background between a pause and the next resume.

#include "base/observable.h"

#include "providers/provider_container.h"

#include <QObject>

#include <functional>
#include <memory>

namespace kelpbox {

enum class LifecycleEvent { paused, resumed };

// Tests report events by hand; the platform's own subclass reports the real ones.
class AppLifecycle {
public:
    virtual ~AppLifecycle() = default;
    [[nodiscard]] Subscription listen(std::function<void(const LifecycleEvent&)> listener) {
        return events_.listen(std::move(listener));
    }
    void report(LifecycleEvent event) { events_.notify(event); }

private:
    EventSource<LifecycleEvent> events_;
};

// A hidden or suspended application, or a minimised window, is paused; it
// resumes when it is active again. Losing the focus alone is not a pause.
class QtAppLifecycle final : public QObject, public AppLifecycle {
public:
    QtAppLifecycle();
    ~QtAppLifecycle() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void move(bool paused);
    bool paused_ = false;
};

extern const Provider<std::shared_ptr<AppLifecycle>> appLifecycleProvider;

} // namespace kelpbox
