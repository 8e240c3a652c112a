#pragma once

// What the home screen shows, derived from the drive's lists and statuses on
// every change: the top-level folders by name, whether the lists have
// loaded, the status line, the avatar's letter, the counts of the
// browse-by-type tiles and the facts of the home cards. It keeps no drive
// data of its own beyond what it shows.

#include "base/observable.h"
#include "core/bridge/coalesced_turn.h"

#include <QColor>
#include <QCoroQmlTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

class DriveItemsModel;
class ProviderContainer;
struct FileItem;
struct SyncState;

// "All synced · 3 files · 1.2 MB": the status's words, the file count and the
// total size. Sizes add up in 64 bits.
QString driveStatusText(const SyncState& state, const QList<FileItem>& files);
// The first character of the account's name, else of the bot's user name, in
// upper case; empty when there is neither.
QString avatarLetter(const std::optional<QString>& accountName, const QString& botUsername);

class HomeModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    // The first 8 top-level folders by lower-case name.
    Q_PROPERTY(QObject* folders READ folders CONSTANT)
    Q_PROPERTY(int folderCount READ folderCount NOTIFY changed)
    Q_PROPERTY(bool foldersLoaded READ foldersLoaded NOTIFY changed)
    Q_PROPERTY(int recentCount READ recentCount NOTIFY changed)
    Q_PROPERTY(bool emptyDrive READ emptyDrive NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(bool statusShown READ statusShown NOTIFY changed)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool encrypted READ encrypted NOTIFY changed)
    // Sealed without its key on this device: nothing of it can be shown.
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY changed)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY changed)
    // Files per category: images, videos, documents, audio, archives.
    Q_PROPERTY(QList<int> categoryCounts READ categoryCounts NOTIFY changed)
    // Getting started.
    Q_PROPERTY(bool gettingStartedShown READ gettingStartedShown NOTIFY changed)
    Q_PROPERTY(QString chatTitle READ chatTitle NOTIFY changed)
    Q_PROPERTY(QString forwardTarget READ forwardTarget NOTIFY changed)
    Q_PROPERTY(bool appLockOn READ appLockOn NOTIFY changed)
    // Imports too big for the bot: [{name, sizeLabel, fileType}].
    Q_PROPERTY(QVariantList skipped READ skipped NOTIFY changed)

public:
    explicit HomeModel(QObject* parent = nullptr);
    ~HomeModel() override;

    QObject* folders() const;
    int folderCount() const { return folderCount_; }
    bool foldersLoaded() const { return foldersLoaded_; }
    int recentCount() const { return recentCount_; }
    bool emptyDrive() const {
        return connected_ && !locked_ && foldersLoaded_ && recentLoaded_ && folderCount_ == 0 && recentCount_ == 0;
    }
    bool connected() const { return connected_; }
    bool statusShown() const { return statusShown_; }
    QColor statusColor() const { return statusColor_; }
    QString statusText() const { return statusText_; }
    bool encrypted() const { return encrypted_; }
    bool locked() const { return locked_; }
    QString avatarLetter() const { return avatarLetter_; }
    int fileCount() const { return fileCount_; }
    QList<int> categoryCounts() const { return categoryCounts_; }
    bool gettingStartedShown() const { return connected_ && !dismissed_ && !locked_; }
    QString chatTitle() const { return chatTitle_; }
    QString forwardTarget() const { return forwardTarget_; }
    bool appLockOn() const { return appLockOn_; }
    QVariantList skipped() const { return skipped_; }

    // Several files into the top level; completes once they are queued.
    Q_INVOKABLE QCoro::QmlTask pickAndUploadFiles();
    // Forgets the skipped imports in the drive.
    Q_INVOKABLE QCoro::QmlTask dismissSkippedImports();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();

private:
    void refresh();

    ProviderContainer* container_ = nullptr;
    DriveItemsModel* folders_;
    std::vector<Subscription> subscriptions_;
    CoalescedTurn refreshLater_{this, [this] { refresh(); }};
    int folderCount_ = 0;
    bool foldersLoaded_ = false;
    int recentCount_ = 0;
    bool recentLoaded_ = false;
    bool connected_ = false;
    bool statusShown_ = false;
    QColor statusColor_;
    QString statusText_;
    bool encrypted_ = false;
    bool locked_ = false;
    QString avatarLetter_;
    int fileCount_ = 0;
    QList<int> categoryCounts_{0, 0, 0, 0, 0};
    bool dismissed_ = true;
    QString chatTitle_;
    QString forwardTarget_;
    bool appLockOn_ = false;
    QVariantList skipped_;
};

} // namespace kelpbox
