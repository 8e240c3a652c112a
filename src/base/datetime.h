#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <string>

namespace kelpbox {

// A point in time with microsecond precision. Kept as UTC internally; local
// time is a matter of display and of reading zone-less texts.
using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

struct CivilTime {
    std::int64_t year;
    int month, day, hour, minute, second, microsecond;
};

// Calendar fields in UTC, or in the device's local time zone.
CivilTime utcParts(DateTime t);
CivilTime localParts(DateTime t);

// ISO 8601 in UTC: "YYYY-MM-DDTHH:MM:SS.mmm[uuu]Z"; the microsecond digits
// appear only when not zero, the year takes six digits and a sign outside 0-9999.
QString toIso8601(DateTime t);
// The same text appended to `out`, for writers of large documents.
void appendIso8601(std::string& out, DateTime t);

// Reads ISO 8601 with or without a zone (none means local time), with any
// fraction. Fails with FormatError("Invalid date format").
DateTime parseIso8601(QStringView text);

// Milliseconds since the epoch, floored (so 1 us before the epoch is -1).
std::int64_t toEpochMillis(DateTime t);
// Fails with RangeError beyond 8,640,000,000,000,000 ms either side of the epoch.
DateTime fromEpochMillis(std::int64_t ms);
std::int64_t toEpochMicros(DateTime t);
DateTime fromEpochMicros(std::int64_t us);

QDateTime toQDateTime(DateTime t); // local time, millisecond precision
DateTime fromQDateTime(const QDateTime& t);

} // namespace kelpbox
