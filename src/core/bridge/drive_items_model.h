#pragma once

// A list of the drive (files, folders or trash) as a list model keyed by item
// id, one role per field. A reload is applied by a keyed diff: rows whose item
// stays keep their place or move, changed rows report only the roles that
// changed, so delegates keep their state and a 100,000-row list is never
// rebuilt. Optionally limited to one folder's children.

#include "base/observable.h"

#include "core/bridge/next_turn.h"

#include "models/drive_records.h"

#include <QAbstractListModel>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace kelpbox {

// One item of any drive list. Labels derived from these fields are made only
// when a role asks for them.
struct DriveRow {
    QString id;
    QString name;
    std::optional<QString> parentId; // a file's folder, a folder's parent
    std::int64_t size = 0;
    DateTime modified{};
    bool isFolder = false;
    bool isFavorite = false;
    bool hasThumbnail = false;
    bool isEncrypted = false;
    bool trashed = false;
    DateTime trashedAt{};

    static DriveRow of(const FileItem& f);
    static DriveRow of(const Folder& f);
    static DriveRow of(const TrashedItem& t);
    bool operator==(const DriveRow&) const = default;
};

class DriveItemsModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    // A list provider's name; the search and favourites results take
    // ".files" or ".folders" after it.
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
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        ParentIdRole,
        SizeRole,
        SizeLabelRole,
        ModifiedRole,
        FileTypeRole,
        TypeLabelRole,
        IsFolderRole,
        IsFavoriteRole,
        HasThumbnailRole,
        IsEncryptedRole,
        TrashedRole,
        TrashedAtRole,
    };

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

    // Every role of a row by its name; empty for a row out of range.
    Q_INVOKABLE QVariantMap get(int row) const;
    Q_INVOKABLE int indexOf(const QString& id) const;

    void classBegin() override {}
    void componentComplete() override;

    // Applies a new list by its ids; a repeated id counts once.
    void setRows(std::vector<DriveRow> rows);
    const DriveRow& row(int i) const { return *rows_[size_t(i)]; }

    // Reorders beyond this many moved rows are reported as one layout change.
    static constexpr int kMaxMoves = 64;

signals:
    void providerChanged();
    void folderIdChanged();
    void limitChanged();
    void countChanged();
    void stateChanged();

private:
    using RowPtr = std::unique_ptr<DriveRow>;
    void resubscribe();
    void refresh();
    void applyFilter();
    // `place` holds each row's index in the new list, -1 when it goes; it is
    // kept aligned with the rows as they are removed and moved.
    void removeGone(std::vector<int>& place);
    void orderSurvivors(std::vector<int>& place, size_t nextSize);
    void insertNew(std::vector<DriveRow>& next);
    void reportChanges(std::vector<DriveRow>& next);

    QString provider_;
    QString folderId_;
    bool filterByFolder_ = false;
    int limit_ = -1;
    bool loading_ = false;
    bool loaded_ = false;
    QString error_;
    bool complete_ = false;
    OnNextTurn refreshLater_{this, [this] { refresh(); }};
    std::vector<RowPtr> rows_;
    std::vector<DriveRow> source_;
    Subscription subscription_;
};

} // namespace kelpbox
