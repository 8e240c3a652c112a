#include "state/settings/getting_started_provider.h"

#include "state/session/onboarding_provider.h"

#include <QTimer>

namespace kelpbox {

bool GettingStartedDismissedNotifier::build(Ref) {
    // Read on the next turn: a store that answers at once must not publish
    // before this first value.
    QTimer::singleShot(0, [this, alive = lifetime()] {
        if (*alive)
            detach(load(), "getting-started read");
    });
    return true;
}

QCoro::Task<> GettingStartedDismissedNotifier::load() {
    const PreferenceOpener open = ref().read(preferencesProvider);
    auto alive = lifetime();
    bool stored = false;
    try {
        auto store = co_await open();
        stored = store->getBool(kGettingStartedDismissedKey).value_or(false);
    } catch (...) {
        // An unreadable store shows the card.
    }
    if (*alive && !dismissed_)
        setState(stored);
}

QCoro::Task<> GettingStartedDismissedNotifier::dismiss() {
    dismissed_ = true;
    setState(true);
    const PreferenceOpener open = ref().read(preferencesProvider);
    try {
        auto store = co_await open();
        co_await store->setBool(kGettingStartedDismissedKey, true);
    } catch (...) {
        // Best effort: hidden for this run, the next start reads the store again.
    }
}

const NotifierProvider<GettingStartedDismissedNotifier> gettingStartedDismissedProvider(
    "gettingStartedDismissedProvider");

} // namespace kelpbox
