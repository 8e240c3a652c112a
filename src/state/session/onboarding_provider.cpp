#include "state/session/onboarding_provider.h"

namespace kelpbox {

const Provider<PreferenceOpener> preferencesProvider("preferencesProvider",
                                                     [](Ref) { return SettingsPreferenceStore::opener(); });

const Provider<bool> initialOnboardingDoneProvider("initialOnboardingDoneProvider", [](Ref) { return true; });

bool OnboardingDoneNotifier::build(Ref ref) {
    return ref.read(initialOnboardingDoneProvider);
}

QCoro::Task<> OnboardingDoneNotifier::complete() {
    setState(true);
    const PreferenceOpener open = ref().read(preferencesProvider);
    try {
        auto store = co_await open();
        co_await store->setBool(kOnboardingDoneKey, true);
    } catch (...) {
        // Best effort: the flag holds for this run, the next start reads the store again.
    }
}

const NotifierProvider<OnboardingDoneNotifier> onboardingDoneProvider("onboardingDoneProvider");

} // namespace kelpbox
