#pragma once

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QCoroTask>

#include <cstdint>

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

// Deterministic bytes that differ at every offset of interest.
inline QByteArray patterned(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::uint32_t x = 2166136261u ^ std::uint32_t(seed);
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

} // namespace kelpbox::testing
