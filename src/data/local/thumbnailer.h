#pragma once

// Small JPEG previews of uploaded images. Decoding and scaling run on a worker
// thread; the UI thread only awaits the finished bytes.

#include <QByteArray>
#include <QCoroTask>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

namespace kelpbox {

class Thumbnailer {
public:
    static constexpr std::int64_t kMaxSourceBytes = 41'943'040; // 40 MiB
    static constexpr int kLongSide = 360;
    static constexpr int kJpegQuality = 78;

    // True for a jpg, jpeg, png, webp, gif or bmp name of at most 40 MiB.
    static bool canThumbnail(const QString& fileName, std::int64_t sizeBytes);

    // The JPEG bytes of the thumbnail, or none when the file cannot be read or
    // is not an image. Never fails.
    [[nodiscard]] static QCoro::Task<std::optional<QByteArray>> fromFile(QString path);

    // The same work, on the calling thread.
    static std::optional<QByteArray> makeThumbnail(const QString& path);

    // The thumbnail's size for an upright image of `source` size: the longer
    // side becomes 360, the other follows to the nearest pixel.
    static QSize targetSize(QSize source);
};

} // namespace kelpbox
