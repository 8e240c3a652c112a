/*
 * Finds case-insensitive matches in a PDF in short slices on the event loop. A change of document,
 * document status or query drops the old matches, and a zero-interval timer then scans page after
 * page. nextPage_ is both the scan position and the sign that a scan runs. A match is kept as
 * page, index and length, and its polygons are asked of the document on demand. Navigation moves
 * current_ through a list that may still be growing.
 */
#include "features/reader/pdf_text_search.h"

#include "features/reader/pdf_rules.h"

#include <QElapsedTimer>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QtQml/qqml.h>

namespace kelpbox {

namespace {
// Scanning yields to the event loop after this long, so typing stays smooth.
constexpr qint64 kSliceMs = 8;
} // namespace

PdfTextSearch::PdfTextSearch(QObject* parent) : QObject(parent) {
    scan_.setInterval(0);
    connect(&scan_, &QTimer::timeout, this, &PdfTextSearch::step);
}

PdfTextSearch::~PdfTextSearch() = default;

QPdfDocument* PdfTextSearch::pdf() const {
    if (!documentObject_)
        return nullptr;
    if (auto* direct = qobject_cast<QPdfDocument*>(documentObject_.data()))
        return direct;
    // QtQuick.Pdf's document carries the QPdfDocument as its extension.
    return qobject_cast<QPdfDocument*>(qmlExtendedObject(documentObject_.data()));
}

void PdfTextSearch::setDocument(QObject* document) {
    if (documentObject_ == document)
        return;
    // The former document's status changes must not restart a search that now belongs to another
    // one.
    disconnect(statusConnection_);
    documentObject_ = document;
    // A document that is still loading cannot be scanned, so each status change runs restart()
    // again and the scan begins once the status is Ready.
    if (QPdfDocument* doc = pdf())
        statusConnection_ = connect(doc, &QPdfDocument::statusChanged, this, [this] { restart(); });
    Q_EMIT documentChanged();
    restart();
}

void PdfTextSearch::setSearchString(const QString& text) {
    if (text == query_)
        return;
    query_ = text;
    Q_EMIT searchStringChanged();
    restart();
}

void PdfTextSearch::reset() {
    if (!query_.isEmpty()) {
        query_.clear();
        Q_EMIT searchStringChanged();
    }
    restart();
}

void PdfTextSearch::restart() {
    scan_.stop();
    const bool had = !matches_.isEmpty();
    matches_.clear();
    current_ = -1;
    QPdfDocument* doc = pdf();
    const bool ready = doc && doc->status() == QPdfDocument::Status::Ready && doc->pageCount() > 0;
    // An empty query must not start a scan: step() moves on by the query's length and would find
    // the same position forever.
    nextPage_ = ready && !query_.isEmpty() ? 0 : -1;
    if (nextPage_ >= 0)
        scan_.start();
    if (had)
        Q_EMIT resultsChanged();
    Q_EMIT changed();
    Q_EMIT currentChanged();
}

void PdfTextSearch::step() {
    QPdfDocument* doc = pdf();
    // The document can be destroyed between two ticks, which clears the QPointer, so the scan ends
    // here.
    if (!doc || nextPage_ < 0) {
        nextPage_ = -1;
        scan_.stop();
        Q_EMIT changed();
        return;
    }
    QElapsedTimer slice;
    slice.start();
    bool found = false;
    // The time is checked between pages only, so one slow page can overrun the slice.
    while (nextPage_ >= 0 && nextPage_ < doc->pageCount() && slice.elapsed() < kSliceMs) {
        const QString text = doc->getAllText(nextPage_).text();
        // The search resumes after the whole match, so matches do not overlap: "aa" in "aaaa" is
        // found at 0 and 2, not at 1.
        for (qsizetype at = text.indexOf(query_, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(query_, at + query_.size(), Qt::CaseInsensitive)) {
            matches_.append({nextPage_, int(at), int(query_.size())});
            found = true;
        }
        ++nextPage_;
    }
    if (nextPage_ >= doc->pageCount()) {
        nextPage_ = -1;
        scan_.stop();
    }
    if (found)
        Q_EMIT resultsChanged();
    Q_EMIT changed();
}

QString PdfTextSearch::counterText() const {
    return searchCounterText(query_, running(), count(), current_);
}

void PdfTextSearch::next() {
    if (matches_.isEmpty())
        return;
    // From -1 this gives the first match, and from the last it wraps: with 3 matches, 2 becomes 0.
    current_ = (current_ + 1) % int(matches_.size());
    Q_EMIT changed();
    Q_EMIT currentChanged();
}

void PdfTextSearch::previous() {
    if (matches_.isEmpty())
        return;
    // Both -1 (none current) and 0 lead to the last match.
    current_ = current_ <= 0 ? int(matches_.size()) - 1 : current_ - 1;
    Q_EMIT changed();
    Q_EMIT currentChanged();
}

QList<QPolygonF> PdfTextSearch::polygonsOf(const Match& m) const {
    QPdfDocument* doc = pdf();
    if (!doc)
        return {};
    return doc->getSelectionAtIndex(m.page, m.index, m.length).bounds();
}

int PdfTextSearch::currentPage() const {
    return current_ >= 0 && current_ < matches_.size() ? matches_.at(current_).page : -1;
}

QRectF PdfTextSearch::currentRect() const {
    if (current_ < 0 || current_ >= matches_.size())
        return {};
    QRectF box;
    // A match can have several polygons, and the box encloses them all.
    for (const QPolygonF& p : polygonsOf(matches_.at(current_)))
        box = box.united(p.boundingRect());
    return box;
}

QVariantList PdfTextSearch::highlightsOnPage(int page) const {
    QVariantList out;
    for (const Match& m : matches_)
        if (m.page == page)
            for (const QPolygonF& p : polygonsOf(m))
                out.append(QVariant::fromValue(p));
    return out;
}

QVariantList PdfTextSearch::currentHighlights() const {
    QVariantList out;
    if (current_ >= 0 && current_ < matches_.size())
        for (const QPolygonF& p : polygonsOf(matches_.at(current_)))
            out.append(QVariant::fromValue(p));
    return out;
}

} // namespace kelpbox
