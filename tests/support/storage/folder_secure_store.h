#pragma once

// A key store kept as one JSON file in a folder, in the clear: for device
// processes of tests that are killed and started again, and for the app run
// on the loopback servers. Never a stand-in for the system's key storage
// outside tests.

#include "base/json.h"
#include "data/platform/secure_store.h"

#include <QFile>
#include <QSaveFile>

namespace kelpbox::testing {

class FolderSecureStore final : public SecureStore {
public:
    explicit FolderSecureStore(QString path) : path_(std::move(path)) {}

    QCoro::Task<std::optional<QString>> read(QString key) override {
        const Json all = load();
        if (!all.contains(toStd(key)))
            co_return std::nullopt;
        co_return QString::fromStdString(all[toStd(key)].get<std::string>());
    }
    QCoro::Task<> write(QString key, QString value) override {
        Json all = load();
        all[toStd(key)] = toStd(value);
        save(all);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        Json all = load();
        all.erase(toStd(key));
        save(all);
        co_return;
    }

private:
    Json load() const {
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? jsonParse(file.readAll()) : Json::object();
    }
    // All or nothing: a kill leaves the old file or the new one.
    void save(const Json& all) const {
        const QByteArray bytes = jsonDump(all);
        QSaveFile file(path_);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw SecureStoreException(QStringLiteral("Cannot write ") + path_);
    }

    QString path_;
};

} // namespace kelpbox::testing
