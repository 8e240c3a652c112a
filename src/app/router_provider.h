#pragma once

#include "base/observable.h"

#include "navigation/app_router.h"
#include "providers/provider_container.h"

#include <memory>

namespace kelpbox {

// "/home" when onboarding is done or a session exists, else "/welcome".
QString firstRoute(bool onboardingDone, bool hasSession);

// The application router, built once with the first route. It reads and never
// watches, so finishing onboarding or connecting later never rebuilds it.
extern const Provider<std::shared_ptr<AppRouter>> routerProvider;

} // namespace kelpbox
