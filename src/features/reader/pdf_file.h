#pragma once

// A PDF on this device, opened for the reader: QtPdf's document, its pages
// and their sizes, and the document that the text search and the link model
// read.
//
// QtQuick.Pdf's PdfDocument is not used: each time its source is set it
// schedules the deletion of the file its own page images read, which it
// makes only when one of them loads, and so posts an event to no object
// ("QCoreApplication::postEvent: Unexpected null receiver") for a reader
// that draws its pages itself.

#include <QObject>
#include <QPdfDocument>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

class PdfFile : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // The file's local path; empty closes the document.
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY statusChanged)
    // Damaged, not a PDF, or locked by a password.
    Q_PROPERTY(bool unreadable READ unreadable NOTIFY statusChanged)
    // 0 until the document is ready.
    Q_PROPERTY(int pageCount READ pageCount NOTIFY statusChanged)
    Q_PROPERTY(QObject* document READ document CONSTANT)

public:
    explicit PdfFile(QObject* parent = nullptr);
    ~PdfFile() override;

    QString path() const { return path_; }
    void setPath(const QString& path);
    bool ready() const { return document_.status() == QPdfDocument::Status::Ready; }
    bool unreadable() const { return document_.status() == QPdfDocument::Status::Error; }
    int pageCount() const { return ready() ? document_.pageCount() : 0; }
    QObject* document() { return &document_; }

    // A page's size in points; empty outside the document.
    Q_INVOKABLE QSizeF pagePointSize(int page) const;
    // Points a link model of QtQuick.Pdf (PdfLinkModel) at this document:
    // its own document property takes only QtQuick.Pdf's document, the QtPdf
    // model beneath it takes this one.
    Q_INVOKABLE void attachLinks(QObject* linkModel);

signals:
    void pathChanged();
    void statusChanged();

private:
    QString path_;
    QPdfDocument document_;
};

} // namespace kelpbox
