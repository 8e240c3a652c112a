/*
 * Turns the drive's photo list into a flat list model of month headings and rows of tiles. Changes
 * in the file or photo provider request a later reload, which copies the photos and rebuilds the
 * rows; a new column count rebuilds the rows from the copy already held. Nothing is loaded before
 * QML completes the object, since the container is only known then.
 */
#include "features/photos/photo_rows.h"

#include "core/bridge/app_bridge.h"
#include "core/bridge/qml_values.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"

#include <QQmlEngine>

namespace kelpbox {

namespace {
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
} // namespace

QList<PhotoMonth> groupPhotosByMonth(const QList<FileItem>& photos) {
    QList<PhotoMonth> months;
    // Maps a title to its index in `months`, so photos of one month join the same group even when
    // other months lie between them. An index stays valid when the list grows, unlike a pointer to
    // an element.
    QHash<QString, qsizetype> at;
    for (const FileItem& photo : photos) {
        const CivilTime t = localParts(photo.modified);
        // Months count from 1 while the table counts from 0: month 3 of 2025 gives "March 2025".
        const QString title = QLatin1String(kMonths[(t.month - 1) % 12]) + QLatin1Char(' ') + QString::number(t.year);
        auto it = at.find(title);
        if (it == at.end()) {
            it = at.insert(title, months.size());
            months.append({title, {}});
        }
        months[*it].photos.append(photo);
    }
    return months;
}

PhotoRowsModel::PhotoRowsModel(QObject* parent) : QAbstractListModel(parent) {}

PhotoRowsModel::~PhotoRowsModel() = default;

void PhotoRowsModel::componentComplete() {
    App* app = App::instance(qmlEngine(this));
    if (!app)
        return;
    container_ = &app->container();
    // Subscribing comes before the first reload, so a change right after that read is not missed.
    subscriptions_.push_back(container_->observe(allFilesProvider, [this] { reloadLater_.request(); }));
    subscriptions_.push_back(container_->observe(allPhotosProvider, [this] { reloadLater_.request(); }));
    reload();
}

void PhotoRowsModel::setColumns(int columns) {
    // At least one column is needed because rebuildRows steps through the photos by this number; a
    // step of zero would never end.
    columns = std::max(1, columns);
    if (columns == columns_)
        return;
    columns_ = columns;
    Q_EMIT columnsChanged();
    rebuildRows();
}

void PhotoRowsModel::reload() {
    // A requested reload can run after the container was disposed, when its providers must no
    // longer be read.
    if (!container_ || container_->isDisposed())
        return;
    // A list that failed before it ever loaded still counts as loading.
    loaded_ = container_->read(allFilesProvider).hasValue();
    photos_ = container_->read(allPhotosProvider);
    rebuildRows();
    Q_EMIT stateChanged();
}

void PhotoRowsModel::rebuildRows() {
    beginResetModel();
    rows_.clear();
    for (const PhotoMonth& month : groupPhotosByMonth(photos_)) {
        rows_.append({month.title, {}});
        // Seven photos in three columns give rows of 3, 3 and 1; mid() shortens the last one.
        for (qsizetype i = 0; i < month.photos.size(); i += columns_)
            rows_.append({QString(), month.photos.mid(i, columns_)});
    }
    endResetModel();
}

int PhotoRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant PhotoRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row& row = rows_[index.row()];
    switch (role) {
    // An empty title marks a row of tiles, so a heading must always have text.
    case KindRole: return row.title.isEmpty() ? QStringLiteral("tiles") : QStringLiteral("header");
    case TitleRole: return row.title;
    case FilesRole: return toQml(row.files);
    default: return {};
    }
}

QHash<int, QByteArray> PhotoRowsModel::roleNames() const {
    return {{KindRole, "kind"}, {TitleRole, "title"}, {FilesRole, "files"}};
}

} // namespace kelpbox
