#pragma once

// The music player as QML sees it: the state of the one player (the current
// track, playback figures, modes, the queue to come) and its operations.
// Songs are named by file id and looked up in the drive's current list.

#include "base/observable.h"

#include <QCoroQmlTask>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kelpbox {

class ProviderContainer;

class Music : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // The current file as a map, or null.
    Q_PROPERTY(QVariant current READ current NOTIFY changed)
    Q_PROPERTY(QString currentId READ currentId NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(bool buffering READ buffering NOTIFY changed)
    Q_PROPERTY(qint64 elapsedMs READ elapsedMs NOTIFY changed)
    Q_PROPERTY(qint64 durationMs READ durationMs NOTIFY changed)
    Q_PROPERTY(bool shuffle READ shuffle NOTIFY changed)
    // "off", "all" or "one"
    Q_PROPERTY(QString repeat READ repeat NOTIFY changed)
    // "" without one.
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool hasNext READ hasNext NOTIFY changed)
    Q_PROPERTY(QVariantList upNext READ upNext NOTIFY upNextChanged)

public:
    explicit Music(QQmlEngine* engine, QObject* parent = nullptr);
    ~Music() override;
    static Music* create(QQmlEngine* engine, QJSEngine*);

    QVariant current() const;
    QString currentId() const;
    bool playing() const;
    bool buffering() const;
    qint64 elapsedMs() const;
    qint64 durationMs() const;
    bool shuffle() const;
    QString repeat() const;
    QString error() const;
    bool hasNext() const;
    QVariantList upNext() const { return upNext_; }

    // Plays the songs from `startIndex`; resolves once the start track has loaded (or failed).
    Q_INVOKABLE QCoro::QmlTask playQueue(const QStringList& fileIds, bool shuffle, int startIndex);
    // Plays `list` from the file (the file alone when the list lacks it).
    Q_INVOKABLE void playFile(const QString& fileId, const QStringList& list);
    Q_INVOKABLE void pause();
    Q_INVOKABLE void togglePlay();
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void toggleShuffle();
    Q_INVOKABLE void cycleRepeat();
    Q_INVOKABLE void jumpTo(const QString& fileId);
    // Resolves once the player has moved there.
    Q_INVOKABLE QCoro::QmlTask seek(qint64 ms);
    Q_INVOKABLE void stop();

signals:
    void changed();
    void upNextChanged();

private:
    ProviderContainer* container() const;
    void attach();
    void refresh(bool announce = true);

    QPointer<QQmlEngine> engine_;
    ProviderContainer* attached_ = nullptr;
    Subscription subscription_;
    QVariantList upNext_;
    QStringList upNextIds_;
};

} // namespace kelpbox
