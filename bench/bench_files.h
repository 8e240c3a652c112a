#pragma once

// Source files for the file-to-file benchmarks, and the plain copy that is
// their floor.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>

namespace kelpbox::bench {

inline constexpr std::int64_t MiB = 1 << 20;

inline QByteArray patterned(std::int64_t size) {
    QByteArray b(size, Qt::Uninitialized);
    for (std::int64_t i = 0; i < b.size(); ++i)
        b.data()[i] = char(i * 131 + 7);
    return b;
}

// A source file of `size` bytes, written once and left in the page cache.
class SourceFile {
public:
    explicit SourceFile(std::int64_t size) : path_(dir_.filePath(QStringLiteral("plain"))) {
        QFile f(path_);
        f.open(QIODevice::WriteOnly);
        const QByteArray chunk = patterned(MiB);
        for (std::int64_t done = 0; done < size; done += MiB)
            f.write(chunk);
    }
    const QString& path() const { return path_; }
    QString dir() const { return dir_.path(); }
    // A new destination per call, as the app writes into a fresh temporary
    // file; deleting the previous one is not timed.
    QString nextDestination(benchmark::State& state) {
        state.PauseTiming();
        QFile::remove(dir_.filePath(QString::number(count_)));
        state.ResumeTiming();
        return dir_.filePath(QString::number(++count_));
    }

private:
    QTemporaryDir dir_;
    QString path_;
    int count_ = 0;
};

// The read-write loop every file transfer sits on.
inline void copyFile(const QString& from, const QString& to) {
    QByteArray buffer(MiB, Qt::Uninitialized);
    QFile in(from), out(to);
    in.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    out.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (qint64 n; (n = in.read(buffer.data(), buffer.size())) > 0;)
        out.write(buffer.constData(), n);
}

} // namespace kelpbox::bench
