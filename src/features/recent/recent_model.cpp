/*
 * Turns the recent files into a flat list of header and file rows for a QML view. Once the element
 * is mounted, refresh() reads the files and the clock from the container, groups them by day, cuts
 * each section into rows and gives the result to apply(), which changes the stored rows as little
 * as it can. Provider changes and new grid settings ask for a later refresh() rather than running
 * it at once. The sections, ids and flags are stored before the rows change, and rowsChanged comes
 * last, when both agree.
 */
#include "features/recent/recent_model.h"

#include "features/files/browser_state.h"
#include "state/drive/derived_lists.h"
#include "state/platform/platform_providers.h"

namespace kelpbox {

RecentModel::RecentModel(QObject* parent) : QAbstractListModel(parent) {}

// Cancelled by hand because refreshLater_ is declared after subscription_ and so destroyed before
// it; a provider callback arriving in between would use a dead member.
RecentModel::~RecentModel() { subscription_.cancel(); }

int RecentModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

// A file outside any folder gets an empty parentId, so QML reads a string in either case.
QVariantMap RecentModel::fileRow(const FileItem& file) {
    return {{QStringLiteral("itemId"), file.id},
            {QStringLiteral("name"), file.name},
            {QStringLiteral("parentId"), file.folderId.value_or(QString())},
            {QStringLiteral("fileType"), int(file.type())},
            {QStringLiteral("typeLabel"), FileType::label(file.name)},
            {QStringLiteral("sizeLabel"), file.sizeLabel()},
            {QStringLiteral("hasThumbnail"), file.hasThumbnail},
            {QStringLiteral("isEncrypted"), file.isEncrypted}};
}

QVariant RecentModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    // A header row answers FilesRole with an empty list, and a file row answers LabelRole with an
    // empty string, so a delegate may read every role on both kinds of row.
    const Row& row = rows_[size_t(index.row())];
    switch (role) {
    case KindRole: return row.header ? QStringLiteral("header") : QStringLiteral("files");
    case LabelRole: return row.label;
    case FirstRole: return row.first;
    case FilesRole: {
        QVariantList out;
        out.reserve(qsizetype(row.files.size()));
        for (const FileItem& f : row.files)
            out.append(fileRow(f));
        return out;
    }
    default: return {};
    }
}

QHash<int, QByteArray> RecentModel::roleNames() const {
    return {{KindRole, "kind"}, {LabelRole, "label"}, {FilesRole, "files"}, {FirstRole, "first"}};
}

void RecentModel::setGrid(bool grid) {
    if (grid == grid_)
        return;
    // The property changes and notifies at once, while the rows are regrouped later. Setting grid
    // and columns together can thus share one rebuild. Before mounting, refresh() returns early
    // and componentComplete() uses the stored values.
    grid_ = grid;
    Q_EMIT layoutChanged();
    refreshLater_.request();
}

void RecentModel::setColumns(int columns) {
    // At least 1, because refresh() steps through a section by this number and a step of 0 would
    // never reach its end.
    columns = std::max(1, columns);
    if (columns == columns_)
        return;
    columns_ = columns;
    Q_EMIT layoutChanged();
    refreshLater_.request();
}

QStringList RecentModel::sectionLabels() const {
    QStringList out;
    for (const RecencySection& s : sections_)
        out.append(s.label);
    return out;
}

void RecentModel::componentComplete() {
    complete_ = true;
    container_ = containerOf(this);
    if (!container_)
        return;
    // Later changes go through refreshLater_, but the first rows are built directly below, so the
    // model is filled when this method returns.
    subscription_ = container_->observe(recentFilesProvider, [this] { refreshLater_.request(); });
    refresh();
}

void RecentModel::refresh() {
    if (!container_)
        return;
    const FilesValue files = container_->read(recentFilesProvider);
    // A failure shows as the empty state; loading as the placeholder.
    loading_ = files.isLoading() && !files.hasValue();
    // An error gives an empty list even if an older value is still there.
    const QList<FileItem> list = files.hasError() || !files.valueOrNull() ? QList<FileItem>{} : *files.valueOrNull();
    empty_ = !loading_ && list.isEmpty();
    // The clock is read once per grouping; the labels change at midnight only with a rebuild.
    sections_ = groupByRecency(list, container_->read(clockProvider)->now());
    ids_.clear();
    std::vector<Row> next;
    // With 3 columns, a section of 7 files makes rows of 3, 3 and 1; the rows of the next section
    // start afresh after its header. List mode ignores the column count.
    const size_t perRow = grid_ ? size_t(columns_) : 1;
    for (const RecencySection& section : sections_) {
        // next is still empty only for the very first header, which is how that row alone gets
        // `first`.
        next.push_back(Row{true, section.label, next.empty(), {}});
        for (qsizetype i = 0; i < section.files.size(); i += qsizetype(perRow)) {
            Row row;
            for (qsizetype j = i; j < std::min(section.files.size(), i + qsizetype(perRow)); ++j) {
                row.files.push_back(section.files[j]);
                ids_.append(section.files[j].id);
            }
            next.push_back(std::move(row));
        }
    }
    apply(std::move(next));
    Q_EMIT rowsChanged();
}

// Rows that stay at the start and at the end are kept as they are; only the
// run between them is replaced.
void RecentModel::apply(std::vector<Row> next) {
    // Example: old rows H A B C and new rows H A X Y C give head 2 and tail 1. The old middle is B
    // and the new one X Y, so row 2 is changed in place and one row is inserted at 3.
    size_t head = 0;
    while (head < rows_.size() && head < next.size() && rows_[head] == next[head])
        ++head;
    size_t tail = 0;
    // The tail may only use rows the head has not taken. Otherwise old A and new A A would count
    // the single old row twice, and the middle sizes below would wrap around.
    while (tail < rows_.size() - head && tail < next.size() - head &&
           rows_[rows_.size() - 1 - tail] == next[next.size() - 1 - tail])
        ++tail;
    const size_t oldMiddle = rows_.size() - head - tail;
    const size_t newMiddle = next.size() - head - tail;
    const size_t common = std::min(oldMiddle, newMiddle);
    // Rows changed in place first, then the surplus removed or added.
    for (size_t i = head; i < head + common; ++i)
        rows_[i] = next[i];
    if (common > 0)
        Q_EMIT dataChanged(index(int(head)), index(int(head + common - 1)));
    if (oldMiddle > common) {
        // Qt wants the inclusive range announced before the rows go and endRemoveRows() after, so
        // the erase has to stay between the two calls. The insertion below follows the same order.
        beginRemoveRows({}, int(head + common), int(head + oldMiddle - 1));
        rows_.erase(rows_.begin() + std::ptrdiff_t(head + common), rows_.begin() + std::ptrdiff_t(head + oldMiddle));
        endRemoveRows();
    } else if (newMiddle > common) {
        beginInsertRows({}, int(head + common), int(head + newMiddle - 1));
        rows_.insert(rows_.begin() + std::ptrdiff_t(head + common),
                     std::make_move_iterator(next.begin() + std::ptrdiff_t(head + common)),
                     std::make_move_iterator(next.begin() + std::ptrdiff_t(head + newMiddle)));
        endInsertRows();
    }
}

} // namespace kelpbox
