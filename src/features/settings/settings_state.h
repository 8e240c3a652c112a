#pragma once

// What the settings pages show, read from the providers, and the changes
// they make through the controllers. Byte figures stay 64-bit; no failure
// reaches QML as an exception.

#include "features/settings/bound_state.h"

#include <QCoroQmlTask>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

// The storage figures, the cache limit, the automatic downloads and the
// kept-offline folders; also the settings page's storage and trash rows.
class StorageSettings : public BoundState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString trashSubtitle READ trashSubtitle NOTIFY changed)
    Q_PROPERTY(bool figuresLoaded READ figuresLoaded NOTIFY changed)
    Q_PROPERTY(qint64 otherBytes READ otherBytes NOTIFY changed)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    Q_PROPERTY(QString keptSubtitle READ keptSubtitle NOTIFY changed)
    Q_PROPERTY(QString otherSubtitle READ otherSubtitle NOTIFY changed)
    // 0 stands for no limit.
    Q_PROPERTY(qint64 limit READ limit NOTIFY changed)
    Q_PROPERTY(QString limitLabel READ limitLabel NOTIFY changed)
    Q_PROPERTY(QStringList mobileKinds READ mobileKinds NOTIFY changed)
    Q_PROPERTY(QStringList wifiKinds READ wifiKinds NOTIFY changed)
    Q_PROPERTY(QString mobileLabel READ mobileLabel NOTIFY changed)
    Q_PROPERTY(QString wifiLabel READ wifiLabel NOTIFY changed)
    Q_PROPERTY(qint64 maxBytes READ maxBytes NOTIFY changed)
    Q_PROPERTY(QString maxLabel READ maxLabel NOTIFY changed)
    Q_PROPERTY(bool wifiOnly READ wifiOnly NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    // [{id, name, subtitle}], sorted by name.
    Q_PROPERTY(QVariantList keptFolders READ keptFolders NOTIFY changed)

public:
    using BoundState::BoundState;

    QString summary() const { return summary_; }
    QString trashSubtitle() const { return trashSubtitle_; }
    bool figuresLoaded() const { return figuresLoaded_; }
    qint64 otherBytes() const { return otherBytes_; }
    QString totalText() const { return totalText_; }
    QString keptSubtitle() const { return keptSubtitle_; }
    QString otherSubtitle() const { return otherSubtitle_; }
    qint64 limit() const { return limit_; }
    QString limitLabel() const { return limitLabel_; }
    QStringList mobileKinds() const { return mobileKinds_; }
    QStringList wifiKinds() const { return wifiKinds_; }
    QString mobileLabel() const { return mobileLabel_; }
    QString wifiLabel() const { return wifiLabel_; }
    qint64 maxBytes() const { return maxBytes_; }
    QString maxLabel() const { return maxLabel_; }
    bool wifiOnly() const { return wifiOnly_; }
    QString statusLine() const { return statusLine_; }
    QVariantList keptFolders() const { return keptFolders_; }

    // The choice lists' labels; 0 is "No limit".
    Q_INVOKABLE QString limitLabelOf(qint64 bytes) const;
    Q_INVOKABLE QString sizeLabelOf(qint64 bytes) const;
    // [{value, label, icon}] of the automatic-download kinds, in order.
    Q_INVOKABLE QVariantList autoDownloadKinds() const;

    // Each resolves to {ok, value, error}. `bytes` 0 sets no limit.
    Q_INVOKABLE QCoro::QmlTask setLimit(qint64 bytes);
    Q_INVOKABLE QCoro::QmlTask setAutoDownload(const QString& kind, bool on, bool wifi);
    Q_INVOKABLE QCoro::QmlTask setMaxBytes(qint64 bytes);
    Q_INVOKABLE QCoro::QmlTask setWifiOnly(bool on);
    Q_INVOKABLE QCoro::QmlTask stopKeeping(const QString& folderId);
    // Deletes every cached file outside the kept folders; the value tells
    // whether kept files were spared.
    Q_INVOKABLE QCoro::QmlTask clearDownloads();

protected:
    void bind() override;
    void refresh() override;

private:
    QString summary_, trashSubtitle_, totalText_, keptSubtitle_, otherSubtitle_, limitLabel_;
    QString mobileLabel_, wifiLabel_, maxLabel_, statusLine_;
    bool figuresLoaded_ = false;
    bool wifiOnly_ = true;
    qint64 otherBytes_ = 0, limit_ = 0, maxBytes_ = 0;
    QStringList mobileKinds_, wifiKinds_;
    QVariantList keptFolders_;
};

// The auto-sort page: a row per kind with its destination.
class SortRulesState : public BoundState {
    Q_OBJECT
    QML_ELEMENT

    // [{kind, label, icon, destination, hasRule}] in the page's order.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(QString intro READ intro NOTIFY changed)

public:
    using BoundState::BoundState;
    QVariantList rows() const { return rows_; }
    bool empty() const { return empty_; }
    QString intro() const { return intro_; }
    Q_INVOKABLE QString sortedText(int moved) const;

protected:
    void bind() override;
    void refresh() override;

private:
    QVariantList rows_;
    bool empty_ = true;
    QString intro_;
};

// Keeps the offline folders and the cache limit alive while the application
// runs: the shell mounts it once.
class OfflineKeeper : public BoundState {
    Q_OBJECT
    QML_ELEMENT

public:
    using BoundState::BoundState;

protected:
    void bind() override;
    void refresh() override {}
};

} // namespace kelpbox
