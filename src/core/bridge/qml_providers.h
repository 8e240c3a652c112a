#pragma once

// The providers QML may watch by name, each with the conversion of its value.

#include "base/observable.h"

#include "providers/provider_container.h"

#include <QString>
#include <QVariant>

#include <functional>

namespace kelpbox {

struct QmlSnapshot {
    QVariant value;
    bool loading = false;
    bool hasValue = false;
    QString error;

    bool operator==(const QmlSnapshot&) const = default;
};

struct QmlProvider {
    std::function<QmlSnapshot(ProviderContainer&, const QString& arg)> read;
    std::function<Subscription(ProviderContainer&, const QString& arg, std::function<void()>)> observe;
    std::function<void(ProviderContainer&, const QString& arg)> invalidate;
};

// None for a name QML may not watch.
const QmlProvider* qmlProvider(const QString& name);

// The entry named `name` and the container that `object`'s engine serves.
struct BoundQmlProvider {
    const QmlProvider* entry = nullptr;
    ProviderContainer* container = nullptr;
    explicit operator bool() const { return entry && container; }
};
// Empty when the name is unknown or the object's engine has no App.
BoundQmlProvider boundQmlProvider(const QObject* object, const QString& name);

} // namespace kelpbox
