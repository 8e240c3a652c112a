#pragma once

// One device of the run: a faultrun_device process, driven a command a line.

#include "failure.h"
#include "roads.h"
#include "schedule.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

namespace kelpbox::faultrun {

struct Answer {
    bool ok = false;
    QByteArray text;
};

class Device {
public:
    // `parts`: the device that keeps the written keys alone.
    Device(Road& road, QString folder, int number, QString passphrase = kPassphrase, bool parts = false)
        : road_(road), folder_(std::move(folder)), number_(number), passphrase_(std::move(passphrase)),
          parts_(parts) {}
    ~Device() { kill(); }

    void start() {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start(road_.deviceProgram(),
                        (parts_ ? QStringList{QStringLiteral("parts")} : QStringList{}) + road_.deviceArguments() +
                            QStringList{folder_, QString::number(kPartSize), passphrase_} + road_.deviceTail());
        if (!readLineStarting("ready", 20'000))
            throw Failure{QStringLiteral("device %1 did not start").arg(number_)};
    }
    void kill() {
        if (!process_)
            return;
        // SIGKILL, and only while it still runs.
        if (process_->state() != QProcess::NotRunning)
            process_->kill();
        process_->waitForFinished(10'000);
        while (process_->canReadLine()) {
            const QByteArray line = process_->readLine().trimmed();
            if (line.startsWith("log "))
                heard(line.mid(4));
        }
        process_.reset();
    }
    bool alive() const { return process_ && process_->state() == QProcess::Running; }
    // Killed, and everything it kept of the drive gone (its sign-in stays):
    // started again, it is a new device.
    void wipe() {
        kill();
        QDir support(folder_ + QStringLiteral("/support/kelpbox"));
        for (const QString& f : support.entryList({QStringLiteral("index_*")}, QDir::Files))
            support.remove(f);
        QDir(folder_ + QStringLiteral("/cache")).removeRecursively();
        // Its index.log goes on: from here it holds nothing it published before.
        QFile log(folder_ + QStringLiteral("/index.log"));
        if (log.open(QIODevice::Append))
            log.write(QByteArray("{\"wiped\":") + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + "}\n");
    }

    int send(const QByteArray& command) {
        sentAt_ = QDateTime::currentMSecsSinceEpoch();
        const int seq = ++seq_;
        process_->write(QByteArray::number(seq) + ' ' + command + '\n');
        process_->waitForBytesWritten(1000);
        return seq;
    }
    // The answer to `seq`, or none when it did not come in time or the process died.
    std::optional<Answer> wait(int seq, int timeoutMs) {
        const QByteArray okPrefix = "ok " + QByteArray::number(seq);
        const QByteArray errPrefix = "err " + QByteArray::number(seq);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (process_ && process_->canReadLine()) {
                const QByteArray line = process_->readLine().trimmed();
                if (line.startsWith("log "))
                    heard(line.mid(4));
                for (const auto& [prefix, ok] : {std::pair{okPrefix, true}, std::pair{errPrefix, false}})
                    if (line == prefix || line.startsWith(prefix + ' '))
                        return Answer{ok, line.mid(prefix.size() + 1)};
            }
            if (!alive())
                return std::nullopt;
            process_->waitForReadyRead(50);
        }
        return std::nullopt;
    }
    std::optional<Answer> call(const QByteArray& command, int timeoutMs = 120'000) {
        return wait(send(command), timeoutMs);
    }
    int number() const { return number_; }
    void trace(bool on) { trace_ = on; }
    // When its last command went out, ms since the epoch.
    qint64 sentAt() const { return sentAt_; }

    const QString& folder() const { return folder_; }
    qint64 pid() const { return process_ ? process_->processId() : 0; }
    bool parts() const { return parts_; }
    // Its publish and delete trace lines heard since the last call.
    QList<QByteArray> takeEvents() { return std::exchange(events_, {}); }

private:
    // Every trace line goes to "trace.log" in its folder, kept for a failure's reader.
    void heard(const QByteArray& line) {
        if (!traceFile_.isOpen()) {
            QDir().mkpath(folder_);
            traceFile_.setFileName(folder_ + QStringLiteral("/trace.log"));
            traceFile_.open(QIODevice::Append);
        }
        traceFile_.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + line + '\n');
        if (trace_)
            std::printf("    d%d %s\n", number_, line.constData());
        if (line.startsWith("publish") || line.startsWith("parts "))
            events_.append(line);
    }

    bool readLineStarting(const QByteArray& prefix, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (process_->canReadLine())
                if (process_->readLine().startsWith(prefix))
                    return true;
            if (process_->state() == QProcess::NotRunning)
                return false;
            process_->waitForReadyRead(50);
        }
        return false;
    }

    Road& road_;
    QString folder_;
    int number_;
    QString passphrase_;
    std::unique_ptr<QProcess> process_;
    int seq_ = 0;
    bool trace_ = false;
    bool parts_ = false;
    QList<QByteArray> events_;
    qint64 sentAt_ = 0;
    QFile traceFile_;
};

} // namespace kelpbox::faultrun
