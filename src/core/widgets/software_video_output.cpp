/*
 * Turns the video frames that reach the sink into a picture in the scene graph without a GPU.
 * takeFrame() converts a frame on the delivering thread and stores the image under the mutex with
 * fresh_ set. A queued call then announces a new size and asks for a repaint on the item's own
 * thread. updatePaintNode() takes the same mutex, uploads the image once and fits it to the item.
 */
#include "core/widgets/software_video_output.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QVideoFrame>
#include <QVideoSink>

namespace kelpbox {

namespace {

// Y'CbCr 4:2:0 (planar or with interleaved chroma) to RGB on the CPU: what
// decoders give, and what QVideoFrame::toImage() would start OpenGL to convert.
// `frame` is mapped for reading. A null image for any other format.
QImage yuv420ToImage(const QVideoFrame& frame) {
    const uchar* y = frame.bits(0);
    const uchar* cb = nullptr;
    const uchar* cr = nullptr;
    int step = 1; // bytes from one chroma sample to the next
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_YUV420P:
        cb = frame.bits(1);
        cr = frame.bits(2);
        break;
    case QVideoFrameFormat::Format_YV12:
        cr = frame.bits(1);
        cb = frame.bits(2);
        break;
    case QVideoFrameFormat::Format_NV12:
        cb = frame.bits(1);
        cr = cb + 1;
        step = 2;
        break;
    case QVideoFrameFormat::Format_NV21:
        cr = frame.bits(1);
        cb = cr + 1;
        step = 2;
        break;
    default:
        return {};
    }
    // A frame with a plane missing ends as a null image, like an unknown format.
    if (!y || !cb || !cr)
        return {};
    const int cbLine = frame.bytesPerLine(1);
    // Interleaved chroma has two planes, so both pointers walk the same plane with the same
    // stride.
    const int crLine = frame.planeCount() > 2 ? frame.bytesPerLine(2) : cbLine;
    const QVideoFrameFormat format = frame.surfaceFormat();
    const bool full = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
    // BT.709 for what says so or is HD; BT.601 otherwise.
    const bool hd = format.colorSpace() == QVideoFrameFormat::ColorSpace_BT709
                    || (format.colorSpace() == QVideoFrameFormat::ColorSpace_Undefined && frame.height() >= 720);
    const double kr = hd ? 1.5748 : 1.402, kgb = hd ? 0.1873 : 0.344136, kgr = hd ? 0.4681 : 0.714136,
                 kb = hd ? 1.8556 : 1.772;
    // Limited range holds luma in 219 steps above 16 and chroma in 224 steps, and both are
    // stretched to 255 here.
    const double ys = full ? 1.0 : 255.0 / 219.0, cs = full ? 1.0 : 255.0 / 224.0;
    const int y0 = full ? 0 : 16;
    // 16.16 fixed point.
    const auto fixed = [](double v) { return int(v * 65536 + (v < 0 ? -0.5 : 0.5)); };
    const int fy = fixed(ys), fr = fixed(kr * cs), fgb = fixed(kgb * cs), fgr = fixed(kgr * cs), fb = fixed(kb * cs);
    const auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };

    QImage image(frame.width(), frame.height(), QImage::Format_RGB32);
    for (int row = 0; row < frame.height(); ++row) {
        const uchar* luma = y + row * frame.bytesPerLine(0);
        // Two rows share one chroma row, and two columns one sample: pixels (0,0) and (1,1) both
        // read sample 0.
        const uchar* cbs = cb + (row / 2) * cbLine;
        const uchar* crs = cr + (row / 2) * crLine;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int col = 0; col < frame.width(); ++col) {
            const int l = (luma[col] - y0) * fy;
            const int u = cbs[(col / 2) * step] - 128;
            const int v = crs[(col / 2) * step] - 128;
            // Full range BT.601 with luma 128 and v 100 gives red 128 + 140 = 268, clamped to 255.
            // qRgb() keeps the low eight bits, so without the clamp it would wrap to 12.
            out[col] = qRgb(clamp((l + fr * v) >> 16), clamp((l - fgb * u - fgr * v) >> 16), clamp((l + fb * u) >> 16));
        }
    }
    return image;
}

QImage imageOf(const QVideoFrame& source) {
    QVideoFrame frame(source);
    if (!frame.map(QVideoFrame::ReadOnly))
        return {};
    QImage image = yuv420ToImage(frame);
    const QImage::Format direct = QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat());
    // The QImage made here only wraps the mapped memory, so copy() has to happen before unmap().
    if (image.isNull() && direct != QImage::Format_Invalid)
        image = QImage(frame.bits(0), frame.width(), frame.height(), frame.bytesPerLine(0), direct).copy();
    frame.unmap();
    // Anything else takes Qt's own conversion.
    return image.isNull() ? source.toImage() : image;
}

} // namespace

SoftwareVideoOutput::SoftwareVideoOutput(QQuickItem* parent)
    : QQuickItem(parent), sink_(new QVideoSink(this)) {
    // Without this flag the scene graph does not call updatePaintNode().
    setFlag(ItemHasContents);
    // Frames arrive on the player's thread: converted there, drawn on the next frame.
    connect(sink_, &QVideoSink::videoFrameChanged, this, &SoftwareVideoOutput::takeFrame, Qt::DirectConnection);
}

SoftwareVideoOutput::~SoftwareVideoOutput() {
    disconnect(sink_, nullptr, this, nullptr);
    // A frame being taken on the player's thread finishes before this goes.
    QMutexLocker lock(&mutex_);
}

QSize SoftwareVideoOutput::frameSize() const {
    QMutexLocker lock(&mutex_);
    return image_.size();
}

// A 1920x1080 frame in an 800x800 item becomes 800x450, placed 175 below the top.
QRectF SoftwareVideoOutput::fitted(const QSizeF& frame, const QRectF& bounds) {
    if (frame.isEmpty() || bounds.isEmpty())
        return {};
    const QSizeF size = frame.scaled(bounds.size(), Qt::KeepAspectRatio);
    return {bounds.x() + (bounds.width() - size.width()) / 2, bounds.y() + (bounds.height() - size.height()) / 2,
            size.width(), size.height()};
}

void SoftwareVideoOutput::takeFrame(const QVideoFrame& frame) {
    // An invalid frame ends the stream: the last picture is cleared.
    QImage image = frame.isValid() ? imageOf(frame) : QImage();
    // Locked only after the conversion, so that slow work does not hold up frameSize() or the
    // painting.
    QMutexLocker lock(&mutex_);
    const bool resized = image.size() != image_.size();
    image_ = std::move(image);
    fresh_ = true;
    // update() belongs on the item's thread. If several frames arrive before the next paint, only
    // the newest is still in image_.
    QMetaObject::invokeMethod(this, [this, resized] {
        if (resized)
            Q_EMIT frameSizeChanged();
        update();
    }, Qt::QueuedConnection);
}

void SoftwareVideoOutput::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    if (now.size() != before.size())
        update();
}

QSGNode* SoftwareVideoOutput::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGImageNode*>(old);
    QMutexLocker lock(&mutex_);
    // The scene graph hands over the node returned last time, so a node that is no longer returned
    // is deleted here.
    if (image_.isNull() || !window()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        // The node deletes its old texture when it is given another, and the last one when it
        // goes.
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        // A new node has no texture, even when this image was already uploaded to an earlier node.
        fresh_ = true;
    }
    if (fresh_) {
        node->setTexture(window()->createTextureFromImage(image_));
        fresh_ = false;
    }
    // Set on each call, because the item may have changed size while the image stayed the same.
    node->setRect(fitted(image_.size(), boundingRect()));
    return node;
}

} // namespace kelpbox
