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

QmlSnapshot ProviderWatch::current() const {
    if (provider_.isEmpty())
        return {}; // watching nothing: an owner that needs the value only some of the time
    if (const BoundQmlProvider bound = boundQmlProvider(this, provider_))
        return bound.entry->read(*bound.container, arg_);
    return {{}, false, false, QStringLiteral("Unknown provider %1").arg(provider_)};
}

void ProviderWatch::publish(QmlSnapshot next) {
    const bool first = !read_;
    read_ = true;
    if (next == shown_)
        return;
    shown_ = std::move(next);
    Q_EMIT updated();
    if (!first)
        Q_EMIT changed();
}

void ProviderWatch::resubscribe() {
    if (!complete_)
        return;
    subscription_.cancel();
    const BoundQmlProvider bound = provider_.isEmpty() ? BoundQmlProvider{} : boundQmlProvider(this, provider_);
    if (!provider_.isEmpty() && !bound)
        qCWarning(lcBridge).noquote() << QStringLiteral("Unknown provider %1").arg(provider_);
    // Read first, then listen: a read that brings the provider up to date
    // is no change to report.
    QmlSnapshot now = current();
    if (bound) {
        try {
            subscription_ = bound.entry->observe(*bound.container, arg_, [this] { refreshLater_.request(); });
        } catch (...) {
            // The provider failed to build: its failure is what we show.
        }
    }
    publish(std::move(now));
}

void ProviderWatch::refresh() {
    publish(current());
}

void ProviderWatch::invalidate() {
    if (const BoundQmlProvider bound = boundQmlProvider(this, provider_))
        bound.entry->invalidate(*bound.container, arg_);
}

} // namespace kelpbox
