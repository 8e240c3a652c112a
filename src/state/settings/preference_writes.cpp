/*
 * Writes settings without letting a store's exception reach the caller, and opens the store for
 * holders that load theirs. Each write opens the store anew and picks the setter from the value's
 * type.
 */
#include "state/settings/preference_writes.h"

#include "base/async.h"
#include "base/errors.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSettings, "kelpbox.settings")

namespace kelpbox {

namespace {
QCoro::Task<> write(PreferenceStore& store, const QString& key, const QVariant& value) {
    // An invalid value means removal. Types without a branch of their own go to setInt, so a
    // qlonglong 42 takes the last one.
    if (!value.isValid())
        co_await store.remove(key);
    else if (value.typeId() == QMetaType::Bool)
        co_await store.setBool(key, value.toBool());
    else if (value.typeId() == QMetaType::QStringList)
        co_await store.setStringList(key, value.toStringList());
    else if (value.typeId() == QMetaType::QString)
        co_await store.setString(key, value.toString());
    else
        co_await store.setInt(key, value.toLongLong());
}
} // namespace

QCoro::Task<> writePreference(PreferenceOpener open, QString key, QVariant value) {
    try {
        auto store = co_await open();
        co_await write(*store, key, value);
    } catch (...) {
        qCInfo(lcSettings).noquote() << "setting" << key << "kept for this run only:"
                                     << errorText(std::current_exception());
    }
}

QCoro::Task<std::shared_ptr<PreferenceStore>> openAfterBuild(std::shared_ptr<bool> alive, PreferenceOpener open) {
    co_await nextTurn();
    if (!*alive)
        co_return std::shared_ptr<PreferenceStore>();
    auto store = co_await openPreferencesOrNone(std::move(open));
    // Tested again, because the holder may have gone while the store was opening.
    co_return *alive ? store : std::shared_ptr<PreferenceStore>();
}

QCoro::Task<> removePreferences(PreferenceOpener open, QStringList keys) {
    // One failed removal is logged and the next key is still tried.
    for (const QString& key : keys)
        co_await writePreference(open, key, QVariant());
}

} // namespace kelpbox
