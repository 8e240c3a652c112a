#pragma once

#include "base/errors.h"

#include <QString>

#include <concepts>
#include <exception>
#include <optional>
#include <utility>

namespace kelpbox {

// The value of an asynchronous provider: loading, data or error. The last
// data value stays readable while the provider reloads or after it failed.
template <typename T>
struct AsyncValue {
    enum class Status { loading, data, error };

    Status status = Status::loading;
    std::optional<T> value;
    std::exception_ptr error;

    static AsyncValue loading(std::optional<T> previous = std::nullopt) {
        return AsyncValue{Status::loading, std::move(previous), nullptr};
    }
    static AsyncValue data(T v) { return AsyncValue{Status::data, std::move(v), nullptr}; }
    static AsyncValue failure(std::exception_ptr e, std::optional<T> previous = std::nullopt) {
        return AsyncValue{Status::error, std::move(previous), std::move(e)};
    }

    bool isLoading() const { return status == Status::loading; }
    bool hasError() const { return status == Status::error; }
    bool hasValue() const { return value.has_value(); }
    bool hasData() const { return status == Status::data; }
    // The data of a finished load; none while loading or after a failure.
    // Pointers come only from a value that outlives them: one into a
    // temporary (`for (x : *c.read(p).dataOrNull())`) would dangle.
    const T* dataOrNull() const& { return status == Status::data ? &*value : nullptr; }
    const T* dataOrNull() const&& = delete;
    // The last data value, also while reloading.
    const T* valueOrNull() const& { return value ? &*value : nullptr; }
    const T* valueOrNull() const&& = delete;
    QString errorText() const { return error ? kelpbox::errorText(error) : QString(); }

    bool operator==(const AsyncValue& o) const {
        if (status != o.status || error != o.error || value.has_value() != o.value.has_value())
            return false;
        if constexpr (std::equality_comparable<T>)
            return !value || *value == *o.value;
        else
            return false;
    }
};

} // namespace kelpbox
