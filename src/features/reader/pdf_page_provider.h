#pragma once

// PDF pages as pictures for QML, "image://pdfpage/<path>/<page>", rendered
// on Qt's image loading thread at the size the Image asks for. The document
// is opened on that thread and stays there, so a reader that closes while
// a page renders takes nothing from under it.

#include <QQuickImageProvider>

#include <memory>

class QPdfDocument;

namespace kelpbox {

class PdfPageProvider final : public QQuickImageProvider {
public:
    PdfPageProvider();
    ~PdfPageProvider() override;
    // `id`: the percent-encoded local path, "/", the page (from 0).
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    static QUrl urlFor(const QString& path, int page);

private:
    // The last document read; only the loading thread touches it.
    QString openPath_;
    std::unique_ptr<QPdfDocument> open_;
};

} // namespace kelpbox
