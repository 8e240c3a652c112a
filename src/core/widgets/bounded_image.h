#pragma once

// Pictures from the drive decoded no larger than they will be shown. A
// stored picture is outside input: one that claims 20,000 by 20,000 pixels
// must not take gigabytes, and must still show. Formats that decode scaled
// (JPEG, WebP) do so; PNG is read a row at a time and shrunk on the way;
// anything else is read whole only while that stays within Qt's allocation
// limit. The provider serves these to QML as "image://drive/<path>".

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

namespace kelpbox {

// No side of a decoded picture exceeds this, whatever is asked.
constexpr int kMaxDecodedEdge = 4096;

// The size a picture of `source` size is decoded at to fit `bound` (a side
// of 0 leaves that side to the other), never larger than the source or
// kMaxDecodedEdge, keeping the aspect ratio.
QSize boundedDecodeSize(QSize source, QSize bound);

// A null image when the file cannot be read as a picture.
QImage decodeBounded(const QString& path, QSize bound);

// `image` cut to `box` as PreserveAspectCrop shows it (scaled to cover,
// centred), its corners rounded by `radius` and clear outside them: rounded
// pictures where the scene graph has no shader effects to round them.
QImage roundedCrop(const QImage& image, QSize box, qreal radius);

class DriveImageProvider final : public QQuickImageProvider {
public:
    DriveImageProvider();
    // `id`: the local path, percent-encoded, then "?crop=WxH&radius=R" for
    // a rounded crop of that many pixels.
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace kelpbox
