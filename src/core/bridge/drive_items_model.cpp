/*
 * Shows one of several named drive lists to QML as a flat list model and updates it in small
 * steps, so that views keep their delegates and scroll position. A provider name picks a RowSource
 * from a table; resubscribe observes it, refresh reads it into source_, and applyFilter narrows
 * that copy by folder and limit without reading again. The result goes to setRows, which compares
 * it with rows_ by id and then removes, reorders, inserts and reports changed fields, in that
 * order. Nothing is read until componentComplete has run.
 */
#include "core/bridge/drive_items_model.h"

#include "core/bridge/app_bridge.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/search/search_providers.h"

#include <QLoggingCategory>
#include <QQmlEngine>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcBridge)

namespace kelpbox {

DriveRow DriveRow::of(const FileItem& f) {
    DriveRow r;
    r.id = f.id;
    r.name = f.name;
    r.parentId = f.folderId;
    r.size = f.size;
    r.modified = f.modified;
    r.isFavorite = f.isFavorite;
    r.hasThumbnail = f.hasThumbnail;
    r.isEncrypted = f.isEncrypted;
    return r;
}

DriveRow DriveRow::of(const Folder& f) {
    DriveRow r;
    r.id = f.id;
    r.name = f.name;
    r.parentId = f.parentId;
    r.modified = f.modified;
    r.isFolder = true;
    r.isFavorite = f.isFavorite;
    return r;
}

// A trashed folder carries a size too, which is why data() gives it a size label while other
// folders get none.
DriveRow DriveRow::of(const TrashedItem& t) {
    DriveRow r;
    r.id = t.id;
    r.name = t.name;
    r.size = t.size;
    r.isFolder = t.isFolder;
    r.trashed = true;
    r.trashedAt = t.trashedAt;
    return r;
}

namespace {

// ---------------------------------------------------------------------------
// The lists a model may show, read straight from their typed providers.

struct RowSnapshot {
    // Rows, loading and error are independent: a list can hold rows while it loads again or after
    // it has failed.
    std::vector<DriveRow> rows;
    bool loading = false;
    bool hasValue = false;
    QString error;
};

// The two functions hide the provider's type, so that one table can hold providers of files,
// folders, trash and search results.
struct RowSource {
    std::function<Subscription(ProviderContainer&, std::function<void()>)> observe;
    std::function<RowSnapshot(ProviderContainer&)> read;
};

template <typename T>
std::vector<DriveRow> rowsOf(const QList<T>& items) {
    std::vector<DriveRow> rows;
    rows.reserve(size_t(items.size()));
    for (const T& item : items)
        rows.push_back(DriveRow::of(item));
    return rows;
}

template <typename V, typename Pick>
RowSnapshot snapshotOf(const AsyncValue<V>& v, Pick pick) {
    RowSnapshot s;
    s.loading = v.isLoading();
    s.hasValue = v.hasValue();
    if (v.valueOrNull())
        s.rows = rowsOf(pick(*v.valueOrNull()));
    if (v.hasError())
        s.error = v.errorText();
    return s;
}

template <typename P, typename Snapshot>
RowSource source(const P& provider, Snapshot snapshot) {
    // The provider is captured by reference and the table is static, so only providers that live
    // as long as the program may be passed in.
    return {[&provider](ProviderContainer& c, std::function<void()> fn) { return c.observe(provider, fn); },
            [&provider, snapshot](ProviderContainer& c) { return snapshot(c.read(provider)); }};
}

template <typename P>
RowSource listSource(const P& provider) {
    return source(provider, [](const auto& v) { return snapshotOf(v, [](const auto& list) { return list; }); });
}

template <typename P>
RowSource plainListSource(const P& provider) {
    // A plain list has no loading or failed state, so its snapshot always counts as having a
    // value.
    return source(provider, [](const auto& list) { return RowSnapshot{rowsOf(list), false, true, {}}; });
}

// Splits one search result into a list of files and a list of folders, each observing and reading
// the same provider on its own.
template <typename P>
std::pair<RowSource, RowSource> resultsSources(const P& provider) {
    return {source(provider, [](const auto& v) { return snapshotOf(v, [](const SearchResults& r) { return r.files; }); }),
            source(provider,
                   [](const auto& v) { return snapshotOf(v, [](const SearchResults& r) { return r.folders; }); })};
}

// The keys are the texts QML gives as the model's provider. A list not entered here is reported as
// unknown by resubscribe.
const QHash<QString, RowSource>& rowSources() {
    static const QHash<QString, RowSource> table = [] {
        QHash<QString, RowSource> t{
            {QStringLiteral("allFilesProvider"), listSource(allFilesProvider)},
            {QStringLiteral("allFoldersProvider"), listSource(allFoldersProvider)},
            {QStringLiteral("trashProvider"), listSource(trashProvider)},
            {QStringLiteral("currentFilesProvider"), listSource(currentFilesProvider)},
            {QStringLiteral("currentFoldersProvider"), listSource(currentFoldersProvider)},
            {QStringLiteral("breadcrumbTrailProvider"), listSource(breadcrumbTrailProvider)},
            {QStringLiteral("recentFilesProvider"), listSource(recentFilesProvider)},
            {QStringLiteral("allPhotosProvider"), plainListSource(allPhotosProvider)},
            {QStringLiteral("allAudioProvider"), plainListSource(allAudioProvider)},
        };
        const auto search = resultsSources(searchResultsProvider);
        t.insert(QStringLiteral("searchResultsProvider.files"), search.first);
        t.insert(QStringLiteral("searchResultsProvider.folders"), search.second);
        const auto favorites = resultsSources(favoritesProvider);
        t.insert(QStringLiteral("favoritesProvider.files"), favorites.first);
        t.insert(QStringLiteral("favoritesProvider.folders"), favorites.second);
        return t;
    }();
    return table;
}

// The roles whose value differs between two versions of a row.
QList<int> changedRoles(const DriveRow& a, const DriveRow& b) {
    QList<int> roles;
    // data() works out the file type and its label from the name, so a rename has to report them
    // as well.
    if (a.name != b.name)
        roles << DriveItemsModel::NameRole << DriveItemsModel::FileTypeRole << DriveItemsModel::TypeLabelRole;
    if (a.parentId != b.parentId)
        roles << DriveItemsModel::ParentIdRole;
    if (a.size != b.size)
        roles << DriveItemsModel::SizeRole << DriveItemsModel::SizeLabelRole;
    if (a.modified != b.modified)
        roles << DriveItemsModel::ModifiedRole;
    if (a.isFolder != b.isFolder)
        roles << DriveItemsModel::IsFolderRole << DriveItemsModel::FileTypeRole << DriveItemsModel::TypeLabelRole;
    if (a.isFavorite != b.isFavorite)
        roles << DriveItemsModel::IsFavoriteRole;
    if (a.hasThumbnail != b.hasThumbnail)
        roles << DriveItemsModel::HasThumbnailRole;
    if (a.isEncrypted != b.isEncrypted)
        roles << DriveItemsModel::IsEncryptedRole;
    if (a.trashed != b.trashed)
        roles << DriveItemsModel::TrashedRole;
    if (a.trashedAt != b.trashedAt)
        roles << DriveItemsModel::TrashedAtRole;
    return roles;
}

} // namespace

// ---------------------------------------------------------------------------

DriveItemsModel::DriveItemsModel(QObject* parent) : QAbstractListModel(parent) {}

DriveItemsModel::~DriveItemsModel() {
    // The callback captures this model, so the watch ends before the members it uses are
    // destroyed.
    subscription_.cancel();
}

int DriveItemsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row of this list, and rows have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant DriveItemsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const DriveRow& r = *rows_[size_t(index.row())];
    switch (role) {
    case IdRole: return r.id;
    case Qt::DisplayRole:
    case NameRole: return r.name;
    // A missing parent is sent as a null pointer value, which QML sees as null rather than
    // undefined.
    case ParentIdRole: return r.parentId ? QVariant(*r.parentId) : QVariant::fromValue(nullptr);
    case SizeRole: return QVariant::fromValue<qint64>(r.size);
    case SizeLabelRole: return r.isFolder && !r.trashed ? QString() : formatBytes(r.size);
    case ModifiedRole: return toQDateTime(r.modified);
    case FileTypeRole: return r.isFolder ? -1 : int(FileType::fromFileName(r.name));
    case TypeLabelRole: return r.isFolder ? QString() : FileType::label(r.name);
    case IsFolderRole: return r.isFolder;
    case IsFavoriteRole: return r.isFavorite;
    case HasThumbnailRole: return r.hasThumbnail;
    case IsEncryptedRole: return r.isEncrypted;
    case TrashedRole: return r.trashed;
    case TrashedAtRole: return r.trashed ? QVariant(toQDateTime(r.trashedAt)) : QVariant::fromValue(nullptr);
    default: return {};
    }
}

QHash<int, QByteArray> DriveItemsModel::roleNames() const {
    return {{IdRole, "itemId"},           {NameRole, "name"},
            {ParentIdRole, "parentId"},   {SizeRole, "size"},
            {SizeLabelRole, "sizeLabel"}, {ModifiedRole, "modified"},
            {FileTypeRole, "fileType"},   {TypeLabelRole, "typeLabel"},
            {IsFolderRole, "isFolder"},   {IsFavoriteRole, "isFavorite"},
            {HasThumbnailRole, "hasThumbnail"}, {IsEncryptedRole, "isEncrypted"},
            {TrashedRole, "trashed"},     {TrashedAtRole, "trashedAt"}};
}

// Collects every named role of a row through data(). The map is a copy and does not follow later
// changes; a row out of range gives an empty map.
QVariantMap DriveItemsModel::get(int row) const {
    QVariantMap m;
    if (row < 0 || row >= int(rows_.size()))
        return m;
    const QModelIndex at = index(row);
    const auto names = roleNames();
    for (auto it = names.begin(); it != names.end(); ++it)
        m.insert(QString::fromLatin1(it.value()), data(at, it.key()));
    return m;
}

int DriveItemsModel::indexOf(const QString& id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->id == id)
            return int(i);
    return -1;
}

// While the component is still being created, resubscribe returns at once, so the order in which
// QML assigns the properties does not matter.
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
    applyFilter();
}

void DriveItemsModel::setFilterByFolder(bool on) {
    if (on == filterByFolder_)
        return;
    filterByFolder_ = on;
    Q_EMIT folderIdChanged();
    applyFilter();
}

void DriveItemsModel::setLimit(int limit) {
    if (limit == limit_)
        return;
    limit_ = limit;
    Q_EMIT limitChanged();
    applyFilter();
}

void DriveItemsModel::componentComplete() {
    complete_ = true;
    resubscribe();
}

void DriveItemsModel::resubscribe() {
    if (!complete_)
        return;
    // The old watch ends before the new list is looked up, so notices from the former provider
    // cannot refresh this one.
    subscription_.cancel();
    auto it = rowSources().find(provider_);
    App* app = App::instance(qmlEngine(this));
    if (it == rowSources().end() || !app) {
        error_ = QStringLiteral("Unknown list %1").arg(provider_);
        qCWarning(lcBridge).noquote() << error_;
        Q_EMIT stateChanged();
        return;
    }
    try {
        subscription_ = it->observe(app->container(), [this] { refreshLater_.request(); });
    } catch (...) {
        // The provider failed to build: its failure is what refresh shows.
    }
    refresh();
}

// If the read throws, the snapshot keeps its empty rows and takes the error's text, so a failing
// provider clears the list instead of throwing into the event loop.
void DriveItemsModel::refresh() {
    auto it = rowSources().find(provider_);
    App* app = App::instance(qmlEngine(this));
    if (it == rowSources().end() || !app)
        return;
    RowSnapshot s;
    try {
        s = it->read(app->container());
    } catch (...) {
        s.error = errorText(std::current_exception());
    }
    // A list without data counts as empty.
    source_ = std::move(s.rows);
    loading_ = s.loading;
    // A list that is loading again has rows but does not count as loaded; nor does one that
    // carries an error.
    loaded_ = !s.loading && s.error.isEmpty() && s.hasValue;
    error_ = s.error;
    // The rows are updated before stateChanged goes out, so its handlers find the list that
    // belongs to the new state.
    applyFilter();
    Q_EMIT stateChanged();
}

// source_ stays whole, so a wider filter can bring rows back without a new read. A negative limit
// means no limit. The limit counts matching rows: with parents X, Y, X, folder X and limit 2, the
// first and third rows are shown.
void DriveItemsModel::applyFilter() {
    if (!filterByFolder_ && limit_ < 0) {
        setRows(source_);
        return;
    }
    std::vector<DriveRow> out;
    for (const DriveRow& r : source_) {
        // A row without a parent compares as the empty text, so an empty folderId selects the top
        // level.
        if (filterByFolder_ && r.parentId.value_or(QString()) != folderId_)
            continue;
        out.push_back(r);
        if (limit_ >= 0 && int(out.size()) >= limit_)
            break;
    }
    setRows(std::move(out));
}

// ---------------------------------------------------------------------------
// The keyed diff. Each step is one pass over the rows; rows are held by
// pointer, so a removal, insertion or move shifts pointers only.

namespace {

// Texts from one list load share their data: compare the pointers first.
bool sameText(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// An id as a hash key, with a short hash: ids are brief and many.
struct RowId {
    QString text;
    bool operator==(const RowId& o) const { return sameText(text, o.text); }
};
// Must agree with operator==: equal texts have to give equal hashes, whether or not they share
// their data. The product wraps around, which is well defined for an unsigned type.
size_t qHash(const RowId& id, size_t seed = 0) {
    size_t h = 14695981039346656037ull ^ seed; // FNV-1a over the UTF-16 units
    for (QChar c : id.text)
        h = (h ^ c.unicode()) * 1099511628211ull;
    return h;
}

// Decides whether reportChanges looks at a row at all. A field added to DriveRow has to be
// compared here and in changedRoles, or its changes never reach the view.
bool sameRow(const DriveRow& a, const DriveRow& b) {
    return sameText(a.id, b.id) && sameText(a.name, b.name) && a.size == b.size && a.modified == b.modified &&
           a.isFolder == b.isFolder && a.isFavorite == b.isFavorite && a.hasThumbnail == b.hasThumbnail &&
           a.isEncrypted == b.isEncrypted && a.trashed == b.trashed && a.trashedAt == b.trashedAt &&
           a.parentId.has_value() == b.parentId.has_value() && (!a.parentId || sameText(*a.parentId, *b.parentId));
}

} // namespace

// Old A B C D and new B E D A give the places 3, 0, -1, 2. C is removed, A moves behind D to leave
// B D A, and E is inserted between B and D.
void DriveItemsModel::setRows(std::vector<DriveRow> next) {
    const int before = int(rows_.size());
    // rows_ never holds an id twice: a list that repeats one cannot match it position by position,
    // so it goes through the clean-up below.
    bool sameOrder = rows_.size() == next.size();
    for (size_t i = 0; sameOrder && i < next.size(); ++i)
        sameOrder = sameText(rows_[i]->id, next[i].id);
    if (!sameOrder) {
        // Each id's place in the new list; a repeated id keeps its first place.
        QHash<RowId, int> wanted;
        wanted.reserve(qsizetype(next.size()));
        bool repeated = false;
        for (size_t i = 0; i < next.size(); ++i) {
            const qsizetype known = wanted.size();
            // operator[] adds a missing id, so a size that did not grow means the id was seen
            // before.
            int& at = wanted[RowId{next[i].id}];
            if (wanted.size() == known)
                repeated = true;
            else
                at = int(i);
        }
        // Dropping repeats shifts the later rows, so the places are counted afresh: A B A C first
        // gives C place 3, and after the clean-up A B C has places 0, 1, 2.
        if (repeated) {
            std::vector<DriveRow> unique;
            wanted.clear();
            for (DriveRow& r : next)
                if (!wanted.contains(RowId{r.id})) {
                    wanted.insert(RowId{r.id}, int(unique.size()));
                    unique.push_back(std::move(r));
                }
            next = std::move(unique);
        }
        // Runs parallel to rows_: the new position of each shown row, or -1 if it is gone. The
        // steps below must change both vectors alike.
        std::vector<int> place(rows_.size());
        for (size_t k = 0; k < rows_.size(); ++k)
            place[k] = wanted.value(RowId{rows_[k]->id}, -1);
        removeGone(place);
        orderSurvivors(place, next.size());
        insertNew(next);
    }
    // By now rows_ and next hold the same ids in the same order, so they can be compared index by
    // index.
    reportChanges(next);
    // Compares the totals only: one row removed and another added does not emit countChanged.
    if (int(rows_.size()) != before)
        Q_EMIT countChanged();
}

// Works from the back, so that a removal leaves the indices still to be visited valid, and takes
// neighbouring rows in one signal. Places 0, -1, -1, 1, -1 remove row 4, then rows 1 to 2.
void DriveItemsModel::removeGone(std::vector<int>& place) {
    for (int end = int(rows_.size()) - 1; end >= 0;) {
        if (place[size_t(end)] >= 0) {
            --end;
            continue;
        }
        int first = end;
        while (first > 0 && place[size_t(first - 1)] < 0)
            --first;
        beginRemoveRows({}, first, end);
        rows_.erase(rows_.begin() + first, rows_.begin() + end + 1);
        place.erase(place.begin() + first, place.begin() + end + 1);
        endRemoveRows();
        end = first - 1;
    }
}

// Needs the result of removeGone: every place is 0 or more and distinct. A -1 left in would turn
// into a huge index in the casts below.
void DriveItemsModel::orderSurvivors(std::vector<int>& place, size_t nextSize) {
    const size_t m = rows_.size();
    if (std::is_sorted(place.begin(), place.end()))
        return;

    // Rows that stay put: the rising records read from the front, or the
    // falling ones read from the back, whichever keeps more. A row moved
    // later is caught by the first, a row moved earlier by the second.
    std::vector<char> fromFront(m), fromBack(m);
    // Places 3, 0, 1, 2 keep one row from the front but three from the back, so only the first row
    // moves. Places 1, 2, 3, 0 keep three from the front, and only the last row moves.
    size_t keptFront = 0, keptBack = 0;
    for (size_t k = 0, best = 0; k < m; ++k)
        if (k == 0 || size_t(place[k]) > best) {
            best = size_t(place[k]);
            fromFront[k] = 1;
            ++keptFront;
        }
    // The decrement sits in the condition because k is unsigned and could never go below zero; the
    // first row visited is m - 1.
    for (size_t k = m, best = 0; k-- > 0;)
        if (k == m - 1 || size_t(place[k]) < best) {
            best = size_t(place[k]);
            fromBack[k] = 1;
            ++keptBack;
        }
    const std::vector<char>& stays = keptFront >= keptBack ? fromFront : fromBack;
    const size_t moving = m - std::max(keptFront, keptBack);

    // Each single move scans all rows and sends its own signals, so beyond kMaxMoves one layout
    // change for the whole list takes their place.
    if (moving > size_t(kMaxMoves)) {
        // A re-sort: one layout change, rows carried to their new places.
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Places are distinct and below the new list's size: a counting pass.
        std::vector<int> slot(nextSize, -1);
        for (size_t k = 0; k < m; ++k)
            slot[size_t(place[k])] = int(k);
        std::vector<RowPtr> sorted;
        sorted.reserve(m);
        std::vector<int> newRow(m);
        for (int k : slot)
            if (k >= 0) {
                newRow[size_t(k)] = int(sorted.size());
                sorted.push_back(std::move(rows_[size_t(k)]));
            }
        rows_ = std::move(sorted);
        std::sort(place.begin(), place.end());
        // Persistent indexes, such as those a view holds for its current item, must be carried
        // over between the two layout signals, or they would point at whichever row took the old
        // position.
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& i : from)
            to.append(index(newRow[size_t(i.row())]));
        changePersistentIndexList(from, to);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        return;
    }

    // A few moves: each moving row goes right after the row that precedes it
    // in the new order, taken in that order, so every predecessor is in place.
    std::vector<std::pair<int, DriveRow*>> movers;
    // Movers are remembered by address, not index: every move shifts indices, while the row a
    // pointer in rows_ owns stays where it is.
    for (size_t k = 0; k < m; ++k)
        if (!stays[k])
            movers.push_back({place[k], rows_[k].get()});
    std::sort(movers.begin(), movers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [target, row] : movers) {
        // Finds the row's current index and the row with the largest place below its target.
        // Movers still waiting have larger targets, so they are never taken as the predecessor.
        // Without one, `after` stays -1 and the row goes to the front.
        int from = -1, after = -1, afterPlace = -1;
        for (size_t k = 0; k < m; ++k) {
            if (rows_[k].get() == row)
                from = int(k);
            else if (place[k] < target && place[k] > afterPlace) {
                afterPlace = place[k];
                after = int(k);
            }
        }
        const int to = after + 1; // before this row, in the indices before the move
        // Either value means the row already stands right after its predecessor; beginMoveRows
        // refuses such a move, so it must not be announced.
        if (to == from || to == from + 1)
            continue;
        beginMoveRows({}, from, from, {}, to);
        // Moving row 0 to 3 turns A B D into B D A, and moving row 2 to 0 turns it into D A B.
        // `place` is rotated in the same way, as the next mover's scan relies on it.
        if (from < to) {
            std::rotate(rows_.begin() + from, rows_.begin() + from + 1, rows_.begin() + to);
            std::rotate(place.begin() + from, place.begin() + from + 1, place.begin() + to);
        } else {
            std::rotate(rows_.begin() + to, rows_.begin() + from, rows_.begin() + from + 1);
            std::rotate(place.begin() + to, place.begin() + from, place.begin() + from + 1);
        }
        endMoveRows();
    }
}

void DriveItemsModel::insertNew(std::vector<DriveRow>& next) {
    // Survivors are in the new order now: every gap between them is a run of new rows.
    for (size_t i = 0; i < next.size();) {
        if (i < rows_.size() && sameText(rows_[i]->id, next[i].id)) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        // The next survivor ends the run of new rows; when none is left, the null text lets the
        // run reach the end of the list.
        const QString stop = i < rows_.size() ? rows_[i]->id : QString();
        while (end < next.size() && (stop.isNull() || !sameText(next[end].id, stop)))
            ++end;
        beginInsertRows({}, int(i), int(end - 1));
        std::vector<RowPtr> fresh;
        fresh.reserve(end - i);
        // Copied rather than moved, since reportChanges still compares these rows with `next`;
        // emptied ones would look like changes.
        for (size_t k = i; k < end; ++k)
            fresh.push_back(std::make_unique<DriveRow>(next[k]));
        rows_.insert(rows_.begin() + qsizetype(i), std::make_move_iterator(fresh.begin()),
                     std::make_move_iterator(fresh.end()));
        endInsertRows();
        i = end;
    }
}

void DriveItemsModel::reportChanges(std::vector<DriveRow>& next) {
    for (size_t i = 0; i < next.size(); ++i) {
        DriveRow& current = *rows_[i];
        if (sameRow(current, next[i]))
            continue;
        // The roles are worked out before the new row overwrites the old one. Naming them lets a
        // view update only the bindings concerned; an empty list would mean that every role
        // changed.
        const QList<int> roles = changedRoles(current, next[i]);
        current = std::move(next[i]);
        const QModelIndex at = index(int(i));
        Q_EMIT dataChanged(at, at, roles);
    }
}

} // namespace kelpbox
