/*
 * Converts between microsecond instants, calendar fields, ISO 8601 text, epoch counts and
 * QDateTime. Calendar work rests on a pair of inverse day-number functions, and floored division
 * carries it across the epoch. Reading tries a strict fixed layout first and falls back to a
 * regular expression, which also handles offsets and local time. The system time zone is looked up
 * on each use, so local results follow the device's setting.
 */
#include "base/datetime.h"

#include "base/errors.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <optional>

namespace kelpbox {

namespace {

using namespace std::chrono;

// In microseconds this is 8.64e18, which still fits a signed 64-bit count (about 9.22e18).
constexpr std::int64_t kMaxMillis = 8'640'000'000'000'000LL;

// C++ division truncates toward zero; this rounds down, so for a positive b the remainder a - q *
// b is never negative. floorDiv(-1, 1000) is -1, where -1 / 1000 is 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 <-> proleptic Gregorian date, for any 64-bit year.
void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
    // Moves day 0 to 1 March of year 0. Counting years from March puts the leap day last, so month
    // lengths before it never shift.
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // The corrections take out leap days before dividing by 365. On the last day of an era, doe
    // 146096, this gives (146096 - 100 + 4 - 1) / 365 = 399, not 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0) to February (11); five months from March hold 153 days.
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    if (m <= 2)
        ++y;
}

std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    // The day is not checked against its month: 31 April gives the same number as 1 May. Both
    // readers rely on this, converting back and comparing the day.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306, so doe is 135080 and 584388 + 135080
    // - 719468 = 0.
    return era * 146097 + doe - 719468;
}

CivilTime partsFromMicros(std::int64_t us) {
    // Flooring keeps rem within one day before the epoch too: -1 us becomes day -1 with
    // 86,399,999,999 us left, which is 1969-12-31T23:59:59.999999.
    const std::int64_t days = floorDiv(us, 86'400'000'000LL);
    std::int64_t rem = us - days * 86'400'000'000LL;
    CivilTime c{};
    civilFromDays(days, c.year, c.month, c.day);
    c.hour = int(rem / 3'600'000'000LL);
    rem %= 3'600'000'000LL;
    c.minute = int(rem / 60'000'000LL);
    rem %= 60'000'000LL;
    c.second = int(rem / 1'000'000LL);
    c.microsecond = int(rem % 1'000'000LL);
    return c;
}

// Offset of local time from UTC at the given UTC instant, in seconds.
std::int64_t localOffsetAt(std::int64_t utcSeconds) {
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(utcSeconds, QTimeZone::systemTimeZone());
    return dt.offsetFromUtc();
}

} // namespace

CivilTime utcParts(DateTime t) { return partsFromMicros(t.time_since_epoch().count()); }

CivilTime localParts(DateTime t) {
    const std::int64_t us = t.time_since_epoch().count();
    const std::int64_t offset = localOffsetAt(floorDiv(us, 1'000'000));
    // Shifting the instant by the offset lets the UTC splitter yield local fields; the shifted
    // count is no longer a true instant.
    return partsFromMicros(us + offset * 1'000'000);
}

void appendIso8601(std::string& out, DateTime t) {
    const CivilTime c = utcParts(t);
    // Collects digits last to first, then pads to width and writes them reversed. The value must
    // not be negative, which is why the year's sign is written separately.
    auto digits = [&out](std::int64_t v, int width) {
        char buffer[24];
        int n = 0;
        do {
            buffer[n++] = char('0' + v % 10);
            v /= 10;
        } while (v > 0);
        for (int i = n; i < width; ++i)
            out += '0';
        while (n > 0)
            out += buffer[--n];
    };
    if (c.year >= 0 && c.year <= 9999) {
        digits(c.year, 4);
    } else {
        out += c.year < 0 ? '-' : '+';
        digits(c.year < 0 ? -c.year : c.year, 6);
    }
    out += '-';
    digits(c.month, 2);
    out += '-';
    digits(c.day, 2);
    out += 'T';
    digits(c.hour, 2);
    out += ':';
    digits(c.minute, 2);
    out += ':';
    digits(c.second, 2);
    out += '.';
    digits(c.microsecond / 1000, 3);
    // 123456 us is written as .123456 and 123000 us as .123, the two lengths parseWrittenForm
    // accepts.
    if (c.microsecond % 1000 != 0)
        digits(c.microsecond % 1000, 3);
    out += 'Z';
}

QString toIso8601(DateTime t) {
    std::string text;
    appendIso8601(text, t);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

namespace {

// The form this system writes ("2024-03-05T07:08:09.123[456]Z"), read without
// the general parser: a large index holds a hundred thousand of them. Anything
// else, a bad day included, is left to the general parser.
std::optional<DateTime> parseWrittenForm(QStringView t) {
    const qsizetype n = t.size();
    // The length test comes first, so the indexing after it stays within the text.
    if ((n != 24 && n != 27) || t[4] != u'-' || t[7] != u'-' || t[10] != u'T' || t[13] != u':' || t[16] != u':' ||
        t[19] != u'.' || t[n - 1] != u'Z')
        return std::nullopt;
    bool ok = true;
    auto number = [&](int from, int count) {
        int v = 0;
        for (int i = from; i < from + count; ++i) {
            const char16_t c = t[i].unicode();
            // A non-digit only clears ok; the number is then meaningless, and the check below
            // turns the text away before it is used.
            if (c < u'0' || c > u'9')
                ok = false;
            v = v * 10 + (c - u'0');
        }
        return v;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    const std::int64_t micros = std::int64_t(number(20, 3)) * 1000 + (n == 27 ? number(23, 3) : 0);
    if (!ok || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const std::int64_t days = daysFromCivil(year, month, day);
    std::int64_t dy;
    int dm, dd;
    civilFromDays(days, dy, dm, dd);
    // 2023-02-29 comes back as 1 March, so the days differ.
    if (dd != day)
        return std::nullopt;
    const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second;
    return DateTime{microseconds{secs * 1'000'000 + micros}};
}

} // namespace

DateTime parseIso8601(QStringView text) {
    if (const auto written = parseWrittenForm(text))
        return *written;
    // The year group is greedy but backtracks: in "20240305" it settles on 2024, since month and
    // day need two digits each.
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const auto m = re.match(text);
    auto fail = [&]() -> DateTime { throw FormatError(QStringLiteral("Invalid date format")); };
    if (!m.hasMatch())
        return fail();
    const QString yearText = m.captured(1);
    // Six-digit years carry a sign; a bare four-digit year does not.
    if (yearText.size() > 4 && yearText[0].isDigit())
        return fail();
    const std::int64_t year = yearText.toLongLong();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const int hour = m.capturedLength(4) ? m.captured(4).toInt() : 0;
    const int minute = m.capturedLength(5) ? m.captured(5).toInt() : 0;
    const int second = m.capturedLength(6) ? m.captured(6).toInt() : 0;
    std::int64_t micros = 0;
    if (m.capturedLength(7)) {
        // Digits past the sixth are cut, not rounded, and short fractions are padded on the right:
        // ".5" gives 500000 us.
        QString frac = m.captured(7).left(6);
        micros = frac.leftJustified(6, QLatin1Char('0')).toLongLong();
    }
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return fail();
    const std::int64_t days = daysFromCivil(year, month, day);
    std::int64_t dy;
    int dm, dd;
    civilFromDays(days, dy, dm, dd);
    if (dd != day)
        return fail(); // 31 April and the like

    // Six-digit years reach beyond what a 64-bit microsecond count holds; the
    // writer and the index keep 8.64e15 ms either side of the epoch, so does the reader.
    constexpr std::int64_t kMaxSeconds = kMaxMillis / 1000;
    std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second;
    // Year 999999 is about 3.2e13 s, which would overflow once multiplied by 1'000'000. The extra
    // day lets an offset bring a time back within range.
    if (secs > kMaxSeconds + 86400 || secs < -kMaxSeconds - 86400)
        return fail(); // out of range whatever the zone; keeps the arithmetic below in bounds
    if (m.capturedLength(8)) {
        if (m.capturedLength(9)) {
            const int sign = m.captured(9) == QLatin1String("-") ? -1 : 1;
            const int oh = m.captured(10).toInt();
            const int om = m.capturedLength(11) ? m.captured(11).toInt() : 0;
            // Local time is ahead of UTC for a plus sign, so 10:00+02:00 becomes 08:00 UTC.
            secs -= sign * (oh * 3600 + om * 60);
        }
    } else {
        // No zone: the text names local time. Two passes settle DST edges.
        std::int64_t guess = secs - localOffsetAt(secs);
        // The first lookup treats local time as UTC and can land past a change. Where the offset
        // goes from +1 to +2 h at 01:00 UTC, 01:30 first gives 23:30 the day before; the offset
        // there is +1, so the result is 00:30 UTC.
        secs = secs - localOffsetAt(guess);
    }
    const std::int64_t total = secs * 1'000'000 + micros;
    // The exact limit is tested only now, with zone and fraction applied.
    if (total > kMaxMillis * 1000 || total < -kMaxMillis * 1000)
        return fail();
    return DateTime{microseconds{total}};
}

std::int64_t toEpochMillis(DateTime t) { return floorDiv(t.time_since_epoch().count(), 1000); }

DateTime fromEpochMillis(std::int64_t ms) {
    // Checked before multiplying, so ms * 1000 cannot overflow.
    if (ms > kMaxMillis || ms < -kMaxMillis)
        throw RangeError(QStringLiteral("Time value out of range: ") + QString::number(ms));
    return DateTime{microseconds{ms * 1000}};
}

std::int64_t toEpochMicros(DateTime t) { return t.time_since_epoch().count(); }
DateTime fromEpochMicros(std::int64_t us) { return DateTime{microseconds{us}}; }

QDateTime toQDateTime(DateTime t) {
    return QDateTime::fromMSecsSinceEpoch(toEpochMillis(t), QTimeZone::systemTimeZone());
}

// Goes through fromEpochMillis, so a date beyond its range throws RangeError.
DateTime fromQDateTime(const QDateTime& t) { return fromEpochMillis(t.toMSecsSinceEpoch()); }

} // namespace kelpbox
