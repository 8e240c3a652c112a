/*
 * Checks the conversion between instants, counted in microseconds or milliseconds from the epoch,
 * and ISO 8601 text. The writer's table is also read back, so writer and reader must agree on one
 * form, while the reader alone accepts further spellings. Text that is malformed or out of range
 * must give a FormatError with one fixed message, and a millisecond count out of range a
 * RangeError.
 */
#include "base/datetime.h"
#include "base/errors.h"

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

// An instant and its one written form. The fraction has three digits when the microseconds below
// the millisecond are zero, otherwise six: 123'000 gives .123 and 123'456 gives .123456.
struct IsoCase {
    std::int64_t micros;
    const char* text;
};

class IsoWriterTest : public ::testing::TestWithParam<IsoCase> {};

TEST_P(IsoWriterTest, WritesUtcWithMicrosecondsOnlyWhenNonZero) {
    const auto& c = GetParam();
    EXPECT_EQ(toIso8601(fromEpochMicros(c.micros)).toStdString(), c.text);
    // Reading the text back gives the same instant.
    EXPECT_EQ(toEpochMicros(parseIso8601(QString::fromLatin1(c.text))), c.micros);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsoWriterTest,
    ::testing::Values(IsoCase{0, "1970-01-01T00:00:00.000Z"},
                      IsoCase{1'709'622'489'123'000, "2024-03-05T07:08:09.123Z"},
                      IsoCase{1'709'622'489'123'456, "2024-03-05T07:08:09.123456Z"},
                      IsoCase{1'709'622'489'000'001, "2024-03-05T07:08:09.000001Z"},
                      IsoCase{-1, "1969-12-31T23:59:59.999999Z"},
                      // Years outside 0-9999 take six digits and a sign.
                      IsoCase{253'402'300'800'000'000, "+010000-01-01T00:00:00.000Z"},
                      IsoCase{-62'198'755'200'000'000, "-000001-01-01T00:00:00.000Z"},
                      IsoCase{-62'167'219'200'000'000, "0000-01-01T00:00:00.000Z"},
                      IsoCase{253'402'300'799'999'000, "9999-12-31T23:59:59.999Z"}));

TEST(IsoReaderTest, AcceptsZonesAndFractions) {
    struct Case {
        const char* text;
        std::int64_t micros;
    } cases[] = {
        {"2024-03-05T07:08:09Z", 1'709'622'489'000'000},
        {"2024-03-05T07:08:09.5Z", 1'709'622'489'500'000},
        {"2024-03-05T07:08:09.1234567Z", 1'709'622'489'123'456},
        {"2024-03-05T09:08:09+02:00", 1'709'622'489'000'000},
        {"2024-03-05T06:38:09-0030", 1'709'622'489'000'000},
        {"2024-03-05 07:08:09,25z", 1'709'622'489'250'000},
        {"20240305T070809Z", 1'709'622'489'000'000},
    };
    // Offsets are taken off to reach UTC: 09:08:09+02:00 and 06:38:09-0030 are both 07:08:09Z. A
    // seventh fraction digit is cut, not rounded.
    for (const auto& c : cases)
        EXPECT_EQ(toEpochMicros(parseIso8601(QString::fromLatin1(c.text))), c.micros) << c.text;
}

TEST(IsoReaderTest, ZonelessTextIsLocalTime) {
    qputenv("TZ", "Europe/Berlin");
    // The C library picks up a changed TZ reliably only after tzset(), so each change of the
    // variable is followed by one.
    tzset();
    // 07:08:09 in Berlin in March (UTC+1) is 06:08:09 UTC.
    EXPECT_EQ(toEpochMicros(parseIso8601(u"2024-03-05T07:08:09")), 1'709'618'889'000'000);
    // Must run while TZ is still set, as it converts back through the same zone.
    const CivilTime local = localParts(fromEpochMicros(1'709'618'889'000'000));
    EXPECT_EQ(local.hour, 7);
    // Otherwise later tests in this process would inherit Berlin time.
    qunsetenv("TZ");
    tzset();
}

TEST(IsoReaderTest, RejectsWhatIsNotIso) {
    for (const char* bad : {"", "yesterday", "2024-13-01T00:00:00Z", "2024-02-30", "2024-03-05T25:00:00Z",
                            "2024-03-05T07:08:09+2", "12024-01-01",
                            // The written form itself, with a field out of range or not a digit.
                            "2024-04-31T00:00:00.000Z", "2024-03-05T24:00:00.000Z", "2024-0a-05T07:08:09.123Z",
                            "2024-03-05T07:60:09.123456Z"}) {
        // Caught by hand so that the message can be compared; the text that was wrongly accepted
        // is named in the failure.
        try {
            parseIso8601(QString::fromLatin1(bad));
            ADD_FAILURE() << "accepted " << bad;
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid date format"));
        }
    }
}

// The reader takes what the writer and the index hold: at most 8.64e15 ms either side of the epoch.
TEST(IsoReaderTest, RejectsDatesOutsideTheStoredRange) {
    // Both limits are themselves valid; the list below starts one microsecond past the upper one.
    EXPECT_EQ(toEpochMillis(parseIso8601(u"+275760-09-13T00:00:00Z")), 8'640'000'000'000'000);
    EXPECT_EQ(toEpochMillis(parseIso8601(u"-271821-04-20T00:00:00Z")), -8'640'000'000'000'000);
    // The range applies to the instant, not the digits: 23:59:59-00:01 on 12 September is
    // 00:00:59Z on the 13th, past the limit.
    for (const char* bad : {"+275760-09-13T00:00:00.000001Z", "+275760-09-12T23:59:59-00:01", "+275761-01-01T00:00:00Z",
                            "+999999-12-31T23:59:59Z", "-271821-04-19T23:59:59.999Z", "-999999-01-01T00:00:00Z",
                            "+999999-12-31T23:59:59"}) {
        try {
            const DateTime read = parseIso8601(QString::fromLatin1(bad));
            ADD_FAILURE() << "accepted " << bad << " as " << toIso8601(read).toStdString();
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid date format"));
        }
    }
}

TEST(EpochMillisTest, FloorsAndChecksRange) {
    EXPECT_EQ(toEpochMillis(fromEpochMicros(1'500)), 1);
    // Division that cuts towards zero would give 0 here. Rounding down keeps instants before the
    // epoch in the right millisecond: -1 gives -1 and -1'001 gives -2.
    EXPECT_EQ(toEpochMillis(fromEpochMicros(-1)), -1);
    EXPECT_EQ(toEpochMillis(fromEpochMicros(-1'000)), -1);
    EXPECT_EQ(toEpochMillis(fromEpochMicros(-1'001)), -2);
    EXPECT_NO_THROW(fromEpochMillis(8'640'000'000'000'000));
    EXPECT_NO_THROW(fromEpochMillis(-8'640'000'000'000'000));
    EXPECT_THROW(fromEpochMillis(8'640'000'000'000'001), RangeError);
    EXPECT_THROW(fromEpochMillis(-8'640'000'000'000'001), RangeError);
}

} // namespace
