#pragma once

// Drawing that QML shapes cannot do in this Qt: soft shadows, the notched
// outline of the bottom bar, and the logo mark. Painted with QPainter, so
// they look the same under the software renderer.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

// Soft shadows of a rounded rectangle that sits `pad` inside this item.
// `shadows` is a list of {color, dy, blur}; ambient glow of strength k is
// [{black at 5%·k, 1, 2}, {black at 7%·k, 6, 14}].
class ShadowRect : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius MEMBER radius_ NOTIFY shapeChanged)
    Q_PROPERTY(qreal pad MEMBER pad_ NOTIFY shapeChanged)
    Q_PROPERTY(QVariantList shadows MEMBER shadows_ NOTIFY shapeChanged)

public:
    explicit ShadowRect(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

signals:
    void shapeChanged();

protected:
    virtual QPainterPath shape(const QRectF& box) const;
    // The shape's box: this item less `pad` on every side.
    QRectF box() const { return {pad_, pad_, width() - 2 * pad_, height() - 2 * pad_}; }

private:
    qreal pad_ = 24;
    qreal radius_ = 10;
    QVariantList shadows_;
};

// The bottom bar's outline: a rounded rectangle minus a circle centred on
// the middle of its top edge; shadow, fill and a hairline stroke.
class NotchedBar : public ShadowRect {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal notchRadius MEMBER notchRadius_ NOTIFY shapeChanged)
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius_ NOTIFY shapeChanged)
    Q_PROPERTY(QColor fillColor MEMBER fillColor_ NOTIFY shapeChanged)
    Q_PROPERTY(QColor strokeColor MEMBER strokeColor_ NOTIFY shapeChanged)

public:
    explicit NotchedBar(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
    static QPainterPath notchedBarPath(const QSizeF& size, qreal cornerRadius, qreal notchRadius);

protected:
    QPainterPath shape(const QRectF& box) const override;

private:
    qreal notchRadius_ = 35;
    qreal cornerRadius_ = 20;
    QColor fillColor_ = Qt::white;
    QColor strokeColor_ = Qt::transparent;
};

// The logo: a rounded square in the brand gradient with the white mark.
class KelpboxLogoItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit KelpboxLogoItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
    static QPainterPath markPath(qreal side);
    // Draws the logo in the square of `side` at the painter's origin.
    static void paintLogo(QPainter* painter, qreal side);
    // The logo as the application's icon, drawn at the sizes desktops ask for.
    static QIcon applicationIcon();
};

// A glyph of an icon font drawn as its outline: a stroke along the inside of
// every edge of the filled glyph, so that an outlined and a filled icon come
// from the one glyph and cover the same box. Placed as a Text of the same
// font and pixel size would place it, centred in this item.
class OutlinedGlyph : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString glyph MEMBER glyph_ NOTIFY glyphChanged)
    Q_PROPERTY(QString family MEMBER family_ NOTIFY glyphChanged)
    Q_PROPERTY(QColor color MEMBER color_ NOTIFY glyphChanged)

public:
    explicit OutlinedGlyph(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
    // The filled glyph, centred in a square of `pixelSize`.
    static QPainterPath glyphPath(const QString& glyph, const QString& family, qreal pixelSize);
    // Its outline, a twelfth of the size wide, inside the filled shape.
    static QPainterPath outlinePath(const QPainterPath& filled, qreal pixelSize);

signals:
    void glyphChanged();

private:
    QString glyph_;
    QString family_;
    QColor color_ = Qt::black;
};

// A page with an arrow pointing right, which the icon font lacks: the
// font's page with an arrow pointing up, its arrow turned a quarter clockwise.
// Placed as the font's glyphs are.
class PageArrowGlyph : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString family MEMBER family_ NOTIFY glyphChanged)
    Q_PROPERTY(QColor color MEMBER color_ NOTIFY glyphChanged)

public:
    explicit PageArrowGlyph(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
    static QPainterPath path(const QString& family, qreal pixelSize);

signals:
    void glyphChanged();

private:
    QString family_;
    QColor color_ = Qt::black;
};

// An arc of a circle, from the top clockwise over `span` of a full turn
// (0 to 1), stroked with round ends inside the item's square, over the
// whole circle in `trackColor` when that is not transparent.
class ArcItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal span MEMBER span_ NOTIFY arcChanged)
    Q_PROPERTY(qreal strokeWidth MEMBER strokeWidth_ NOTIFY arcChanged)
    Q_PROPERTY(QColor color MEMBER color_ NOTIFY arcChanged)
    Q_PROPERTY(QColor trackColor MEMBER trackColor_ NOTIFY arcChanged)

public:
    explicit ArcItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

signals:
    void arcChanged();

private:
    qreal span_ = 0;
    qreal strokeWidth_ = 2;
    QColor color_ = Qt::black;
    QColor trackColor_ = Qt::transparent;
};

} // namespace kelpbox
