#pragma once

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QCoroTask>

namespace kelpbox::testing {

// Every chunk of a byte stream, joined, read to its end.
inline QCoro::Task<QByteArray> collect(QCoro::AsyncGenerator<QByteArray> stream) {
    QByteArray out;
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        out += *it;
        co_await ++it;
    }
    co_return out;
}

} // namespace kelpbox::testing
