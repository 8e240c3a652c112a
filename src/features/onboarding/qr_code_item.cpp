/*
 * Turns a text into a QR code and draws it as a QML item. setText() encodes once into a small
 * image with one pixel per module, and paint() only enlarges that image, so resizing does not
 * encode again.
 */
#include "features/onboarding/qr_code_item.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace kelpbox {

namespace {
// The blank margin on each side, in modules, which scanners need to find the symbol.
constexpr int kQuietZone = 4;
} // namespace

QImage qrCodeImage(const QString& text) {
    if (text.isEmpty())
        return {};
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library choose the smallest symbol that fits. It returns null on failure,
    // such as a text too long for any symbol, and the caller then gets a null image.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        return {};
    const int side = code->width + 2 * kQuietZone;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    // The lowest bit of each byte tells whether the module is dark. A symbol 21 modules wide fills
    // pixels 4 to 24 of a 29-pixel image.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                image.setPixel(x + kQuietZone, y + kQuietZone, qRgb(0, 0, 0));
    return image;
}

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
}

void QrCodeItem::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    modules_ = qrCodeImage(text);
    update();
    Q_EMIT textChanged();
}

void QrCodeItem::paint(QPainter* painter) {
    painter->fillRect(boundingRect(), Qt::white);
    // Also guards the division below, since a null image has width 0.
    if (modules_.isNull())
        return;
    // Whole pixels per module keep every edge sharp for the camera.
    const int available = int(std::min(width(), height()));
    // In a 200-pixel square, 29 modules get 6 pixels each: 174 in all, starting at 13. The minimum
    // of 1 keeps the target from being empty, though in a smaller item the symbol overhangs the
    // edges.
    const int scale = std::max(1, available / modules_.width());
    const int side = scale * modules_.width();
    const QRect target((int(width()) - side) / 2, (int(height()) - side) / 2, side, side);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(target, modules_);
}

} // namespace kelpbox
