/*
 * Draws PDF pages for the image addresses that urlFor builds, keeping the last document open so
 * further pages of it need no reload.
 */
#include "features/reader/pdf_page_provider.h"

#include <QPdfDocument>
#include <QUrl>

namespace kelpbox {

PdfPageProvider::PdfPageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image, QQmlImageProviderBase::ForceAsynchronousImageLoading) {}

PdfPageProvider::~PdfPageProvider() = default;

QUrl PdfPageProvider::urlFor(const QString& path, int page) {
    return QUrl(QStringLiteral("image://pdfpage/") + QString::fromLatin1(QUrl::toPercentEncoding(path)) +
                QLatin1Char('/') + QString::number(page));
}

QImage PdfPageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // The page number follows the last slash, so the split holds even if slashes in the path have
    // been decoded.
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString path = QUrl::fromPercentEncoding(id.left(slash).toUtf8());
    bool ok = false;
    const int page = id.mid(slash + 1).toInt(&ok);
    QImage image;
    if (ok && slash > 0) {
        // A failed load leaves open_ null, so the next request for the same path tries again.
        if (path != openPath_ || !open_) {
            open_ = std::make_unique<QPdfDocument>();
            openPath_ = path;
            if (open_->load(path) != QPdfDocument::Error::None)
                open_.reset();
        }
        if (open_ && page >= 0 && page < open_->pageCount()) {
            const QSizeF points = open_->pagePointSize(page);
            // The height follows the page's own proportions: 800 wide for a 612 by 792 page gives
            // 1035. Without a width, one point becomes one pixel.
            QSize target = requestedSize.width() > 0 ? QSize(requestedSize.width(),
                                                              int(requestedSize.width() * points.height() / points.width()))
                                                     : points.toSize();
            // Never a picture beyond what a screen shows.
            target = target.boundedTo(QSize(4096, 4096 * 3));
            image = open_->render(page, target);
        }
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace kelpbox
