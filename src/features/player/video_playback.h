#pragma once

// The video panel's player: opens a media controller for a stored video
// (the cached copy, else the loopback stream), pauses the music, resumes at
// a saved position, plays, and publishes the controller for the
// picture-in-picture stage. Every failure ends in one sentence.

#include "base/observable.h"
#include "data/platform/media_controller.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

class ProviderContainer;

inline const QString kVideoCantPlay = QStringLiteral("This video can't be played here. Try Open to use another app.");

class VideoPlayback : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(QString fileId READ fileId WRITE setFileId NOTIFY fileIdChanged)
    // The item that draws the frames (a VideoSurface's output).
    Q_PROPERTY(QObject* videoOutput READ videoOutput WRITE setVideoOutput NOTIFY videoOutputChanged)
    // "opening", "playing" or "failed"
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY phaseChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY statusChanged)
    Q_PROPERTY(bool buffering READ buffering NOTIFY statusChanged)
    Q_PROPERTY(qint64 positionMs READ positionMs NOTIFY statusChanged)
    Q_PROPERTY(qint64 durationMs READ durationMs NOTIFY statusChanged)

public:
    explicit VideoPlayback(QObject* parent = nullptr);
    ~VideoPlayback() override;

    QString fileId() const { return fileId_; }
    void setFileId(const QString& id);
    QObject* videoOutput() const { return videoOutput_; }
    void setVideoOutput(QObject* output);
    QString phase() const { return phase_; }
    QString errorText() const { return errorText_; }
    bool playing() const { return status_.playing; }
    bool buffering() const { return status_.buffering; }
    qint64 positionMs() const { return status_.position.count(); }
    qint64 durationMs() const { return status_.duration.count(); }

    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void togglePlay();
    Q_INVOKABLE void seek(qint64 ms);
    // The window was hidden or minimised: a playing video pauses, unless it plays in picture-in-picture.
    Q_INVOKABLE void windowHidden();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void fileIdChanged();
    void videoOutputChanged();
    void phaseChanged();
    void statusChanged();

private:
    QCoro::Task<> open();
    void onStatus();
    void fail();
    // Lets go of the player: unpublished, picture-in-picture told, dropped.
    void release();

    ProviderContainer* container_ = nullptr;
    QString fileId_;
    QPointer<QObject> videoOutput_;
    QString phase_ = QStringLiteral("opening");
    QString errorText_;
    MediaControllerPtr controller_;
    MediaStatus status_;
    bool lastPlaying_ = false; // the last state passed to picture-in-picture
    bool started_ = false;
    bool complete_ = false;
    Subscription changes_;
    Subscription pipActive_;
};

} // namespace kelpbox
