#include "state/settings/app_lock_providers.h"

namespace kelpbox {

const Provider<bool> initialAppLockEnabledProvider("initialAppLockEnabledProvider", [](Ref) { return false; });

} // namespace kelpbox
