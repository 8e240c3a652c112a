/*
 * Formats a playback position or length as clock text.
 */
#include "features/player/playback_time.h"

namespace kelpbox {

QString formatPlaybackTime(std::chrono::milliseconds time) {
    // Fractions of a second are cut off and negative times become zero: 3,725,900 ms is 3725 s,
    // shown as "1:02:05".
    const long long total = std::max<long long>(0, time.count() / 1000);
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long seconds = total % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(seconds, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(total / 60).arg(seconds, 2, 10, QLatin1Char('0'));
}

} // namespace kelpbox
