#pragma once

// An in-memory SecureStore for tests and the app's test mode, with switches
// that make each kind of call fail the way an unreachable key storage does.

#include "data/platform/secure_store.h"

#include <QMap>
#include <QStringList>

namespace kelpbox {

class FakeSecureStore final : public SecureStore {
public:
    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString key) override;
    [[nodiscard]] QCoro::Task<> write(QString key, QString value) override;
    [[nodiscard]] QCoro::Task<> remove(QString key) override;

    // Direct access, bypassing the failure switches and the counters.
    std::optional<QString> value(const QString& key) const;
    void setValue(const QString& key, const QString& value) { entries_.insert(key, value); }
    bool contains(const QString& key) const { return entries_.contains(key); }
    QStringList keys() const { return entries_.keys(); }

    void setFailReads(bool fail) { failReads_ = fail; }
    void setFailWrites(bool fail) { failWrites_ = fail; }
    void setFailRemoves(bool fail) { failRemoves_ = fail; }

    int readCount() const { return reads_; }
    int writeCount() const { return writes_; }
    int removeCount() const { return removes_; }

private:
    QMap<QString, QString> entries_;
    bool failReads_ = false;
    bool failWrites_ = false;
    bool failRemoves_ = false;
    int reads_ = 0;
    int writes_ = 0;
    int removes_ = 0;
};

} // namespace kelpbox
