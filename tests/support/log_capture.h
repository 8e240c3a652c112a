#pragma once

// Every Qt log line written while it lives, from any thread, each as
// "category: text", before it goes on to the handler that was there before.
// Debug lines are kept when their category is enabled.

#include <QMessageLogContext>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

namespace kelpbox::testing {

class LogCapture {
public:
    LogCapture() {
        QMutexLocker lock(&mutex());
        all().clear();
        previous() = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            QtMessageHandler next = nullptr;
            {
                QMutexLocker lock(&mutex());
                all().append(QString::fromLatin1(context.category ? context.category : "default")
                             + QStringLiteral(": ") + text);
                next = previous();
            }
            if (next)
                next(type, context, text);
        });
    }
    ~LogCapture() {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(previous());
        previous() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static QStringList lines() {
        QMutexLocker lock(&mutex());
        return all();
    }

private:
    static QMutex& mutex() {
        static QMutex m;
        return m;
    }
    static QStringList& all() {
        static QStringList kept;
        return kept;
    }
    static QtMessageHandler& previous() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
};

} // namespace kelpbox::testing
