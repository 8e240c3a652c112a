#pragma once

// The folder tree of the move picker: every folder under its parent,
// indented by depth, with excluded folders and everything under them left out.

#include "base/observable.h"
#include "core/bridge/coalesced_turn.h"
#include "models/drive_records.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kelpbox {

struct FolderRow {
    Folder folder;
    int depth = 0;
};

// Depth first under `parentId` (none: the top level), siblings by name in
// plain code-unit order.
QList<FolderRow> flattenFolders(const QList<Folder>& all, const std::optional<QString>& parentId, int depth,
                                const QSet<QString>& excluded);

class FolderTree : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(QStringList excludeFolderIds READ excludeFolderIds WRITE setExcludeFolderIds NOTIFY changed)
    // [{id, name, depth}]
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)

public:
    explicit FolderTree(QObject* parent = nullptr);
    ~FolderTree() override;

    QStringList excludeFolderIds() const { return excluded_; }
    void setExcludeFolderIds(const QStringList& ids);
    QVariantList rows() const { return rows_; }
    bool loading() const { return loading_; }
    bool failed() const { return failed_; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();

private:
    void refresh();

    QStringList excluded_;
    QVariantList rows_;
    bool loading_ = true;
    bool failed_ = false;
    bool complete_ = false;
    CoalescedTurn refreshLater_{this, [this] { refresh(); }};
    Subscription subscription_;
};

} // namespace kelpbox
