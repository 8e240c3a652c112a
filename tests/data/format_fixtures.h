#pragma once

// Fixtures of the stored formats: hand-written documents in fixtures/, and a
// random source that gives chosen bytes so that sealed output is reproducible.

#include "base/clock.h"
#include "base/datetime.h"
#include "data/crypto/drive_crypto.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <deque>

namespace kelpbox::testing {

// A fixture file's bytes; one trailing newline, if an editor added it, is dropped.
inline QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(KELPBOX_FORMAT_FIXTURES "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
        return {};
    }
    QByteArray bytes = file.readAll();
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    return bytes;
}

inline QByteArray byteRange(int first, int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out.append(char(first + i));
    return out;
}

inline DateTime at(const char* iso) { return parseIso8601(QString::fromLatin1(iso)); }

inline CryptoConfig sampleCrypto() { return CryptoConfig{byteRange(0, 16), 210'000, byteRange(100, 45)}; }

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives the queued byte strings in order, then counts up from 0.
class FixedRandom final : public Random {
public:
    void queue(QByteArray bytes) { queued_.push_back(std::move(bytes)); }
    QByteArray bytes(int count) override {
        if (!queued_.empty()) {
            QByteArray next = queued_.front();
            queued_.pop_front();
            EXPECT_EQ(next.size(), count);
            return next;
        }
        QByteArray out;
        for (int i = 0; i < count; ++i)
            out.append(char(counter_++));
        return out;
    }

private:
    std::deque<QByteArray> queued_;
    unsigned char counter_ = 0;
};

} // namespace kelpbox::testing
