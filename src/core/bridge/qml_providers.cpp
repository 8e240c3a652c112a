#include "core/bridge/qml_providers.h"

#include "core/bridge/qml_values.h"
#include "state/file_providers.h"
#include "state/onboarding_provider.h"
#include "state/telegram_providers.h"

#include <QHash>

namespace kelpbox {

namespace {

QVariant plain(bool v) { return v; }
QVariant plain(const std::optional<QString>& v) { return toQml(v); }
QVariant plain(const OptionalSession& v) { return toQml(v); }
QVariant plain(const SyncState& v) { return toQml(v); }
QVariant plain(std::int64_t v) { return QVariant::fromValue<qint64>(v); }
QVariant plain(const DownloadProgress& v) {
    QVariantMap m;
    for (auto it = v.begin(); it != v.end(); ++it)
        m.insert(it.key(), it.value());
    return m;
}
QVariant plain(const EncryptionState& v) {
    switch (v) {
    case EncryptionState::off: return QStringLiteral("off");
    case EncryptionState::on: return QStringLiteral("on");
    case EncryptionState::locked: return QStringLiteral("locked");
    case EncryptionState::unsupported: return QStringLiteral("unsupported");
    }
    return {};
}
template <typename T>
QVariant plain(const QList<T>& v) {
    return toQml(v);
}

template <typename P>
QmlProvider syncEntry(const P& p) {
    return {[&p](ProviderContainer& c, const QString&) {
                QmlSnapshot s;
                try {
                    s.value = plain(c.read(p));
                    s.hasValue = true;
                } catch (...) {
                    s.error = errorText(std::current_exception());
                }
                return s;
            },
            [&p](ProviderContainer& c, const QString&, std::function<void()> fn) { return c.observe(p, fn); },
            [&p](ProviderContainer& c, const QString&) { c.invalidate(p); }};
}

template <typename V>
QmlSnapshot asyncSnapshot(const AsyncValue<V>& v) {
    QmlSnapshot s;
    s.loading = v.isLoading();
    s.hasValue = v.hasValue();
    if (v.valueOrNull())
        s.value = plain(*v.valueOrNull());
    if (v.hasError())
        s.error = v.errorText();
    return s;
}

template <typename P>
QmlProvider futureEntry(const P& p) {
    return {[&p](ProviderContainer& c, const QString&) {
                try {
                    return asyncSnapshot(c.read(p));
                } catch (...) {
                    return QmlSnapshot{{}, false, false, errorText(std::current_exception())};
                }
            },
            [&p](ProviderContainer& c, const QString&, std::function<void()> fn) { return c.observe(p, fn); },
            [&p](ProviderContainer& c, const QString&) { c.invalidate(p); }};
}

template <typename F>
QmlProvider familyEntry(const F& f) {
    return {[&f](ProviderContainer& c, const QString& arg) {
                try {
                    return asyncSnapshot(c.read(f(arg)));
                } catch (...) {
                    return QmlSnapshot{{}, false, false, errorText(std::current_exception())};
                }
            },
            [&f](ProviderContainer& c, const QString& arg, std::function<void()> fn) { return c.observe(f(arg), fn); },
            [&f](ProviderContainer& c, const QString& arg) { c.invalidate(f(arg)); }};
}

const QHash<QString, QmlProvider>& table() {
    static const QHash<QString, QmlProvider> t = {
        {QStringLiteral("allFilesProvider"), futureEntry(allFilesProvider)},
        {QStringLiteral("allFoldersProvider"), futureEntry(allFoldersProvider)},
        {QStringLiteral("trashProvider"), futureEntry(trashProvider)},
        {QStringLiteral("pausedUploadsProvider"), futureEntry(pausedUploadsProvider)},
        {QStringLiteral("cacheSizeProvider"), futureEntry(cacheSizeProvider)},
        {QStringLiteral("cachedFileProvider"), familyEntry(cachedFileProvider)},
        {QStringLiteral("thumbnailProvider"), familyEntry(thumbnailProvider)},
        {QStringLiteral("syncStateProvider"), syncEntry(syncStateProvider)},
        {QStringLiteral("encryptionStateProvider"), syncEntry(encryptionStateProvider)},
        {QStringLiteral("canSendToChatsProvider"), syncEntry(canSendToChatsProvider)},
        {QStringLiteral("isTelegramConnectedProvider"), syncEntry(isTelegramConnectedProvider)},
        {QStringLiteral("downloadProgressProvider"), syncEntry(downloadProgressProvider)},
        {QStringLiteral("telegramSessionProvider"), syncEntry(telegramSessionProvider)},
        {QStringLiteral("hasAppCredentialsProvider"), syncEntry(hasAppCredentialsProvider)},
        {QStringLiteral("forwardTargetProvider"), syncEntry(forwardTargetProvider)},
        {QStringLiteral("onboardingDoneProvider"), syncEntry(onboardingDoneProvider)},
    };
    return t;
}

} // namespace

const QmlProvider* qmlProvider(const QString& name) {
    auto it = table().find(name);
    return it == table().end() ? nullptr : &it.value();
}

} // namespace kelpbox
