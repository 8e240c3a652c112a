#include "core/bridge/provider_watch.h"

#include "core/bridge/qml_providers.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcBridge)

namespace kelpbox {

ProviderWatch::ProviderWatch(QObject* parent) : QObject(parent) {}

ProviderWatch::~ProviderWatch() {
    subscription_.cancel();
}

void ProviderWatch::setProvider(const QString& name) {
    if (name == provider_)
        return;
    provider_ = name;
    Q_EMIT providerChanged();
    resubscribe();
}

void ProviderWatch::setArg(const QString& arg) {
    if (arg == arg_)
        return;
    arg_ = arg;
    Q_EMIT argChanged();
    resubscribe();
}

void ProviderWatch::componentComplete() {
    complete_ = true;
    resubscribe();
}

void ProviderWatch::resubscribe() {
    if (!complete_)
        return;
    subscription_.cancel();
    if (provider_.isEmpty()) {
        // Watching nothing: an owner that needs the value only some of the time.
        value_ = {};
        loading_ = hasValue_ = false;
        error_.clear();
        Q_EMIT changed();
        return;
    }
    const BoundQmlProvider bound = boundQmlProvider(this, provider_);
    if (!bound) {
        error_ = QStringLiteral("Unknown provider %1").arg(provider_);
        qCWarning(lcBridge).noquote() << error_;
        Q_EMIT changed();
        return;
    }
    try {
        subscription_ = bound.entry->observe(*bound.container, arg_, [this] { refreshLater_.request(); });
    } catch (...) {
        // The provider failed to build: its failure is what we show.
    }
    refresh();
}

void ProviderWatch::refresh() {
    if (provider_.isEmpty())
        return;
    const BoundQmlProvider bound = boundQmlProvider(this, provider_);
    if (!bound)
        return;
    const QmlSnapshot s = bound.entry->read(*bound.container, arg_);
    value_ = s.value;
    loading_ = s.loading;
    hasValue_ = s.hasValue;
    error_ = s.error;
    Q_EMIT changed();
}

void ProviderWatch::invalidate() {
    if (const BoundQmlProvider bound = boundQmlProvider(this, provider_))
        bound.entry->invalidate(*bound.container, arg_);
}

} // namespace kelpbox
