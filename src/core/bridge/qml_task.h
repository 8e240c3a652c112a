#pragma once

// Runs a task for QML and resolves to {ok, value, error}: the failure is kept
// as text and logged, never thrown into QML.

#include <QCoroTask>
#include <QVariant>

#include <functional>

namespace kelpbox {

QCoro::Task<QVariant> settled(QCoro::Task<> task);

// A settled map whose "value" is the task's result through `convert`.
template <typename T>
QCoro::Task<QVariant> settled(QCoro::Task<T> task, std::function<QVariant(const T&)> convert);

namespace detail {
QVariant settledOk(QVariant value);
QVariant settledFailure(const std::exception_ptr& error);
} // namespace detail

template <typename T>
QCoro::Task<QVariant> settled(QCoro::Task<T> task, std::function<QVariant(const T&)> convert) {
    std::exception_ptr failure;
    QVariant value;
    try {
        value = convert(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? detail::settledFailure(failure) : detail::settledOk(value);
}

} // namespace kelpbox
