/*
 * Reads and writes typed settings over two untyped primitives, read and write, which each store
 * overrides. Getters pass the stored QVariant through a converter, so a value the converter
 * rejects looks the same as a missing key. Setters hand a QVariant to write, whose StateError
 * comes out through the returned task. Openers fail through their task too, and
 * openPreferencesOrNone turns that into a null pointer.
 */
#include "data/platform/preference_store.h"

#include "base/errors.h"

namespace kelpbox {

namespace {

// Apart from real booleans only the exact words count: "1", "True" or the number 1 give none.
std::optional<bool> boolOf(const QVariant& v) {
    if (!v.isValid())
        return std::nullopt;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // Text-based formats hand booleans back as text.
    const QString text = v.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<std::int64_t> intOf(const QVariant& v) {
    // QVariant would turn true into 1, so booleans are refused first. Numeric text such as "42"
    // passes, while "abc" clears ok and gives none.
    if (!v.isValid() || v.typeId() == QMetaType::Bool)
        return std::nullopt;
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(n) : std::nullopt;
}

std::optional<QString> stringOf(const QVariant& v) {
    // A list of one element would convert to that element, so lists are refused first. Numbers
    // come back as text, 42 as "42".
    if (!v.isValid() || v.typeId() == QMetaType::QStringList)
        return std::nullopt;
    return v.toString();
}

std::optional<QStringList> listOf(const QVariant& v) {
    if (!v.isValid())
        return std::nullopt;
    if (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList)
        return v.toStringList();
    // QSettings returns a one-element list as a plain string.
    if (v.typeId() == QMetaType::QString)
        return QStringList{v.toString()};
    return std::nullopt;
}

} // namespace

QCoro::Task<std::shared_ptr<PreferenceStore>> openPreferencesOrNone(PreferenceOpener open) {
    try {
        // Awaiting inside the try catches failures of the task as well as of the call; an
        // unawaited task would carry them past the handler.
        co_return co_await open();
    } catch (...) {
        co_return std::shared_ptr<PreferenceStore>();
    }
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const { return boolOf(read(key)); }
std::optional<std::int64_t> PreferenceStore::getInt(const QString& key) const { return intOf(read(key)); }
std::optional<QString> PreferenceStore::getString(const QString& key) const { return stringOf(read(key)); }
std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const { return listOf(read(key)); }

QCoro::Task<> PreferenceStore::setBool(QString key, bool value) {
    write(key, value);
    co_return;
}
QCoro::Task<> PreferenceStore::setInt(QString key, std::int64_t value) {
    write(key, QVariant::fromValue<qlonglong>(value));
    co_return;
}
QCoro::Task<> PreferenceStore::setString(QString key, QString value) {
    write(key, value);
    co_return;
}
QCoro::Task<> PreferenceStore::setStringList(QString key, QStringList value) {
    write(key, value);
    co_return;
}
QCoro::Task<> PreferenceStore::remove(QString key) {
    write(key, QVariant());
    co_return;
}

// --- SettingsPreferenceStore

SettingsPreferenceStore::SettingsPreferenceStore(std::unique_ptr<QSettings> settings)
    : settings_(std::move(settings)) {
    if (settings_->status() != QSettings::NoError)
        throw StateError(QStringLiteral("The preference store can't be read"));
}

PreferenceOpener SettingsPreferenceStore::opener() {
    return []() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
        co_return std::make_shared<SettingsPreferenceStore>(std::make_unique<QSettings>());
    };
}

QVariant SettingsPreferenceStore::read(const QString& key) const { return settings_->value(key); }

void SettingsPreferenceStore::write(const QString& key, const QVariant& value) {
    if (value.isValid())
        settings_->setValue(key, value);
    else
        settings_->remove(key);
    // A change can stay in memory until sync pushes it to storage, so the status is tested only
    // after it.
    settings_->sync();
    if (settings_->status() != QSettings::NoError || !settings_->isWritable())
        throw StateError(QStringLiteral("The preference store can't be written"));
}

// --- MemoryPreferenceStore

PreferenceOpener MemoryPreferenceStore::opener(std::shared_ptr<MemoryPreferenceStore> store) {
    return [store]() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
        // The store is a parameter of the inner lambda because the coroutine frame keeps
        // parameters; a capture lives in the closure, which may be gone on resuming.
        return [](std::shared_ptr<MemoryPreferenceStore> s) -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
            if (s->failOpen)
                throw StateError(QStringLiteral("The preference store can't be read"));
            co_return s;
        }(store);
    };
}

QVariant MemoryPreferenceStore::read(const QString& key) const { return values.value(key); }

void MemoryPreferenceStore::write(const QString& key, const QVariant& value) {
    // Thrown before the count and the map change, so a refused write leaves both as they were.
    if (failWrites)
        throw StateError(QStringLiteral("The preference store can't be written"));
    ++writeCount;
    if (value.isValid())
        values.insert(key, value);
    else
        values.remove(key);
}

} // namespace kelpbox
