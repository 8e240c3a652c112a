/*
 * Keeps the text reader's derived state in step with its text and file name, and paints the line
 * numbers beside the text. A new text or name goes through rebuild(), which decides on pretty JSON
 * and default wrapping, then through reshow(), which derives the shown text, its lines and the
 * longest length. Switching the pretty form needs reshow() alone. The gutter keeps no numbers of
 * its own: it reads the blocks of the text document's layout each time it paints.
 */
#include "features/reader/text_reader_state.h"

#include "features/reader/text_document.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace kelpbox {

TextReaderState::TextReaderState(QObject* parent) : QObject(parent), fontSize_(kDefaultFontSize) {
    // Runs even for the empty text, so the line list starts with one empty line.
    rebuild();
}

void TextReaderState::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    rebuild();
}

void TextReaderState::setFileName(const QString& name) {
    if (name == fileName_)
        return;
    fileName_ = name;
    rebuild();
}

void TextReaderState::rebuild() {
    prettyText_ = isJsonName(fileName_) ? prettyJson(text_) : std::nullopt;
    // Valid JSON opens in its pretty form, and a new text or name discards an earlier choice made
    // through setPretty().
    pretty_ = prettyText_.has_value();
    // Once setWrap() has been called, the file name no longer decides the wrapping.
    if (!wrapTouched_) {
        wrap_ = wrapsByDefault(fileName_);
        Q_EMIT wrapChanged();
    }
    Q_EMIT sourceChanged();
    reshow();
}

void TextReaderState::reshow() {
    // The order matters: the body comes from the shown text, the lines from the body and the
    // longest length from the lines, all before the signals let bindings read them.
    shown_ = pretty_ && prettyText_ ? *prettyText_ : text_;
    body_ = withoutFinalLineFeed(shown_);
    lines_ = splitLines(body_);
    longest_ = longestLineLength(lines_);
    Q_EMIT shownChanged();
    Q_EMIT measuresChanged();
    // wrap() also depends on canWrap(), so a new longest line can change it while wrap_ stays the
    // same.
    Q_EMIT wrapChanged();
}

void TextReaderState::setPretty(bool on) {
    // Without a pretty form a request to turn it on counts as off.
    on = on && prettyText_.has_value();
    if (on == pretty_)
        return;
    pretty_ = on;
    reshow();
}

QString TextReaderState::lineCountLabel() const { return kelpbox::lineCountLabel(lineCount()); }

void TextReaderState::setWrap(bool on) {
    // Set before the comparison, so that choosing the value already in force also pins it against
    // later file names.
    wrapTouched_ = true;
    if (on == wrap_)
        return;
    wrap_ = on;
    Q_EMIT wrapChanged();
}

void TextReaderState::setFontSize(int size) {
    // A request for 30 gives 24, and one for 5 gives 9.
    size = std::clamp(size, kMinFontSize, kMaxFontSize);
    if (size == fontSize_)
        return;
    fontSize_ = size;
    Q_EMIT fontSizeChanged();
    Q_EMIT measuresChanged();
}

bool TextReaderState::canWrap() const {
    // Qt 6.4's text layout stalls when it wraps a paragraph of 2^19 characters or more.
    return longest_ < (1 << 19);
}

int TextReaderState::minFontSize() const { return kMinFontSize; }
int TextReaderState::maxFontSize() const { return kMaxFontSize; }

void TextReaderState::setAvailableWidth(qreal width) {
    if (qFuzzyCompare(width, available_))
        return;
    available_ = width;
    Q_EMIT measuresChanged();
}

qreal TextReaderState::gutterWidth() const {
    return measureText(lineCount(), longest_, fontSize_, available_).gutterWidth;
}

qreal TextReaderState::contentWidth() const {
    return measureText(lineCount(), longest_, fontSize_, available_).contentWidth;
}

void TextReaderState::copyAll() const {
    // Copies shown_ rather than body_, so a final line feed is kept.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(shown_);
}

void TextReaderState::spaceLines(QQuickTextDocument* document) const {
    if (!document || !document->textDocument())
        return;
    // The edit reports a change of format as a change of text: spaced already, nothing to do.
    const QTextBlockFormat last = document->textDocument()->lastBlock().blockFormat();
    if (last.lineHeightType() == QTextBlockFormat::ProportionalHeight && qFuzzyCompare(last.lineHeight(), 150))
        return;
    QTextCursor all(document->textDocument());
    all.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    // Merging changes the line height only and leaves the blocks' other format properties as they
    // are.
    all.mergeBlockFormat(format);
}

// --- LineNumberGutter

LineNumberGutter::LineNumberGutter(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void LineNumberGutter::setTextDocument(QQuickTextDocument* document) {
    if (document_ == document)
        return;
    // Without this the former document's layout would go on repainting the gutter.
    disconnect(layoutConnection_);
    document_ = document;
    if (document_ && document_->textDocument() && document_->textDocument()->documentLayout())
        layoutConnection_ = connect(document_->textDocument()->documentLayout(),
                                    &QAbstractTextDocumentLayout::update, this, [this] { update(); });
    Q_EMIT textDocumentChanged();
    update();
}

void LineNumberGutter::setTextTop(qreal top) {
    if (qFuzzyCompare(top, textTop_))
        return;
    textTop_ = top;
    Q_EMIT textTopChanged();
    update();
}

void LineNumberGutter::setFont(const QFont& font) {
    font_ = font;
    Q_EMIT fontChanged();
    update();
}

void LineNumberGutter::setColor(const QColor& color) {
    color_ = color;
    Q_EMIT colorChanged();
    update();
}

void LineNumberGutter::setRightPadding(qreal padding) {
    rightPadding_ = padding;
    // The rightPadding property names fontChanged as its notify signal, so bindings to it update
    // through this one.
    Q_EMIT fontChanged();
    update();
}

void LineNumberGutter::paint(QPainter* painter) {
    if (!document_ || !document_->textDocument())
        return;
    QTextDocument* doc = document_->textDocument();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    painter->setFont(font_);
    painter->setPen(color_);
    // The view in document coordinates: with textTop_ at -300 and a height of 500 it spans 300 to
    // 800.
    const qreal viewTop = -textTop_;
    const qreal viewBottom = viewTop + height();
    // Blocks are laid out top to bottom: find the first in view by halving.
    int lo = 0;
    int hi = doc->blockCount() - 1;
    // Blocks before lo end above the view. If every block does, the search stops at the last one.
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (layout->blockBoundingRect(doc->findBlockByNumber(mid)).bottom() < viewTop)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (QTextBlock block = doc->findBlockByNumber(lo); block.isValid(); block = block.next()) {
        const QRectF box = layout->blockBoundingRect(block);
        if (box.top() > viewBottom)
            break;
        const QTextLayout* lines = block.layout();
        // A wrapped block is several lines high; using the first line's height puts the number
        // beside that line instead of the block's middle.
        const qreal lineHeight = lines && lines->lineCount() > 0 ? lines->lineAt(0).height() : box.height();
        const QRectF cell(0, box.top() + textTop_, width() - rightPadding_, lineHeight);
        // Block numbers start at 0, the numbers shown at 1.
        painter->drawText(cell, Qt::AlignRight | Qt::AlignVCenter, QString::number(block.blockNumber() + 1));
    }
}

} // namespace kelpbox
