#pragma once

// A video output for the software scene graph, where VideoOutput draws
// nothing: a player that is given this item sends its frames to the item's
// sink, and each frame is shown as an image, scaled to fit inside the item
// with its aspect kept and centred (VideoOutput's PreserveAspectFit).

#include <QImage>
#include <QMutex>
#include <QQuickItem>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

class QVideoFrame;

namespace kelpbox {

class SoftwareVideoOutput : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The size of the last frame, empty before the first.
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameSizeChanged)

public:
    explicit SoftwareVideoOutput(QQuickItem* parent = nullptr);
    ~SoftwareVideoOutput() override;

    // What a media player looks for in an output object.
    Q_INVOKABLE QVideoSink* videoSink() const { return sink_; }
    QSize frameSize() const;

    // Where an image of `frame` lies in `bounds`: as large as fits, centred.
    static QRectF fitted(const QSizeF& frame, const QRectF& bounds);

signals:
    void frameSizeChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    // A paused frame is fitted again when the item changes size.
    void geometryChange(const QRectF& now, const QRectF& before) override;

private:
    // On the thread that delivers the frames.
    void takeFrame(const QVideoFrame& frame);

    QVideoSink* sink_;
    mutable QMutex mutex_;
    QImage image_;       // the newest frame, under the mutex
    bool fresh_ = false; // not yet on a texture
};

} // namespace kelpbox
