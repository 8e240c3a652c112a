#pragma once

// The video being shown, published for the picture-in-picture stage.

#include "data/platform/media_controller.h"
#include "providers/provider_container.h"

namespace kelpbox {

class PipVideoNotifier : public Notifier<MediaControllerPtr> {
public:
    MediaControllerPtr build(Ref) override { return nullptr; }
    void publish(MediaControllerPtr controller) { setState(std::move(controller)); }
    // Clears the value only while it still holds `controller`.
    void withdraw(const MediaControllerPtr& controller) {
        if (state() == controller)
            setState(nullptr);
    }
};
extern const NotifierProvider<PipVideoNotifier> pipVideoProvider;

} // namespace kelpbox
