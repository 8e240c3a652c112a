#pragma once

// The recent files in their sections, as rows of a list view: a section's
// header, then its files, one per row in list mode or `columns` to a row in
// grid mode. Only the rows in view get a delegate, so a drive of 100,000
// files costs its visible rows; a change keeps the rows before and after it.

#include "base/observable.h"
#include "core/bridge/coalesced_turn.h"
#include "features/recent/recency.h"

#include <QAbstractListModel>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace kelpbox {

class ProviderContainer;

class RecentModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(bool grid READ grid WRITE setGrid NOTIFY layoutChanged)
    Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY layoutChanged)
    // Every file's id in display order, section after section.
    Q_PROPERTY(QStringList ids READ ids NOTIFY rowsChanged)
    Q_PROPERTY(QStringList sectionLabels READ sectionLabels NOTIFY rowsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY rowsChanged)
    // Loaded with no file, or failed.
    Q_PROPERTY(bool empty READ empty NOTIFY rowsChanged)

public:
    enum Role { KindRole = Qt::UserRole + 1, LabelRole, FilesRole, FirstRole };

    explicit RecentModel(QObject* parent = nullptr);
    ~RecentModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool grid() const { return grid_; }
    void setGrid(bool grid);
    int columns() const { return columns_; }
    void setColumns(int columns);
    QStringList ids() const { return ids_; }
    QStringList sectionLabels() const;
    bool loading() const { return loading_; }
    bool empty() const { return empty_; }

    void classBegin() override {}
    void componentComplete() override;

    // A file as a card or row reads it.
    static QVariantMap fileRow(const FileItem& file);

signals:
    void layoutChanged();
    void rowsChanged();

private:
    struct Row {
        bool header = false;
        QString label;
        bool first = false;
        std::vector<FileItem> files;
        bool operator==(const Row&) const = default;
    };
    void refresh();
    void apply(std::vector<Row> next);

    ProviderContainer* container_ = nullptr;
    Subscription subscription_;
    CoalescedTurn refreshLater_{this, [this] { refresh(); }};
    bool grid_ = true;
    int columns_ = 1;
    bool complete_ = false;
    bool loading_ = true;
    bool empty_ = false;
    QList<RecencySection> sections_;
    QStringList ids_;
    std::vector<Row> rows_;
};

} // namespace kelpbox
