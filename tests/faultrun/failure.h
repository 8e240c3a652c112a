#pragma once

// What the checker reports: a check that failed, and the losses it excused.

#include "shrink.h"

#include <QString>
#include <QStringList>

#include <map>

namespace kelpbox::faultrun {

// A check that failed: what it says, and which check on which kind of item
// (a shrink keeps to that one); a failure that names none is told by its
// words without their ids and numbers.
struct Failure {
    Failure(QString m, QString c = {}) : message(std::move(m)), check(std::move(c)) {}
    QString message;
    QString check;

    QString signature() const { return check.isEmpty() ? faultrun::wordsOf(message) : check; }
};

// The losses the peer race took that the checker excused, by what was lost
// and how its publish went under.
struct Excused {
    std::map<QString, int> byWhat;
    std::map<QString, int> byShape;
    // By the rule that excused it: the race itself, or one of the shapes
    // beside it that the checker counts apart.
    std::map<QString, int> byRule;
    int total() const {
        int n = 0;
        for (const auto& [what, count] : byWhat)
            n += count;
        return n;
    }
    QString text() const {
        QStringList parts;
        for (const auto& [what, count] : byWhat) {
            QString many = what + QLatin1Char('s');
            if (what.endsWith(QLatin1String(" not yet confirmed"))) // the noun comes first there
                many = what.section(QLatin1Char(' '), 0, 0) + QStringLiteral("s not yet confirmed");
            parts << QStringLiteral("%1 %2").arg(count).arg(count == 1 ? what : many);
        }
        for (const auto& [shape, count] : byShape)
            parts << QStringLiteral("%1 under %2 publish").arg(count).arg(shape);
        for (const auto& [rule, count] : byRule)
            parts << QStringLiteral("%1 by %2").arg(count).arg(rule);
        return QStringLiteral("the peer race excused %1 loss%2%3")
            .arg(total())
            .arg(total() == 1 ? "" : "es")
            .arg(parts.isEmpty() ? QString() : QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
};

} // namespace kelpbox::faultrun
