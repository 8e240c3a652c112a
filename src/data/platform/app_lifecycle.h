#pragma once

// The application coming back to the foreground: on a desktop, its window
// becoming the active one again after another application had the focus or
// the window was minimised.

#include "base/observable.h"

#include <functional>

namespace kelpbox {

class AppLifecycle {
public:
    virtual ~AppLifecycle() = default;
    // `onResume` each time the application returns to the foreground.
    [[nodiscard]] virtual Subscription listen(std::function<void()> onResume) = 0;
};

// Follows the GUI application's state; without one nothing ever resumes.
class GuiAppLifecycle final : public AppLifecycle {
public:
    Subscription listen(std::function<void()> onResume) override;
};

} // namespace kelpbox
