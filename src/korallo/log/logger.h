#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace kelpbox {
class Clock;
}

namespace korallo {

// Lowest to highest; `off` is above every level that writes and has no tag.
enum class LogLevel { trace, debug, info, warn, error, off };

// Writes levelled lines "HH:MM:SS.mmm [TAG] tag: message" to standard error,
// the level tag coloured with ANSI sequences. Lines below `info` are dropped.
class Logger {
public:
    // Receives one whole line, newline included.
    using Sink = std::function<void(const QByteArray& line)>;

    explicit Logger(QString tag = QStringLiteral("korallo"), LogLevel level = LogLevel::info,
                    const kelpbox::Clock* clock = nullptr, Sink sink = {});

    const QString& tag() const { return tag_; }
    LogLevel level() const { return level_; }

    // A sender client's logger: the parent's tag followed by ":sub".
    Logger sub() const;

    void info(const QString& message) const { _log(LogLevel::info, message); }
    void warn(const QString& message) const { _log(LogLevel::warn, message); }
    void error(const QString& message) const { _log(LogLevel::error, message); }
    // Callers may test this before building a costly debug message.
    bool enabled(LogLevel level) const;

    void _log(LogLevel level, const QString& message) const;
    QString _now() const;
    static QString _tag(LogLevel level);

private:
    QString tag_;
    LogLevel level_;
    const kelpbox::Clock* clock_;
    Sink sink_;
};

} // namespace korallo
