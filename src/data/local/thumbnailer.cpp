#include "data/local/thumbnailer.h"

#include "base/worker_thread.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>

namespace kelpbox {

namespace {

// Up to this many pixels an image is decoded whole and sampled exactly; a
// larger one is decoded at a reduced size so that a small file with huge
// dimensions cannot exhaust memory on the worker.
constexpr qint64 kFullDecodePixels = 24'000'000;
constexpr int kReducedDecodeSide = 4 * Thumbnailer::kLongSide;
// What a decoder may allocate for one image, in MiB, when it cannot decode at a reduced size.
constexpr int kAllocationLimitMiB = 256;

// x * num / den to the nearest integer, halves up, for positive values.
int scaleRounded(qint64 x, qint64 num, qint64 den) { return int((2 * x * num + den) / (2 * den)); }

} // namespace

bool Thumbnailer::canThumbnail(const QString& fileName, std::int64_t sizeBytes) {
    if (sizeBytes > kMaxSourceBytes)
        return false;
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    static const char* const known[] = {"jpg", "jpeg", "png", "webp", "gif", "bmp"};
    return std::any_of(std::begin(known), std::end(known), [&](const char* k) { return ext == QLatin1String(k); });
}

QSize Thumbnailer::targetSize(QSize source) {
    const qint64 w = source.width();
    const qint64 h = source.height();
    if (w <= 0 || h <= 0)
        return {};
    // A sliver keeps at least one pixel across, or no JPEG could be written.
    if (w < h)
        return {std::max(1, scaleRounded(w, kLongSide, h)), kLongSide};
    return {kLongSide, std::max(1, scaleRounded(h, kLongSide, w))};
}

std::optional<QByteArray> Thumbnailer::makeThumbnail(const QString& path) {
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;

        QImageReader reader(&file);
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(true);
        reader.setAllocationLimit(kAllocationLimitMiB);

        const QSize stored = reader.size();
        if (stored.isValid() && qint64(stored.width()) * stored.height() > kFullDecodePixels) {
            // Scaling is uniform, so the stored orientation does not matter here.
            const QSize bounded = stored.scaled(kReducedDecodeSide, kReducedDecodeSide, Qt::KeepAspectRatio);
            reader.setScaledSize(bounded.expandedTo(QSize(1, 1)));
        }

        QImage image = reader.read();
        if (image.isNull())
            return std::nullopt;

        const QSize target = targetSize(image.size());
        if (!target.isValid())
            return std::nullopt;
        if (target != image.size())
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);

        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        QImageWriter writer(&out, "jpeg");
        writer.setQuality(kJpegQuality);
        if (!writer.write(image))
            return std::nullopt;
        return bytes;
    } catch (...) {
        // A codec that throws (out of memory) is one more image we cannot read.
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QByteArray>> Thumbnailer::fromFile(QString path) {
    // Decoding a large photo holds a CPU for a while: a thread of its own per call.
    SharedFuture<std::optional<QByteArray>> thumbnail = onWorkerThread([path] { return makeThumbnail(path); });
    co_return co_await thumbnail;
}

} // namespace kelpbox
