#pragma once

// Text search over a PDF document for the reader: matches are found a page
// at a time between frames, so the counter can say that the search still
// runs, and each match knows its polygons for highlighting.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QPolygonF>
#include <QRectF>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QPdfDocument;

namespace kelpbox {

class PdfTextSearch : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // A PdfDocument of QtQuick.Pdf.
    Q_PROPERTY(QObject* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString searchString READ searchString WRITE setSearchString NOTIFY searchStringChanged)
    Q_PROPERTY(int count READ count NOTIFY changed)
    // -1 while no match is current.
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QString counterText READ counterText NOTIFY changed)
    // The current match's page (0-based) and box in page points; -1 and empty without one.
    Q_PROPERTY(int currentPage READ currentPage NOTIFY changed)
    Q_PROPERTY(QRectF currentRect READ currentRect NOTIFY changed)

public:
    explicit PdfTextSearch(QObject* parent = nullptr);
    ~PdfTextSearch() override;

    QObject* document() const { return documentObject_; }
    void setDocument(QObject* document);
    QString searchString() const { return query_; }
    void setSearchString(const QString& text);
    int count() const { return int(matches_.size()); }
    int currentIndex() const { return current_; }
    bool running() const { return nextPage_ >= 0; }
    QString counterText() const;
    int currentPage() const;
    QRectF currentRect() const;

    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    // Forgets the text and every match.
    Q_INVOKABLE void reset();
    // Polygons in page points: every match on the page, and the current one.
    Q_INVOKABLE QVariantList highlightsOnPage(int page) const;
    Q_INVOKABLE QVariantList currentHighlights() const;

signals:
    void documentChanged();
    void searchStringChanged();
    void changed();
    // The matches of a page were added or dropped.
    void resultsChanged();
    // Another match became the current one, or none is.
    void currentChanged();

private:
    struct Match {
        int page = 0;
        int index = 0;
        int length = 0;
    };
    void restart();
    void step();
    QList<QPolygonF> polygonsOf(const Match& m) const;
    QPdfDocument* pdf() const;

    QPointer<QObject> documentObject_;
    QString query_;
    QList<Match> matches_;
    int current_ = -1;
    int nextPage_ = -1; // the page to scan next; -1 when the scan is over
    QTimer scan_;
    QMetaObject::Connection statusConnection_;
};

} // namespace kelpbox
