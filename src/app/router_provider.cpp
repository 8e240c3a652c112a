/*
 * Picks the first screen from the saved state and builds the router on it.
 */
#include "app/router_provider.h"

#include "state/session/onboarding_provider.h"
#include "state/session/telegram_providers.h"

namespace kelpbox {

QString firstRoute(bool onboardingDone, bool hasSession) {
    return onboardingDone || hasSession ? QStringLiteral("/home") : QStringLiteral("/welcome");
}

const Provider<std::shared_ptr<AppRouter>> routerProvider("routerProvider", [](Ref ref) {
    const bool done = ref.read(onboardingDoneProvider);
    // A session matters only while onboarding is unfinished, so false here can also mean that it
    // wasn't looked up.
    const bool hasSession = done ? false : ref.read(telegramSessionProvider).has_value();
    return std::make_shared<AppRouter>(firstRoute(done, hasSession));
});

} // namespace kelpbox
