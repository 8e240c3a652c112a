#pragma once

// The folder browser's state as QML sees it: the open folder, the view mode,
// the sort rule and the shared selection. Everything lives in providers; this
// object only watches them and forwards the changes QML asks for.

#include "base/observable.h"
#include "core/bridge/coalesced_turn.h"
#include "providers/provider_container.h"

#include <QCoroQmlTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

// The container behind `object`'s engine; null outside an engine with App.
ProviderContainer* containerOf(const QObject* object);

class BrowserState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    // "" for the top level. Changes go through App.browser and App.selection.
    Q_PROPERTY(QString currentFolderId READ currentFolderId NOTIFY currentFolderIdChanged)
    Q_PROPERTY(bool gridView READ gridView NOTIFY viewModeChanged)
    // SortBy's position: name, dateModified, size, type.
    Q_PROPERTY(int sortBy READ sortBy NOTIFY sortChanged)
    Q_PROPERTY(bool ascending READ ascending NOTIFY sortChanged)
    Q_PROPERTY(bool selectionMode READ selectionMode NOTIFY selectionModeChanged)
    Q_PROPERTY(QStringList selectedIds READ selectedIds NOTIFY selectionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)

public:
    explicit BrowserState(QObject* parent = nullptr);
    ~BrowserState() override;

    QString currentFolderId() const;
    bool gridView() const;
    int sortBy() const;
    bool ascending() const;
    bool selectionMode() const;
    QStringList selectedIds() const;
    int selectedCount() const { return int(selectedIds().size()); }

    // The back action: leaves selection mode, else goes to the parent folder.
    // False when it is not consumed (at the top level outside selection mode).
    Q_INVOKABLE bool goBack();
    // The folder's parent among the loaded folders; "" for the top level or an unknown id.
    Q_INVOKABLE QString parentOf(const QString& folderId) const;
    Q_INVOKABLE QString folderName(const QString& folderId) const;

    // Read once, when a menu opens.
    Q_INVOKABLE bool isFavorite(const QString& id) const;
    Q_INVOKABLE bool canSendToChats() const;
    Q_INVOKABLE bool isTelegramConnected() const;
    Q_INVOKABLE bool isKeptOffline(const QString& folderId) const;
    // Keeps the folder and everything below it on this device, or stops.
    Q_INVOKABLE QCoro::QmlTask setKeptOffline(const QString& folderId, bool kept);

    Q_INVOKABLE QCoro::QmlTask pickAndUploadFile(const QString& folderId);
    Q_INVOKABLE QCoro::QmlTask pickAndUploadFolder(const QString& folderId);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void currentFolderIdChanged();
    void viewModeChanged();
    void sortChanged();
    void selectionModeChanged();
    void selectionChanged();

private:
    ProviderContainer* container_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

// The facts of one listed item that its card or row shows. Each watch is
// narrowed to this item, so a change elsewhere signals nothing here.
class ItemFacts : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(QString itemId READ itemId WRITE setItemId NOTIFY itemIdChanged)
    Q_PROPERTY(bool isFolder READ isFolder WRITE setIsFolder NOTIFY itemIdChanged)
    Q_PROPERTY(bool selected READ selected NOTIFY selectedChanged)
    Q_PROPERTY(bool selectionMode READ selectionMode NOTIFY selectionModeChanged)
    Q_PROPERTY(bool favorite READ favorite NOTIFY favoriteChanged)
    // Direct subfolders plus files; folders only.
    Q_PROPERTY(int itemCount READ itemCount NOTIFY itemCountChanged)
    // A cached copy exists; files only. Loading or failed counts as none.
    Q_PROPERTY(bool cached READ cached NOTIFY cachedChanged)
    // Kept on this device with everything below it; folders only.
    Q_PROPERTY(bool keptOffline READ keptOffline NOTIFY keptOfflineChanged)

public:
    explicit ItemFacts(QObject* parent = nullptr);
    ~ItemFacts() override;

    QString itemId() const { return itemId_; }
    void setItemId(const QString& id);
    bool isFolder() const { return isFolder_; }
    void setIsFolder(bool folder);
    bool selected() const { return selected_; }
    bool selectionMode() const { return selectionMode_; }
    bool favorite() const { return favorite_; }
    int itemCount() const { return itemCount_; }
    bool cached() const { return cached_; }
    bool keptOffline() const { return keptOffline_; }

    // How many ItemFacts are alive: a listing creates one per built item.
    static int liveCount();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void itemIdChanged();
    void selectedChanged();
    void selectionModeChanged();
    void favoriteChanged();
    void itemCountChanged();
    void cachedChanged();
    void keptOfflineChanged();

private:
    void resubscribe();
    void refresh();

    ProviderContainer* container_ = nullptr;
    CoalescedTurn refreshLater_{this, [this] { refresh(); }};
    QString itemId_;
    bool isFolder_ = false;
    bool complete_ = false;
    bool selected_ = false;
    bool selectionMode_ = false;
    bool favorite_ = false;
    int itemCount_ = 0;
    bool cached_ = false;
    bool keptOffline_ = false;
    std::vector<Subscription> subscriptions_;
};

} // namespace kelpbox
