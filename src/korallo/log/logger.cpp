/*
 * Formats a message as one line with local time, coloured level and logger tag, then passes it as
 * UTF-8 to a sink. The level test comes first, so a dropped message costs neither a clock read nor
 * formatting. The clock is held by plain pointer: one passed in must outlive the logger and those
 * made from it with sub().
 */
#include "korallo/log/logger.h"

#include "base/clock.h"
#include "base/datetime.h"

#include <cstdio>

namespace korallo {

namespace {

struct LevelStyle {
    const char* tag;
    const char* colour;
};

LevelStyle styleOf(LogLevel level) {
    switch (level) {
    case LogLevel::trace: return {"TRC", "\x1b[90m"};
    case LogLevel::debug: return {"DBG", "\x1b[36m"};
    case LogLevel::info: return {"INF", "\x1b[32m"};
    case LogLevel::warn: return {"WRN", "\x1b[33m"};
    case LogLevel::error: return {"ERR", "\x1b[31m"};
    case LogLevel::off: break;
    }
    return {"", ""};
}

// One fputs per line so that lines from several loggers never interleave
// mid-line. A GUI process may have no console: a failed write is ignored.
void writeToStderr(const QByteArray& line) { std::fputs(line.constData(), stderr); }

QString pad(int value, int width) { return QString::number(value).rightJustified(width, QLatin1Char('0')); }

} // namespace

// A null clock selects the system clock, an empty sink standard error.
Logger::Logger(QString tag, LogLevel level, const kelpbox::Clock* clock, Sink sink)
    : tag_(std::move(tag)), level_(level), clock_(clock ? clock : &kelpbox::SystemClock::instance()),
      sink_(sink ? std::move(sink) : Sink(writeToStderr)) {}

Logger Logger::sub() const { return Logger(tag_ + QStringLiteral(":sub"), level_, clock_, sink_); }

// Both limits apply: a logger set to warn refuses info, and one set to trace still refuses debug.
bool Logger::enabled(LogLevel level) const {
    // Whatever the configured level, nothing below info is ever written.
    return level >= level_ && level >= LogLevel::info;
}

void Logger::_log(LogLevel level, const QString& message) const {
    if (!enabled(level))
        return;
    const QString line = _now() + QStringLiteral(" [") + _tag(level) + QStringLiteral("] ") + tag_ +
                         QStringLiteral(": ") + message + QLatin1Char('\n');
    sink_(line.toUtf8());
}

QString Logger::_now() const {
    const kelpbox::CivilTime t = kelpbox::localParts(clock_->now());
    // Whole milliseconds, cut and not rounded: 45678 microseconds give "045".
    return pad(t.hour, 2) + QLatin1Char(':') + pad(t.minute, 2) + QLatin1Char(':') + pad(t.second, 2) +
           QLatin1Char('.') + pad(t.microsecond / 1000, 3);
}

QString Logger::_tag(LogLevel level) {
    const LevelStyle style = styleOf(level);
    // The closing sequence resets the colour, so only the tag is tinted.
    return QLatin1String(style.colour) + QLatin1String(style.tag) + QStringLiteral("\x1b[0m");
}

} // namespace korallo
