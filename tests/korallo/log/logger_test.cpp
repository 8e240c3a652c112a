/*
 * Checks the exact bytes a Logger hands to its sink for a given level, tag and time. The fixture
 * gives each logger a virtual clock and a sink that appends to one list, so a test sets the clock,
 * logs, and reads the lines back. Loggers made by one fixture share that list, so a new case has
 * to clear it first.
 */
#include "korallo/log/logger.h"

#include "base/virtual_clock.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace korallo;

namespace {

struct LoggerFixture : ::testing::Test {
    LoggerFixture() {
        // 09:05:03.007 local time, whatever the machine's zone.
        clock.setTime(kelpbox::fromQDateTime(QDateTime(QDate(2024, 3, 1), QTime(9, 5, 3, 7))));
    }
    Logger make(LogLevel level = LogLevel::info, const QString& tag = QStringLiteral("korallo")) {
        return Logger(tag, level, &clock, [this](const QByteArray& line) { lines.append(line); });
    }

    kelpbox::VirtualClock clock;
    QList<QByteArray> lines;
};

} // namespace

TEST_F(LoggerFixture, WarnLineByteForByte) {
    make().warn(QStringLiteral("transport idle 91s \u2014 forcing reconnect"));
    ASSERT_EQ(lines.size(), 1);
    // The dash leaves as its three UTF-8 bytes, and the colour reset comes before the closing
    // bracket, so only the three letters are coloured.
    EXPECT_EQ(lines[0], QByteArray("09:05:03.007 [\x1b[33mWRN\x1b[0m] korallo: transport idle 91s \xe2\x80\x94 forcing "
                                   "reconnect\n"));
}

TEST_F(LoggerFixture, LevelsTagsAndThreshold) {
    Logger logger = make();
    logger.info(QStringLiteral("a"));
    logger.error(QStringLiteral("b"));
    logger._log(LogLevel::debug, QStringLiteral("dropped"));
    logger._log(LogLevel::trace, QStringLiteral("dropped"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QByteArray("09:05:03.007 [\x1b[32mINF\x1b[0m] korallo: a\n"));
    EXPECT_EQ(lines[1], QByteArray("09:05:03.007 [\x1b[31mERR\x1b[0m] korallo: b\n"));

    // Nothing below info is written even when the logger is set lower.
    lines.clear();
    make(LogLevel::trace)._log(LogLevel::debug, QStringLiteral("x"));
    EXPECT_TRUE(lines.isEmpty());

    // A raised threshold drops info but still writes warnings.
    Logger quiet = make(LogLevel::warn);
    quiet.info(QStringLiteral("x"));
    quiet.warn(QStringLiteral("y"));
    // The list was cleared above and the debug call added nothing, so the one line here is
    // quiet's.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(" korallo: y\n"));

    EXPECT_EQ(Logger::_tag(LogLevel::trace), QStringLiteral("\x1b[90mTRC\x1b[0m"));
    EXPECT_EQ(Logger::_tag(LogLevel::debug), QStringLiteral("\x1b[36mDBG\x1b[0m"));
    EXPECT_EQ(Logger::_tag(LogLevel::off), QStringLiteral("\x1b[0m"));
}

TEST_F(LoggerFixture, SubLoggerAndTimePadding) {
    // Zero minutes, seconds and milliseconds show the padding: 0 ms must print as 000.
    clock.setTime(kelpbox::fromQDateTime(QDateTime(QDate(2024, 3, 1), QTime(23, 0, 0, 0))));
    make().sub().info(QStringLiteral("m"));
    ASSERT_EQ(lines.size(), 1);
    // The sub-logger extends its parent's tag and writes to the same sink.
    EXPECT_EQ(lines[0], QByteArray("23:00:00.000 [\x1b[32mINF\x1b[0m] korallo:sub: m\n"));
}
