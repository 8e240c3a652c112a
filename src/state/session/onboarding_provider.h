#pragma once

// Whether the user has passed the first-run screen, kept in the preference
// store under "onboarding_done".

#include "base/observable.h"

#include "data/platform/preference_store.h"
#include "providers/provider_container.h"

namespace kelpbox {

// The preference store's opener; tests give one that fails or holds values.
extern const Provider<PreferenceOpener> preferencesProvider;

// Where the flag is stored; start-up reads what the notifier writes.
inline const QString kOnboardingDoneKey = QStringLiteral("onboarding_done");

// Start value; start-up overrides it with the stored flag.
extern const Provider<bool> initialOnboardingDoneProvider;

class OnboardingDoneNotifier : public Notifier<bool> {
public:
    bool build(Ref ref) override;
    // True at once, then stored; a store that fails is ignored.
    QCoro::Task<> complete();
};
extern const NotifierProvider<OnboardingDoneNotifier> onboardingDoneProvider;

} // namespace kelpbox
