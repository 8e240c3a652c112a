#pragma once

// The fault run's shrink: the shortest list of steps that still fails the
// check the whole run failed, on the same kind of item. A shorter list that
// fails another check is another failure, and is not kept.

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <optional>

namespace kelpbox::faultrun {

// A failure's words without the ids, numbers and quoted names that differ
// between runs of one check: what tells the check of a failure that names none.
inline QString wordsOf(const QString& message) {
    QString words = message.section(QLatin1Char('\n'), 0, 0);
    words.replace(QRegularExpression(QStringLiteral("\"[^\"]*\"")), QStringLiteral("\"\""));
    words.replace(QRegularExpression(QStringLiteral("[\\w-]*\\d[\\w-]*")), QStringLiteral("#"));
    return words;
}

// Drops ever smaller chunks of `steps` while `failedCheck` of what is left
// gives `wanted`; `shorter` hears each list kept. `failedCheck` gives none
// for a run that held.
inline QList<int> shrink(QList<int> steps, const QString& wanted,
                         const std::function<std::optional<QString>(const QList<int>&)>& failedCheck,
                         const std::function<void(const QList<int>&)>& shorter = {}) {
    for (qsizetype chunk = steps.size() / 2; chunk >= 1; chunk /= 2) {
        for (qsizetype at = 0; at < steps.size();) {
            QList<int> tried = steps;
            tried.remove(at, std::min(chunk, tried.size() - at));
            if (!tried.isEmpty() && failedCheck(tried) == wanted) {
                steps = tried;
                if (shorter)
                    shorter(steps);
            } else {
                at += chunk;
            }
        }
    }
    return steps;
}

} // namespace kelpbox::faultrun
