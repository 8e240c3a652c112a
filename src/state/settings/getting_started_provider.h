#pragma once

// Whether the home screen's getting-started card stays hidden, remembered
// across runs under "getting_started_dismissed".

#include "providers/provider_container.h"

namespace kelpbox {

inline const QString kGettingStartedDismissedKey = QStringLiteral("getting_started_dismissed");

// True (hidden) until the stored choice is read, so the card never flashes
// up for a user who dismissed it; then the stored value, false when absent
// or unreadable.
class GettingStartedDismissedNotifier : public Notifier<bool> {
public:
    bool build(Ref ref) override;
    // Hidden at once, then stored; a store that fails is ignored.
    QCoro::Task<> dismiss();

private:
    QCoro::Task<> load();
    bool dismissed_ = false;
};
extern const NotifierProvider<GettingStartedDismissedNotifier> gettingStartedDismissedProvider;

} // namespace kelpbox
