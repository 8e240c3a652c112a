#pragma once

// Files shared into the application by other applications: the queue of
// shares waiting for their save sheet, one sheet at a time, and the files of
// one share as the sheet lists and saves them.

#include "base/observable.h"

#include <QCoroQmlTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kelpbox {

class ProviderContainer;

// Takes the files shared at launch and every later share, in arrival order,
// and asks for one save sheet at a time.
class IncomingShareQueue : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(bool showing READ showing NOTIFY showingChanged)
    Q_PROPERTY(int waiting READ waiting NOTIFY showingChanged)

public:
    explicit IncomingShareQueue(QObject* parent = nullptr);
    ~IncomingShareQueue() override;

    bool showing() const { return showing_; }
    int waiting() const { return int(queue_.size()); }

    // An empty share is ignored.
    void enqueue(const QStringList& files);
    // The sheet asked for last has closed: the next share, if any, follows.
    Q_INVOKABLE void sheetClosed();

    void classBegin() override {}
    void componentComplete() override;

signals:
    // Show the save sheet for these files and call sheetClosed() once it has closed.
    void showSheet(const QStringList& files);
    void showingChanged();

private:
    void showNext();

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Subscription subscription_;
    QList<QStringList> queue_;
    bool showing_ = false;
};

// The local files of one share: their rows for the sheet, and saving them
// into the drive.
class SharedFiles : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(QStringList paths READ paths WRITE setPaths NOTIFY pathsChanged)
    // [{name, sizeLabel, fileType}]: sizes read now, 0 B when unreadable.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY pathsChanged)

public:
    explicit SharedFiles(QObject* parent = nullptr) : QObject(parent) {}

    QStringList paths() const { return paths_; }
    void setPaths(const QStringList& paths);
    QVariantList entries() const { return entries_; }

    // Queues one upload per file that still exists and is not empty; "" is the top level.
    Q_INVOKABLE QCoro::QmlTask save(const QString& folderId);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void pathsChanged();

private:
    ProviderContainer* container_ = nullptr;
    QStringList paths_;
    QVariantList entries_;
};

} // namespace kelpbox
