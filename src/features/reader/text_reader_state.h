#pragma once

// The text reader's state for one opened text: the shown form (pretty JSON
// or the stored text), its lines and measures, the font size and wrapping.

#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QQuickTextDocument>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kelpbox {

class TextReaderState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString text READ text WRITE setText NOTIFY sourceChanged)
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY sourceChanged)
    Q_PROPERTY(bool hasPretty READ hasPretty NOTIFY sourceChanged)
    Q_PROPERTY(bool pretty READ pretty WRITE setPretty NOTIFY shownChanged)
    Q_PROPERTY(QString shownText READ shownText NOTIFY shownChanged)
    // The shown text as laid out, one numbered line per line.
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY shownChanged)
    Q_PROPERTY(int lineCount READ lineCount NOTIFY shownChanged)
    Q_PROPERTY(QString lineCountLabel READ lineCountLabel NOTIFY shownChanged)
    Q_PROPERTY(int longestLine READ longestLine NOTIFY shownChanged)
    Q_PROPERTY(bool wrap READ wrap WRITE setWrap NOTIFY wrapChanged)
    // False while a line is too long to wrap.
    Q_PROPERTY(bool canWrap READ canWrap NOTIFY shownChanged)
    Q_PROPERTY(int fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    // The view's width; the unwrapped text is at least this wide.
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY measuresChanged)
    Q_PROPERTY(qreal gutterWidth READ gutterWidth NOTIFY measuresChanged)
    // The width the unwrapped lines take.
    Q_PROPERTY(qreal contentWidth READ contentWidth NOTIFY measuresChanged)
    Q_PROPERTY(int minFontSize READ minFontSize CONSTANT)
    Q_PROPERTY(int maxFontSize READ maxFontSize CONSTANT)

public:
    explicit TextReaderState(QObject* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    QString fileName() const { return fileName_; }
    void setFileName(const QString& name);
    bool hasPretty() const { return prettyText_.has_value(); }
    bool pretty() const { return pretty_; }
    void setPretty(bool on);
    QString shownText() const { return shown_; }
    QString bodyText() const { return body_; }
    int lineCount() const { return int(lines_.size()); }
    QString lineCountLabel() const;
    int longestLine() const { return longest_; }
    bool wrap() const { return wrap_ && canWrap(); }
    bool canWrap() const;
    void setWrap(bool on);
    int fontSize() const { return fontSize_; }
    void setFontSize(int size);
    int minFontSize() const;
    int maxFontSize() const;

    qreal availableWidth() const { return available_; }
    void setAvailableWidth(qreal width);
    qreal gutterWidth() const;
    qreal contentWidth() const;
    // The shown form, exactly, put on the clipboard.
    Q_INVOKABLE void copyAll() const;
    // Gives every line of a TextEdit's document a height of 1.5 times its font.
    Q_INVOKABLE void spaceLines(QQuickTextDocument* document) const;

signals:
    void sourceChanged();
    void shownChanged();
    void wrapChanged();
    void fontSizeChanged();
    void measuresChanged();

private:
    void rebuild();
    void reshow();

    QString text_;
    QString fileName_;
    std::optional<QString> prettyText_;
    bool pretty_ = false;
    bool wrapTouched_ = false;
    bool wrap_ = false;
    int fontSize_;
    QString shown_;
    QString body_;
    QStringList lines_;
    int longest_ = 0;
    qreal available_ = 0;
};

// The line numbers beside a TextEdit: one per block of its document, drawn
// at the block's height for the part that is in view.
class LineNumberGutter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QQuickTextDocument* textDocument READ textDocument WRITE setTextDocument NOTIFY textDocumentChanged)
    // The text's top in this item's coordinates (negative when scrolled).
    Q_PROPERTY(qreal textTop READ textTop WRITE setTextTop NOTIFY textTopChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal rightPadding READ rightPadding WRITE setRightPadding NOTIFY fontChanged)

public:
    explicit LineNumberGutter(QQuickItem* parent = nullptr);

    QQuickTextDocument* textDocument() const { return document_; }
    void setTextDocument(QQuickTextDocument* document);
    qreal textTop() const { return textTop_; }
    void setTextTop(qreal top);
    QFont font() const { return font_; }
    void setFont(const QFont& font);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    qreal rightPadding() const { return rightPadding_; }
    void setRightPadding(qreal padding);

    void paint(QPainter* painter) override;

signals:
    void textDocumentChanged();
    void textTopChanged();
    void fontChanged();
    void colorChanged();

private:
    QPointer<QQuickTextDocument> document_;
    QMetaObject::Connection layoutConnection_;
    qreal textTop_ = 0;
    QFont font_;
    QColor color_;
    qreal rightPadding_ = 8;
};

} // namespace kelpbox
