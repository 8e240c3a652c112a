#pragma once

#include "base/observable.h"

#include "providers/provider_container.h"

namespace kelpbox {

// Start value: whether the app lock is on; start-up overrides it with the stored flag.
extern const Provider<bool> initialAppLockEnabledProvider;

} // namespace kelpbox
