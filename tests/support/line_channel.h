#pragma once

// Lines on stdin and stdout, for the helper processes that a test drives
// through their standard streams.

#include <QByteArray>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

namespace kelpbox::testing {

// One line on stdout, flushed at once: the driving test waits for it.
inline void sayLine(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Calls `onLine` with each non-empty line read from stdin; the application
// quits when stdin closes. Keep the notifier for as long as lines are wanted.
inline std::unique_ptr<QSocketNotifier> readStdinLines(std::function<void(const QByteArray&)> onLine) {
    auto input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    auto pending = std::make_shared<QByteArray>();
    QSocketNotifier* notifier = input.get();
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, pending, onLine] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            notifier->setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        pending->append(buffer, qsizetype(n));
        qsizetype end;
        while ((end = pending->indexOf('\n')) >= 0) {
            const QByteArray line = pending->left(end).trimmed();
            pending->remove(0, end + 1);
            if (!line.isEmpty())
                onLine(line);
        }
    });
    return input;
}

} // namespace kelpbox::testing
