#pragma once

// "Add from Kelpbox": the drive's other files and folders offered for moving
// into a target folder, filtered by a query and a kind, and the record that
// puts a move back.

#include "base/observable.h"
#include "core/bridge/coalesced_turn.h"
#include "models/drive_records.h"
#include "state/selection/selection_provider.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kelpbox {

// In chip order.
enum class AddFilter { all, folders, photos, videos, documents, audio };

bool matchesFile(AddFilter filter, const FileItem& file);

struct AddCandidates {
    QList<Folder> folders;
    QList<FileItem> files;
};

// Folders not in the target, not on its path and matching the query, by
// lower-cased name; files not in the target, admitted by the filter and
// matching the query, newest first.
AddCandidates addFromDriveCandidates(const QList<FileItem>& files, const QList<Folder>& folders,
                                     const std::optional<QString>& target, const QString& query, AddFilter filter);

// Where each picked item was: files first in list order, then folders.
struct UndoEntry {
    QString id;
    std::optional<QString> parentId;
};
QList<UndoEntry> undoRecord(const QList<FileItem>& files, const QList<Folder>& folders, const QStringList& picked);

// The record grouped by previous parent, in order of first occurrence.
struct UndoGroup {
    std::optional<QString> parentId;
    QStringList ids;
};
QList<UndoGroup> undoGroups(const QList<UndoEntry>& record);

class AddFromDriveState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    // "" for the top level.
    Q_PROPERTY(QString targetId READ targetId WRITE setTargetId NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    // AddFilter's position.
    Q_PROPERTY(int filter READ filter WRITE setFilter NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // [{id, name, location}]
    Q_PROPERTY(QVariantList folders READ folders NOTIFY changed)
    // [{id, name, location, sizeLabel, fileType, hasThumbnail}]
    Q_PROPERTY(QVariantList files READ files NOTIFY changed)
    Q_PROPERTY(QStringList selectedIds READ selectedIds NOTIFY selectionChanged)

public:
    explicit AddFromDriveState(QObject* parent = nullptr);
    ~AddFromDriveState() override;

    QString targetId() const { return target_; }
    void setTargetId(const QString& id);
    QString query() const { return query_; }
    void setQuery(const QString& q);
    int filter() const { return int(filter_); }
    void setFilter(int f);
    QString title() const { return title_; }
    QVariantList folders() const { return folders_; }
    QVariantList files() const { return files_; }
    QStringList selectedIds() const { return selected_.ids(); }

    Q_INVOKABLE bool isSelected(const QString& id) const { return selected_.contains(id); }
    Q_INVOKABLE void setSelected(const QString& id, bool on);
    // [{parentId, ids}] to move back, from the lists as loaded now.
    Q_INVOKABLE QVariantList undoGroupsFor(const QStringList& picked) const;
    // "Home", the folder's name, or `fallback` when it is not loaded.
    Q_INVOKABLE QString destinationName(const QString& folderId, const QString& fallback) const;

    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();
    void selectionChanged();

private:
    void refresh();

    QString target_;
    QString query_;
    AddFilter filter_ = AddFilter::all;
    QString title_;
    QVariantList folders_;
    QVariantList files_;
    OrderedIdSet selected_;
    bool complete_ = false;
    CoalescedTurn refreshLater_{this, [this] { refresh(); }};
    std::vector<Subscription> subscriptions_;
};

} // namespace kelpbox
