#pragma once

// A list provider (files, folders or trash) as a list model keyed by item id:
// a reload moves, inserts and removes rows rather than resetting them, so
// delegates keep their state. Optionally limited to one folder's children.

#include "base/observable.h"

#include <QAbstractListModel>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

class DriveItemsModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(QString provider READ provider WRITE setProvider NOTIFY providerChanged)
    // With `filterByFolder`, only the items directly in this folder ("" for the top level).
    Q_PROPERTY(QString folderId READ folderId WRITE setFolderId NOTIFY folderIdChanged)
    Q_PROPERTY(bool filterByFolder READ filterByFolder WRITE setFilterByFolder NOTIFY folderIdChanged)
    // At most this many rows; below 0 for all.
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)

public:
    enum Role { ItemRole = Qt::UserRole + 1, IdRole, NameRole };

    explicit DriveItemsModel(QObject* parent = nullptr);
    ~DriveItemsModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString provider() const { return provider_; }
    void setProvider(const QString& p);
    QString folderId() const { return folderId_; }
    void setFolderId(const QString& id);
    bool filterByFolder() const { return filterByFolder_; }
    void setFilterByFolder(bool on);
    int limit() const { return limit_; }
    void setLimit(int limit);
    bool loading() const { return loading_; }
    bool loaded() const { return loaded_; }
    QString error() const { return error_; }

    Q_INVOKABLE QVariantMap get(int row) const;

    void classBegin() override {}
    void componentComplete() override;

    // Applies a new list (maps with an "id"), keeping rows whose id stays.
    void setItems(const QVariantList& items);

signals:
    void providerChanged();
    void folderIdChanged();
    void limitChanged();
    void countChanged();
    void stateChanged();

private:
    void resubscribe();
    void refresh();
    QVariantList filtered(const QVariantList& items) const;

    QString provider_;
    QString folderId_;
    bool filterByFolder_ = false;
    int limit_ = -1;
    bool loading_ = false;
    bool loaded_ = false;
    QString error_;
    bool complete_ = false;
    QVariantList rows_;
    QVariantList source_;
    Subscription subscription_;
};

} // namespace kelpbox
