#include "features/recent/recency.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QLocale>

namespace kelpbox {

namespace {

QDateTime inZone(DateTime t, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(toEpochMillis(t), zone);
}

// The first instant of `day` in `zone`; a day that starts inside a skipped
// hour starts at the first time that exists.
std::int64_t startOfDay(QDate day, const QTimeZone& zone) {
    return day.startOfDay(zone).toMSecsSinceEpoch();
}

QString monthLabel(QDate day, QDate today) {
    const QString month = QLocale::c().standaloneMonthName(day.month(), QLocale::LongFormat);
    return day.year() == today.year() ? month : month + QLatin1Char(' ') + QString::number(day.year());
}

} // namespace

QList<RecencySection> groupByRecency(const QList<FileItem>& files, DateTime now, const QTimeZone& zone) {
    const QDate today = inZone(now, zone).date();
    // A file's day is compared through the first instant of each boundary day:
    // its local date is on or after a day exactly when it is on or after that instant.
    const std::int64_t todayStart = startOfDay(today, zone);
    const std::int64_t yesterdayStart = startOfDay(today.addDays(-1), zone);
    const std::int64_t weekStart = startOfDay(today.addDays(-6), zone);
    const std::int64_t monthStart = startOfDay(QDate(today.year(), today.month(), 1), zone);

    QList<RecencySection> sections;
    QHash<QString, qsizetype> at;
    for (const FileItem& file : files) {
        const std::int64_t ms = toEpochMillis(file.modified);
        QString label;
        if (ms >= todayStart)
            label = QStringLiteral("Today");
        else if (ms >= yesterdayStart)
            label = QStringLiteral("Yesterday");
        else if (ms >= weekStart)
            label = QStringLiteral("Earlier this week");
        else if (ms >= monthStart)
            label = QStringLiteral("This month");
        else
            label = monthLabel(inZone(file.modified, zone).date(), today);
        auto it = at.constFind(label);
        if (it == at.constEnd()) {
            it = at.insert(label, sections.size());
            sections.append({label, {}});
        }
        sections[*it].files.append(file);
    }
    return sections;
}

} // namespace kelpbox
