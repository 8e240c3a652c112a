/*
 * Works out which of the drive's files and folders can be moved into a target folder, tracks which
 * ones are picked, and records where picked items were so a move can be put back. The free
 * functions do the filtering, sorting and grouping on plain lists, while AddFromDriveState feeds
 * them from the providers and turns the results into maps for QML. Setters and provider changes
 * both end in refresh(), which rebuilds the title and both lists as a whole. Nothing is built
 * until componentComplete() has run. The selection is separate state with its own signal, so ids
 * stay picked while a query or filter hides their rows.
 */
#include "add_from_drive_sheet.h"

#include "core/bridge/qml_values.h"
#include "features/files/browser_state.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"

#include <algorithm>

namespace kelpbox {

namespace {

// Gives an empty list when the provider has no value, so callers see a list that is not loaded
// just as they see an empty one. The value is kept in a local because valueOrNull() returns a
// pointer, and the list is copied out before that local goes.
template <typename T>
QList<T> loaded(ProviderContainer& c, const auto& provider) {
    const auto v = c.read(provider);
    return v.valueOrNull() ? *v.valueOrNull() : QList<T>{};
}

QString nameOf(const QList<Folder>& folders, const QString& id, const QString& fallback) {
    for (const Folder& f : folders)
        if (f.id == id)
            return f.name;
    return fallback;
}

// An item without a parent reads "In Home"; one whose parent is not in the list reads "In a
// folder" instead of showing a bare id.
QString locationOf(const QList<Folder>& folders, const std::optional<QString>& parentId) {
    return QStringLiteral("In ") + (parentId ? nameOf(folders, *parentId, QStringLiteral("a folder"))
                                             : QStringLiteral("Home"));
}
} // namespace

bool matchesFile(AddFilter filter, const FileItem& file) {
    const FileKind kind = FileKind::of(file.type());
    switch (filter) {
    // This admits files of kinds that have no filter of their own, which the cases below would
    // drop.
    case AddFilter::all: return true;
    case AddFilter::folders: return false;
    case AddFilter::photos: return kind == FileKind::photos;
    case AddFilter::videos: return kind == FileKind::videos;
    case AddFilter::documents: return kind == FileKind::documents;
    case AddFilter::audio: return kind == FileKind::audio;
    }
    // Reached only by a value outside the enumerators, which setFilter's clamp keeps out.
    return false;
}

// A null target means the top level, so comparing parents directly leaves out items already there.
// The query is trimmed and lower-cased once here and matched anywhere in the lower-cased name; a
// blank query matches every name.
AddCandidates addFromDriveCandidates(const QList<FileItem>& files, const QList<Folder>& folders,
                                     const std::optional<QString>& target, const QString& query, AddFilter filter) {
    const QString q = query.trimmed().toLower();
    AddCandidates out;
    if (filter == AddFilter::all || filter == AddFilter::folders) {
        // Moving a folder into itself or into one of its descendants would cut it off in a loop.
        // With A > B > C and C as the target, B's parent is A and not C, so the parent test alone
        // would still offer B.
        QSet<QString> onPath;
        if (target)
            for (const Folder& f : folderPath(folders, *target))
                onPath.insert(f.id);
        // Inserted on its own so that the target is ruled out whatever folderPath returns for it.
        if (target)
            onPath.insert(*target);
        for (const Folder& f : folders)
            if (f.parentId != target && !onPath.contains(f.id) && f.name.toLower().contains(q))
                out.folders.append(f);
        std::stable_sort(out.folders.begin(), out.folders.end(),
                         [](const Folder& a, const Folder& b) { return a.name.toLower() < b.name.toLower(); });
    }
    for (const FileItem& f : files)
        if (f.folderId != target && matchesFile(filter, f) && f.name.toLower().contains(q))
            out.files.append(f);
    // The sort is stable, so files with equal times keep the order of the incoming list.
    std::stable_sort(out.files.begin(), out.files.end(),
                     [](const FileItem& a, const FileItem& b) { return a.modified > b.modified; });
    return out;
}

// The parents are read from the lists passed in, so these must predate the move. Picked ids found
// in neither list are dropped, and repeated ids count once because they go through a set.
QList<UndoEntry> undoRecord(const QList<FileItem>& files, const QList<Folder>& folders, const QStringList& picked) {
    const QSet<QString> ids(picked.begin(), picked.end());
    QList<UndoEntry> out;
    for (const FileItem& f : files)
        if (ids.contains(f.id))
            out.append({f.id, f.folderId});
    for (const Folder& f : folders)
        if (ids.contains(f.id))
            out.append({f.id, f.parentId});
    return out;
}

// Entries a from X, b from the top level and c from X become X with [a, c], then the top level
// with [b], so each previous parent needs one move back.
QList<UndoGroup> undoGroups(const QList<UndoEntry>& record) {
    QList<UndoGroup> groups;
    for (const UndoEntry& e : record) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const UndoGroup& g) { return g.parentId == e.parentId; });
        if (it == groups.end())
            groups.append({e.parentId, {e.id}});
        else
            it->ids.append(e.id);
    }
    return groups;
}

AddFromDriveState::AddFromDriveState(QObject* parent) : QObject(parent) {}

AddFromDriveState::~AddFromDriveState() {
    // The observers capture this, so they are cancelled before the object goes.
    for (auto& s : subscriptions_)
        s.cancel();
}

void AddFromDriveState::setTargetId(const QString& id) {
    target_ = id;
    refresh();
}

void AddFromDriveState::setQuery(const QString& q) {
    query_ = q.trimmed();
    refresh();
}

void AddFromDriveState::setFilter(int f) {
    // The clamp keeps the cast within the enumerators: 9 becomes audio and -1 becomes all. An
    // enumerator added after audio would need this upper bound changed.
    filter_ = AddFilter(std::clamp(f, 0, int(AddFilter::audio)));
    refresh();
}

void AddFromDriveState::setSelected(const QString& id, bool on) {
    // toggled() flips the id's state, so a repeated "on" would deselect it without this check. It
    // also keeps selectionChanged for real changes.
    if (selected_.contains(id) == on)
        return;
    selected_ = selected_.toggled(id);
    Q_EMIT selectionChanged();
}

// Call it before the items are moved; afterwards the loaded lists would give the new parents.
// Without a container the result is empty.
QVariantList AddFromDriveState::undoGroupsFor(const QStringList& picked) const {
    ProviderContainer* c = containerOf(this);
    QVariantList out;
    if (!c)
        return out;
    const auto record = undoRecord(loaded<FileItem>(*c, allFilesProvider), loaded<Folder>(*c, allFoldersProvider), picked);
    for (const UndoGroup& g : undoGroups(record))
        out.append(QVariantMap{{QStringLiteral("parentId"), folderKey(g.parentId)}, {QStringLiteral("ids"), g.ids}});
    return out;
}

QString AddFromDriveState::destinationName(const QString& folderId, const QString& fallback) const {
    if (folderId.isEmpty())
        return QStringLiteral("Home");
    ProviderContainer* c = containerOf(this);
    return c ? nameOf(loaded<Folder>(*c, allFoldersProvider), folderId, fallback) : fallback;
}

void AddFromDriveState::componentComplete() {
    // Set before refresh(), which does nothing without it. Properties assigned while QML builds
    // the object are therefore only stored, and the lists are built once here.
    complete_ = true;
    if (ProviderContainer* c = containerOf(this)) {
        subscriptions_.push_back(c->observe(allFilesProvider, [this] { refreshLater_.request(); }));
        subscriptions_.push_back(c->observe(allFoldersProvider, [this] { refreshLater_.request(); }));
    }
    refresh();
}

void AddFromDriveState::refresh() {
    ProviderContainer* c = complete_ ? containerOf(this) : nullptr;
    if (!c)
        return;
    const QList<Folder> allFolders = loaded<Folder>(*c, allFoldersProvider);
    const QList<FileItem> allFiles = loaded<FileItem>(*c, allFilesProvider);
    title_ = QStringLiteral("Add to ") + destinationName(target_, QStringLiteral("this folder"));
    // folderArg turns the property's string into the optional parent that the records use;
    // undoGroupsFor goes the other way with folderKey.
    const AddCandidates found = addFromDriveCandidates(allFiles, allFolders, folderArg(target_), query_, filter_);
    folders_.clear();
    // Locations are looked up in the full folder list, since a match's parent may itself be
    // filtered out.
    for (const Folder& f : found.folders)
        folders_.append(QVariantMap{{QStringLiteral("id"), f.id},
                                    {QStringLiteral("name"), f.name},
                                    {QStringLiteral("location"), locationOf(allFolders, f.parentId)}});
    files_.clear();
    for (const FileItem& f : found.files)
        files_.append(QVariantMap{{QStringLiteral("id"), f.id},
                                  {QStringLiteral("name"), f.name},
                                  {QStringLiteral("location"), locationOf(allFolders, f.folderId)},
                                  {QStringLiteral("sizeLabel"), f.sizeLabel()},
                                  {QStringLiteral("fileType"), int(FileType::Value(f.type()))},
                                  {QStringLiteral("hasThumbnail"), f.hasThumbnail}});
    Q_EMIT changed();
}

} // namespace kelpbox
