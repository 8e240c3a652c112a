/*
 * Gathers what the stores hold into one StartValues, then turns that into provider overrides. The
 * loads run one at a time, and the check that pairs the session with its credentials must follow
 * both of their loads. It changes the stores as well as the result, so loading isn't read-only.
 */
#include "app/startup.h"

#include "data/index/index_store.h"
#include "state/settings/app_lock_providers.h"
#include "state/session/onboarding_provider.h"

namespace kelpbox {

StartupServices productionStartupServices() {
    auto secure = std::make_shared<KeychainSecureStore>();
    return StartupServices{std::make_shared<TelegramSessionStore>(secure),
                           std::make_shared<TelegramCredentialsStore>(secure),
                           std::make_shared<LocalAccountAuth>(defaultSupportDirectory),
                           SettingsPreferenceStore::opener()};
}

QCoro::Task<OptionalCredentials> savedCredentials(std::shared_ptr<TelegramCredentialsStore> store) {
    try {
        const std::optional<Json> json = co_await store->load();
        if (!json)
            co_return std::nullopt;
        // Parsing stays inside the try, so JSON that loads but makes fromJson throw also yields
        // none.
        co_return TelegramAppCredentials::fromJson(*json);
    } catch (...) {
        co_return std::nullopt; // unreadable credentials count as none
    }
}

QCoro::Task<StartValues> loadStartValues(StartupServices services) {
    StartValues values;
    values.session = co_await services.sessionStore->load();
    // A throw here ends the whole load, so neither the preferences nor the credentials are read.
    values.sessionPath = co_await services.accountAuth->sessionPath();

    auto prefs = co_await openPreferencesOrNone(services.openPreferences);
    if (prefs) {
        // An opened store without the key gives false, unlike a store that can't be opened.
        values.onboardingDone = prefs->getBool(kOnboardingDoneKey).value_or(false);
        values.appLockEnabled = prefs->getBool(QStringLiteral("app_lock_enabled")).value_or(false);
    } else {
        // A store that can't be opened must not trap the user on the welcome screen.
        values.onboardingDone = true;
        values.appLockEnabled = false;
    }

    values.credentials = co_await savedCredentials(services.credentialsStore);

    // Only account sessions depend on the credentials; other kinds are kept without them.
    // Unreadable credentials arrive here as none, so they end an account session too.
    if (values.session && values.session->kind == TelegramSessionKind::account && !values.credentials) {
        co_await services.sessionStore->clear();
        co_await services.accountAuth->signOut(std::nullopt);
        // Drops the copy loaded above, which the overrides would otherwise still pass on.
        values.session.reset();
    }
    co_return values;
}

std::vector<Override> startValueOverrides(const StartValues& values) {
    return {
        initialTelegramSessionProvider.overrideWithValue(values.session),
        accountSessionPathProvider.overrideWithValue(values.sessionPath),
        initialOnboardingDoneProvider.overrideWithValue(values.onboardingDone),
        initialAppLockEnabledProvider.overrideWithValue(values.appLockEnabled),
        initialAppCredentialsProvider.overrideWithValue(values.credentials),
    };
}

} // namespace kelpbox
