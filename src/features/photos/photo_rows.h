#pragma once

// The photos page as rows: a heading per month, then rows of as many tiles
// as fit, so a list view builds only the rows on screen however many
// pictures the drive holds.

#include "base/observable.h"

#include "core/bridge/coalesced_turn.h"
#include "models/drive_records.h"

#include <QAbstractListModel>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

class ProviderContainer;

struct PhotoMonth {
    QString title; // "March 2025"
    QList<FileItem> photos;
};

// In the order each month first occurs in `photos`, each month's photos in list order.
QList<PhotoMonth> groupPhotosByMonth(const QList<FileItem>& photos);

class PhotoRowsModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)
    // False until the drive's file list first loaded.
    Q_PROPERTY(bool loaded READ loaded NOTIFY stateChanged)
    Q_PROPERTY(int photoCount READ photoCount NOTIFY stateChanged)

public:
    enum Role { KindRole = Qt::UserRole + 1, TitleRole, FilesRole };

    explicit PhotoRowsModel(QObject* parent = nullptr);
    ~PhotoRowsModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int columns() const { return columns_; }
    void setColumns(int columns);
    bool loaded() const { return loaded_; }
    int photoCount() const { return int(photos_.size()); }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void columnsChanged();
    void stateChanged();

private:
    struct Row {
        QString title; // a heading when set
        QList<FileItem> files;
    };
    void reload();
    void rebuildRows();

    ProviderContainer* container_ = nullptr;
    int columns_ = 1;
    bool loaded_ = false;
    QList<FileItem> photos_;
    QList<Row> rows_;
    std::vector<Subscription> subscriptions_;
    CoalescedTurn reloadLater_{this, [this] { reload(); }};
};

} // namespace kelpbox
