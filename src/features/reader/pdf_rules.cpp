/*
 * Pure functions that judge only their arguments, so the caller supplies the page count and the
 * search state.
 */
#include "features/reader/pdf_rules.h"

#include <algorithm>

namespace kelpbox {

std::optional<int> goToPageTarget(const QString& entry, int pageCount) {
    bool ok = false;
    const qlonglong n = entry.trimmed().toLongLong(&ok);
    if (!ok || pageCount < 1)
        return std::nullopt;
    // In a document of 5 pages "9" gives 5 and "-3" gives 1. Clamping comes before the narrowing
    // to int, so a huge number cannot wrap around.
    return int(std::clamp<qlonglong>(n, 1, pageCount));
}

QString searchCounterText(const QString& query, bool running, int count, int current) {
    if (query.isEmpty())
        return {};
    // Matches already found are counted even while the scan still runs.
    if (count > 0)
        return QStringLiteral("%1 of %2").arg(current < 0 ? 1 : current + 1).arg(count);
    return running ? QStringLiteral("…") : QStringLiteral("No matches");
}

bool isOpenableLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("mailto"));
}

} // namespace kelpbox
