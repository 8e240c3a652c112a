#pragma once

#include "base/clock.h"
#include "base/errors.h"
#include "support/hex.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace korallo::testing {

using kelpbox::testing::hex;

// n bytes (i * mul + add) & 0xff: the deterministic inputs the golden values were made from.
inline QByteArray pattern(int n, int mul, int add) {
    QByteArray out(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        out[i] = char((i * mul + add) & 0xff);
    return out;
}

// Hands out preset bytes, so a secret drawn from it is known to the test.
class FixedRandom final : public kelpbox::Random {
public:
    explicit FixedRandom(QByteArray bytes) : bytes_(std::move(bytes)) {}
    QByteArray bytes(int count) override {
        QByteArray out = bytes_.left(count);
        bytes_.remove(0, count);
        ++draws;
        return out;
    }
    int draws = 0;

private:
    QByteArray bytes_;
};

// Runs `f` and checks that it throws E with exactly this message.
template <typename E>
void expectError(const std::function<void()>& f, const QString& message) {
    try {
        f();
        ADD_FAILURE() << "expected an error: " << message.toStdString();
    } catch (const E& e) {
        EXPECT_EQ(e.message().toStdString(), message.toStdString());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong error type: " << e.what();
    }
}

} // namespace korallo::testing
