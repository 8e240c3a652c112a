#include "core/bridge/drive_items_model.h"

#include "core/bridge/qml_providers.h"

#include <QSet>

namespace kelpbox {

namespace {
QString idOf(const QVariant& item) {
    return item.toMap().value(QStringLiteral("id")).toString();
}
} // namespace

DriveItemsModel::DriveItemsModel(QObject* parent) : QAbstractListModel(parent) {}

DriveItemsModel::~DriveItemsModel() {
    subscription_.cancel();
}

int DriveItemsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant DriveItemsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const QVariantMap item = rows_.at(index.row()).toMap();
    switch (role) {
    case ItemRole: return item;
    case IdRole: return item.value(QStringLiteral("id"));
    case NameRole:
    case Qt::DisplayRole: return item.value(QStringLiteral("name"));
    default: return {};
    }
}

QHash<int, QByteArray> DriveItemsModel::roleNames() const {
    return {{ItemRole, "item"}, {IdRole, "itemId"}, {NameRole, "name"}};
}

QVariantMap DriveItemsModel::get(int row) const {
    return row >= 0 && row < rows_.size() ? rows_.at(row).toMap() : QVariantMap();
}

void DriveItemsModel::setProvider(const QString& p) {
    if (p == provider_)
        return;
    provider_ = p;
    Q_EMIT providerChanged();
    resubscribe();
}

void DriveItemsModel::setFolderId(const QString& id) {
    if (id == folderId_)
        return;
    folderId_ = id;
    Q_EMIT folderIdChanged();
    setItems(filtered(source_));
}

void DriveItemsModel::setFilterByFolder(bool on) {
    if (on == filterByFolder_)
        return;
    filterByFolder_ = on;
    Q_EMIT folderIdChanged();
    setItems(filtered(source_));
}

void DriveItemsModel::setLimit(int limit) {
    if (limit == limit_)
        return;
    limit_ = limit;
    Q_EMIT limitChanged();
    setItems(filtered(source_));
}

void DriveItemsModel::componentComplete() {
    complete_ = true;
    resubscribe();
}

void DriveItemsModel::resubscribe() {
    if (!complete_)
        return;
    subscription_.cancel();
    const BoundQmlProvider bound = boundQmlProvider(this, provider_);
    if (!bound)
        return;
    try {
        subscription_ = bound.entry->observe(*bound.container, {}, [this] { refresh(); });
    } catch (...) {
    }
    refresh();
}

void DriveItemsModel::refresh() {
    const BoundQmlProvider bound = boundQmlProvider(this, provider_);
    if (!bound)
        return;
    const QmlSnapshot s = bound.entry->read(*bound.container, {});
    // A list without data counts as empty.
    source_ = s.value.toList();
    loading_ = s.loading;
    loaded_ = !s.loading && s.error.isEmpty() && s.hasValue;
    error_ = s.error;
    setItems(filtered(source_));
    Q_EMIT stateChanged();
}

QVariantList DriveItemsModel::filtered(const QVariantList& items) const {
    QVariantList out;
    for (const QVariant& v : items) {
        if (filterByFolder_) {
            const QVariantMap m = v.toMap();
            const QVariant parent = m.contains(QStringLiteral("parentId")) ? m.value(QStringLiteral("parentId"))
                                                                          : m.value(QStringLiteral("folderId"));
            const QString parentId = parent.isNull() ? QString() : parent.toString();
            if (parentId != folderId_)
                continue;
        }
        out.append(v);
        if (limit_ >= 0 && out.size() >= limit_)
            break;
    }
    return out;
}

void DriveItemsModel::setItems(const QVariantList& items) {
    const int before = int(rows_.size());
    QSet<QString> wanted;
    for (const QVariant& v : items)
        wanted.insert(idOf(v));
    // Rows whose item is gone.
    for (int i = int(rows_.size()) - 1; i >= 0; --i) {
        if (!wanted.contains(idOf(rows_.at(i)))) {
            beginRemoveRows({}, i, i);
            rows_.removeAt(i);
            endRemoveRows();
        }
    }
    // Then put each wanted item at its place, moving or inserting rows.
    for (int i = 0; i < items.size(); ++i) {
        const QString id = idOf(items.at(i));
        if (i >= rows_.size() || idOf(rows_.at(i)) != id) {
            int from = i + 1;
            while (from < rows_.size() && idOf(rows_.at(from)) != id)
                ++from;
            if (from >= rows_.size()) {
                beginInsertRows({}, i, i);
                rows_.insert(i, items.at(i));
                endInsertRows();
                continue;
            }
            beginMoveRows({}, from, from, {}, i);
            rows_.move(from, i);
            endMoveRows();
        }
        if (rows_.at(i) != items.at(i)) {
            rows_[i] = items.at(i);
            Q_EMIT dataChanged(index(i), index(i));
        }
    }
    if (rows_.size() != before)
        Q_EMIT countChanged();
}

} // namespace kelpbox
