#pragma once

// Files grouped by how long ago they were modified, by local calendar day:
// "Today", "Yesterday", "Earlier this week", "This month", then a month's
// name (with its year when it is not this year's).

#include "base/datetime.h"
#include "models/drive_records.h"

#include <QList>
#include <QString>
#include <QTimeZone>

namespace kelpbox {

struct RecencySection {
    QString label;
    QList<FileItem> files;
    bool operator==(const RecencySection&) const = default;
};

// Sections in the order their first file comes in `files`; each keeps the
// files' order. Days are calendar days in `zone`, so a day of 23 or 25 hours
// (a clock change) holds exactly its own files. A future date counts as today.
QList<RecencySection> groupByRecency(const QList<FileItem>& files, DateTime now,
                                     const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace kelpbox
