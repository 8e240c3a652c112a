#pragma once

// Start-up: what the last run left behind, restored in a fixed order before
// the application root mounts.

#include "base/observable.h"

#include "data/session/telegram_session_store.h"
#include "data/platform/preference_store.h"
#include "providers/provider_container.h"
#include "state/session/telegram_providers.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <vector>

namespace kelpbox {

struct StartValues {
    OptionalSession session;
    QString sessionPath;
    bool onboardingDone = false;
    bool appLockEnabled = false;
    OptionalCredentials credentials;
};

struct StartupServices {
    std::shared_ptr<TelegramSessionStore> sessionStore;
    std::shared_ptr<TelegramCredentialsStore> credentialsStore;
    std::shared_ptr<AccountAuth> accountAuth;
    PreferenceOpener openPreferences;
};

// The platform's own stores.
StartupServices productionStartupServices();

// Loads the five start values, each step after the one before. Nothing fails
// visibly but the session path, whose failure reaches the caller. An account
// session without saved credentials is cleared and signed out here.
QCoro::Task<StartValues> loadStartValues(StartupServices services);

// The saved credentials, or none when absent or unreadable.
QCoro::Task<OptionalCredentials> savedCredentials(std::shared_ptr<TelegramCredentialsStore> store);

// The five start values as container overrides, in their fixed order.
std::vector<Override> startValueOverrides(const StartValues& values);

} // namespace kelpbox
