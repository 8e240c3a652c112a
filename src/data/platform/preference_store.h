#pragma once

// The persistent key-value store of user settings. Opening may fail; every
// caller treats a store it cannot open or write as absent, best effort.

#include <QCoroTask>
#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelpbox {

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    // None when the key is missing or holds another type.
    std::optional<bool> getBool(const QString& key) const;
    std::optional<std::int64_t> getInt(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    // Complete once written; a refused write fails.
    [[nodiscard]] QCoro::Task<> setBool(QString key, bool value);
    [[nodiscard]] QCoro::Task<> setInt(QString key, std::int64_t value);
    [[nodiscard]] QCoro::Task<> setString(QString key, QString value);
    [[nodiscard]] QCoro::Task<> setStringList(QString key, QStringList value);
    [[nodiscard]] QCoro::Task<> remove(QString key);

protected:
    // The stored value, invalid when missing.
    virtual QVariant read(const QString& key) const = 0;
    // An invalid value removes the key; throws when the write is refused.
    virtual void write(const QString& key, const QVariant& value) = 0;
};

// Opens the store; fails when it cannot be opened.
using PreferenceOpener = std::function<QCoro::Task<std::shared_ptr<PreferenceStore>>()>;

// The store opened through `open`, or none when opening failed for any reason.
[[nodiscard]] QCoro::Task<std::shared_ptr<PreferenceStore>> openPreferencesOrNone(PreferenceOpener open);

// QSettings in the platform's native place for the user's settings.
class SettingsPreferenceStore final : public PreferenceStore {
public:
    // Fails with StateError when the settings cannot be read.
    explicit SettingsPreferenceStore(std::unique_ptr<QSettings> settings);
    static PreferenceOpener opener();

protected:
    QVariant read(const QString& key) const override;
    void write(const QString& key, const QVariant& value) override;

private:
    std::unique_ptr<QSettings> settings_;
};

// A store in memory, for tests and tools; can be told to refuse opening or writing.
class MemoryPreferenceStore final : public PreferenceStore {
public:
    // An opener over this very store (shared), honouring `failOpen`.
    static PreferenceOpener opener(std::shared_ptr<MemoryPreferenceStore> store);

    bool failOpen = false;
    bool failWrites = false;
    int writeCount = 0;
    QMap<QString, QVariant> values;

protected:
    QVariant read(const QString& key) const override;
    void write(const QString& key, const QVariant& value) override;
};

} // namespace kelpbox
