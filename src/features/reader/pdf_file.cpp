/*
 * Keeps one QPdfDocument in step with the path property and passes its status changes on, so QML
 * bindings for readiness and page count follow the load.
 */
#include "features/reader/pdf_file.h"

#include <QMetaProperty>

namespace kelpbox {

PdfFile::PdfFile(QObject* parent) : QObject(parent) {
    connect(&document_, &QPdfDocument::statusChanged, this, &PdfFile::statusChanged);
}

PdfFile::~PdfFile() = default;

void PdfFile::setPath(const QString& path) {
    if (path == path_)
        return;
    path_ = path;
    Q_EMIT pathChanged();
    if (path_.isEmpty())
        document_.close();
    else
        document_.load(path_);
}

QSizeF PdfFile::pagePointSize(int page) const {
    return page >= 0 && page < pageCount() ? document_.pagePointSize(page) : QSizeF();
}

void PdfFile::attachLinks(QObject* linkModel) {
    if (!linkModel)
        return;
    // The walk up to QPdfLinkModel is needed because a subclass property of the same name would
    // hide the one wanted here.
    for (const QMetaObject* type = linkModel->metaObject(); type; type = type->superClass()) {
        if (qstrcmp(type->className(), "QPdfLinkModel") != 0)
            continue;
        const int index = type->indexOfProperty("document");
        if (index >= 0)
            type->property(index).write(linkModel, QVariant::fromValue(&document_));
        return;
    }
}

} // namespace kelpbox
