/*
 * Words the time between two instants, testing the smallest unit first and truncating each count.
 * TrashAges::ago() supplies the current time.
 */
#include "features/trash/trash_age.h"

#include "features/files/browser_state.h"
#include "state/platform/platform_providers.h"

namespace kelpbox {

QString trashAge(DateTime trashedAt, DateTime now) {
    using namespace std::chrono;
    const microseconds elapsed = now - trashedAt;
    if (elapsed < minutes(1))
        return QStringLiteral("just now");
    if (elapsed < hours(1))
        return QStringLiteral("%1 min ago").arg(duration_cast<minutes>(elapsed).count());
    const auto days = duration_cast<std::chrono::days>(elapsed).count();
    if (days < 1)
        return QStringLiteral("%1 h ago").arg(duration_cast<hours>(elapsed).count());
    // Counts elapsed time, not calendar days: 30 hours give one day and read "yesterday", while 23
    // h 59 min still read "23 h ago".
    if (days == 1)
        return QStringLiteral("yesterday");
    return QStringLiteral("%1 days ago").arg(days);
}

QString TrashAges::ago(const QDateTime& trashedAt) const {
    ProviderContainer* c = containerOf(this);
    // Outside a container the system clock stands in.
    const DateTime now = c ? c->read(clockProvider)->now() : SystemClock::instance().now();
    return trashAge(fromEpochMillis(trashedAt.toMSecsSinceEpoch()), now);
}

} // namespace kelpbox
