/*
 * Decodes picture files at a bounded size and hands them to QML. requestImage splits an id into a
 * path and an optional crop; decodeBounded reads the size the file states, has boundedDecodeSize
 * choose the target and then picks a decoding route. PNG is tried row by row through libpng first,
 * and a null image from there means going on to QImageReader. roundedCrop works on the decoded
 * result. Nothing is kept between calls.
 */
#include "core/widgets/bounded_image.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QUrlQuery>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelpbox {

// One scale serves both sides, so the tighter one decides. A source of 8000 by 2000 with a bound
// of 400 by 0 gives limits of 400 and 4096, a scale of 0.05 and a result of 400 by 100. The 1.0 in
// the minimum prevents enlarging.
QSize boundedDecodeSize(QSize source, QSize bound) {
    if (source.isEmpty())
        return {};
    const int w = bound.width() > 0 ? std::min(bound.width(), kMaxDecodedEdge) : kMaxDecodedEdge;
    const int h = bound.height() > 0 ? std::min(bound.height(), kMaxDecodedEdge) : kMaxDecodedEdge;
    const double scale = std::min({1.0, double(w) / source.width(), double(h) / source.height()});
    // A very thin picture would round to nothing: 10000 by 1 at a scale of 0.01 has a height of
    // 0.01, raised here to 1.
    return QSize(std::max(1, int(std::lround(source.width() * scale))),
                 std::max(1, int(std::lround(source.height() * scale))));
}

namespace {

// Reads a non-interlaced PNG row by row into a box-filtered image of `target`
// size. Only plain data lives across setjmp: libpng reports errors by longjmp.
QImage shrinkPng(const QString& path, QSize target) {
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return {};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Written after setjmp and read after a longjmp, so volatile.
    unsigned char* volatile row = nullptr;
    std::uint32_t* volatile sums = nullptr;
    // The pointer is set before setjmp and not changed afterwards, so it still holds after a
    // longjmp and the single delete below serves both outcomes.
    QImage* out = new QImage(target, QImage::Format_RGBA8888_Premultiplied);
    volatile bool ok = false;
    // setjmp must come last, since it needs a valid png. A libpng error inside the block returns
    // here with a non-zero value, skips the block and reaches the cleanup with ok still false.
    if (png && info && !out->isNull() && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_user_limits(png, 1'000'000, 1'000'000);
        png_read_info(png, info);
        const png_uint_32 sw = png_get_image_width(png, info);
        const png_uint_32 sh = png_get_image_height(png, info);
        if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE && sw > 0 && sh > 0) {
            // These conversions turn palette, grey and 16-bit pictures alike into four bytes per
            // pixel, RGBA, which the row buffer of sw * 4 bytes and the loop below rely on. They
            // must be set before png_read_update_info.
            png_set_expand(png);
            png_set_strip_16(png);
            png_set_gray_to_rgb(png);
            png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
            png_read_update_info(png, info);
            const int tw = target.width();
            const int th = target.height();
            row = static_cast<unsigned char*>(std::malloc(size_t(sw) * 4));
            // Per target pixel: four channel sums and a count.
            sums = static_cast<std::uint32_t*>(std::calloc(size_t(tw) * 5, sizeof(std::uint32_t)));
            unsigned char* const line = row;
            std::uint32_t* const acc = sums;
            if (line && acc) {
                int currentRow = 0;
                // Writes the averages of one finished target row and clears the sums for the next.
                // The minimum count of 1 avoids a division by zero.
                auto flush = [&](int ty) {
                    uchar* dst = out->scanLine(ty);
                    for (int x = 0; x < tw; ++x) {
                        std::uint32_t* s = acc + size_t(x) * 5;
                        const std::uint32_t n = std::max<std::uint32_t>(1, s[4]);
                        for (int ch = 0; ch < 4; ++ch)
                            dst[x * 4 + ch] = uchar(s[ch] / n);
                    }
                    std::memset(acc, 0, size_t(tw) * 5 * sizeof(std::uint32_t));
                };
                for (png_uint_32 y = 0; y < sh; ++y) {
                    png_read_row(png, line, nullptr);
                    // Maps source rows evenly to target rows: 10 rows into 4 go 0, 0, 0, 1, 1, 2,
                    // 2, 2, 3, 3. The product is 64 bits wide so that it cannot overflow.
                    const int ty = int(std::uint64_t(y) * th / sh);
                    if (ty != currentRow) {
                        flush(currentRow);
                        currentRow = ty;
                    }
                    for (png_uint_32 x = 0; x < sw; ++x) {
                        const unsigned char* p = line + size_t(x) * 4;
                        std::uint32_t* s = acc + size_t(std::uint64_t(x) * tw / sw) * 5;
                        const std::uint32_t a = p[3];
                        // Colours are weighted by alpha before averaging, so the hidden colour of
                        // clear pixels does not bleed into edges, and the sums suit the
                        // premultiplied format: 200 at alpha 128 adds 100.
                        s[0] += p[0] * a / 255;
                        s[1] += p[1] * a / 255;
                        s[2] += p[2] * a / 255;
                        s[3] += a;
                        s[4] += 1;
                    }
                }
                // The last row has no successor to trigger its flush.
                flush(currentRow);
                // Set only after every row was read, so a file that breaks off midway yields a
                // null image, not half a picture.
                ok = true;
            }
        }
    }
    if (png)
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::free(row);
    std::free(sums);
    std::fclose(file);
    QImage result = ok ? *out : QImage();
    delete out;
    return result;
}

} // namespace

QImage decodeBounded(const QString& path, QSize bound) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize source = reader.size();
    if (!source.isValid())
        return reader.read(); // a format that names no size up front; Qt's allocation limit holds
    // The bound applies to the picture as shown: a quarter turn swaps its sides.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize upright = turned ? source.transposed() : source;
    QSize target = boundedDecodeSize(upright, bound);
    // Scaling happens in the stored orientation, before the turn. A stored 4000 by 3000 that shows
    // as 3000 by 4000, bound to 300 by 300, gives 225 by 300 and is swapped back to 300 by 225.
    if (turned)
        target.transpose();
    if (target == source)
        return reader.read();
    // Qt's PNG reader offers scaled reads but decodes the whole picture first.
    if (reader.format() == "png" && reader.transformation() == QImageIOHandler::TransformationNone) {
        // Null for an interlaced file or a libpng error; the routes below then take over.
        const QImage shrunk = shrinkPng(path, target);
        if (!shrunk.isNull())
            return shrunk;
    }
    if (reader.supportsOption(QImageIOHandler::ScaledSize)) {
        reader.setScaledSize(target);
        return reader.read();
    }
    const QImage whole = reader.read();
    return whole.isNull() ? whole : whole.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Forced asynchronous loading keeps the decoding in requestImage off the GUI thread.
DriveImageProvider::DriveImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image, QQmlImageProviderBase::ForceAsynchronousImageLoading) {}

// A 400 by 200 image in a box of 100 by 100 is scaled to 200 by 100 and drawn from x = -50, so 50
// pixels fall away on either side.
QImage roundedCrop(const QImage& image, QSize box, qreal radius) {
    if (image.isNull() || box.isEmpty())
        return {};
    const QSize covered = image.size().scaled(box, Qt::KeepAspectRatioByExpanding);
    QImage out(box, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and those outside the clip are not drawn over.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(QPointF(), box), radius, radius);
    painter.setClipPath(outline);
    const QPointF corner((box.width() - covered.width()) / 2.0, (box.height() - covered.height()) / 2.0);
    painter.drawImage(QRectF(corner, covered), image);
    return out;
}

QImage DriveImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // Without a query the index is -1, and left(-1) returns the whole id.
    const qsizetype query = id.lastIndexOf(u'?');
    const QString path = QUrl::fromPercentEncoding(id.left(query).toUtf8());
    QImage image = decodeBounded(path, requestedSize);
    if (query >= 0) {
        const QUrlQuery options(id.mid(query + 1));
        const QStringList crop = options.queryItemValue(QStringLiteral("crop")).split(u'x');
        const QSize box(crop.value(0).toInt(), crop.value(1).toInt());
        // A missing or malformed crop parses to 0 and leaves the image uncut. The upper limit
        // matters because the box sets how much roundedCrop allocates.
        if (box.width() > 0 && box.height() > 0 && box.width() <= kMaxDecodedEdge && box.height() <= kMaxDecodedEdge)
            image = roundedCrop(image, box, options.queryItemValue(QStringLiteral("radius")).toDouble());
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace kelpbox
