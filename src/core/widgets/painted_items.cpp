/*
 * Paints shadows, a notched bar, the logo, icon glyphs and arcs with QPainter. Most outlines come
 * from static functions that take a size and return a path, which the paint methods then place in
 * the item and fill. Items with properties connect their change signal to update(), so a new value
 * leads to a repaint. The shadow code takes whatever path shape() returns, which lets NotchedBar
 * reuse it by overriding that one method.
 */
#include "core/widgets/painted_items.h"

#include <QLinearGradient>
#include <QFont>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPen>
#include <QPixmap>
#include <QRawFont>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

#include <cmath>
#include <vector>

namespace kelpbox {

namespace {

// Three box blurs in each direction approximate a Gaussian.
void boxBlur(QImage& alpha, int radius) {
    if (radius < 1)
        return;
    const int w = alpha.width(), h = alpha.height();
    // Results are collected here first, because the running sum still reads old pixels of the row
    // that writing in place would already have replaced.
    std::vector<int> line(std::max(w, h));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            uchar* row = alpha.scanLine(y);
            int sum = 0;
            // Fills the window around pixel 0, repeating the edge pixel beyond the border. With a
            // radius of 2 it adds row[0] three times, then row[1] and row[2].
            for (int x = -radius; x <= radius; ++x)
                sum += row[std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                line[x] = sum / (2 * radius + 1);
                // Slides the window by one pixel, so the cost does not grow with the radius. With
                // a radius of 2 at x = 5 it adds row[8] and drops row[3].
                sum += row[std::min(x + radius + 1, w - 1)] - row[std::max(x - radius, 0)];
            }
            for (int x = 0; x < w; ++x)
                row[x] = uchar(line[x]);
        }
        // The same along columns, on the output of the horizontal pass.
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int y = -radius; y <= radius; ++y)
                sum += alpha.scanLine(std::clamp(y, 0, h - 1))[x];
            for (int y = 0; y < h; ++y) {
                line[y] = sum / (2 * radius + 1);
                sum += alpha.scanLine(std::min(y + radius + 1, h - 1))[x] - alpha.scanLine(std::max(y - radius, 0))[x];
            }
            for (int y = 0; y < h; ++y)
                alpha.scanLine(y)[x] = uchar(line[y]);
        }
    }
}

// Each shadow is the shape drawn into an alpha mask, blurred, tinted and painted, in list order,
// so later ones lie on top. The mask covers just the item, so a blur that reaches past the item's
// edge is cut off there.
void paintShadows(QPainter* painter, const QSizeF& size, const QPainterPath& path, const QVariantList& shadows) {
    const qreal dpr = painter->device()->devicePixelRatioF();
    for (const QVariant& v : shadows) {
        const QVariantMap s = v.toMap();
        const QColor color = s.value(QStringLiteral("color")).value<QColor>();
        const qreal dy = s.value(QStringLiteral("dy")).toReal();
        // In logical pixels. A blur of 14 at a device ratio of 2 becomes a box radius of round(28
        // / 2 / 1.7) = 8; one that rounds to 0 leaves the shadow sharp.
        const qreal blur = s.value(QStringLiteral("blur")).toReal();
        if (color.alpha() == 0 || size.isEmpty())
            continue;
        QImage mask(QSize(qCeil(size.width() * dpr), qCeil(size.height() * dpr)), QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(dpr, dpr);
            // Applied after the scale, so dy counts in logical pixels too.
            p.translate(0, dy);
            p.fillPath(path, Qt::black);
        }
        // A blur radius is about two standard deviations.
        boxBlur(mask, int(std::round(blur * dpr / 2.0 / 1.7)));
        QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(color);
        {
            QPainter p(&tinted);
            // Keeps the tint only as far as the mask is opaque, multiplying the colour's own alpha
            // by the mask's.
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.drawImage(0, 0, mask);
        }
        // Set only now: the mask had to be drawn pixel for pixel, while the finished image must
        // cover the item's logical size.
        tinted.setDevicePixelRatio(dpr);
        painter->drawImage(QPointF(0, 0), tinted);
    }
}

} // namespace

ShadowRect::ShadowRect(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // The properties write their members directly, without setters, so this signal is the place to
    // ask for a repaint. NotchedBar's properties emit it as well.
    connect(this, &ShadowRect::shapeChanged, this, [this] { update(); });
}

QPainterPath ShadowRect::shape(const QRectF& box) const {
    QPainterPath path;
    path.addRoundedRect(box, radius_, radius_);
    return path;
}

void ShadowRect::paint(QPainter* painter) {
    const QRectF b = box();
    if (b.width() <= 0 || b.height() <= 0)
        return;
    paintShadows(painter, size(), shape(b), shadows_);
}

NotchedBar::NotchedBar(QQuickItem* parent) : ShadowRect(parent) {}

// With a width of 300 and a notch radius of 35 the circle is centred at (150, 0) and removes x
// from 115 to 185 at the top edge, reaching 35 down.
QPainterPath NotchedBar::notchedBarPath(const QSizeF& size, qreal cornerRadius, qreal notchRadius) {
    QPainterPath bar;
    bar.addRoundedRect(QRectF(QPointF(0, 0), size), cornerRadius, cornerRadius);
    QPainterPath notch;
    notch.addEllipse(QPointF(size.width() / 2, 0), notchRadius, notchRadius);
    return bar.subtracted(notch);
}

QPainterPath NotchedBar::shape(const QRectF& box) const {
    return notchedBarPath(box.size(), cornerRadius_, notchRadius_).translated(box.topLeft());
}

void NotchedBar::paint(QPainter* painter) {
    ShadowRect::paint(painter);
    // The base method's early return ends only its own call, so the empty box is tested again
    // before filling.
    const QRectF b = box();
    if (b.width() <= 0 || b.height() <= 0)
        return;
    const QPainterPath path = shape(b);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, fillColor_);
    painter->strokePath(path, QPen(strokeColor_, 1));
}

KelpboxLogoItem::KelpboxLogoItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

namespace {

// Appends the short clockwise arc of radius r from a to b (the path stands at
// a), with the centre below the chord; coordinates in 1/100 of the side.
void chordArc(QPainterPath& p, QPointF a, QPointF b, qreal r, qreal k) {
    const QPointF mid = (a + b) / 2;
    const QPointF d = b - a;
    const qreal len = std::hypot(d.x(), d.y());
    // Distance from the chord's middle to the centre. The chord must not be longer than 2r, or the
    // root is taken of a negative number. For (35, 26) to (38.2, 27.6) with r = 4 it is the root
    // of 16 - 3.2, about 3.58, which puts the centre at (35, 30).
    const qreal h = std::sqrt(r * r - len * len / 4);
    const QPointF n(-d.y() / len, d.x() / len);
    const QPointF c = mid + n * h;
    // y is negated because arcTo counts angles anticlockwise while y grows downwards on screen.
    // The arc from (35, 26) to (38.2, 27.6) starts at 90 degrees and ends near 36.9, a sweep of
    // about -53.1.
    const qreal startDeg = qRadiansToDegrees(std::atan2(-(a.y() - c.y()), a.x() - c.x()));
    const qreal endDeg = qRadiansToDegrees(std::atan2(-(b.y() - c.y()), b.x() - c.x()));
    qreal sweep = endDeg - startDeg;
    // A negative sweep runs clockwise; a positive difference is taken round the other way.
    while (sweep > 0)
        sweep -= 360;
    p.arcTo(QRectF((c.x() - r) * k, (c.y() - r) * k, 2 * r * k, 2 * r * k), startDeg, sweep);
}

} // namespace

// The outline runs clockwise from the left edge, with its top edge dipping to (50, 43.5). Each arc
// must begin where the path stands, since arcTo joins any gap with a straight line.
QPainterPath KelpboxLogoItem::markPath(qreal side) {
    const qreal k = side / 100.0;
    auto pt = [k](qreal x, qreal y) { return QPointF(x * k, y * k); };
    // A quarter arc turning clockwise on screen, around the corner's centre.
    auto arc = [k](QPainterPath& p, qreal cx, qreal cy, qreal r, qreal startDeg) {
        p.arcTo(QRectF((cx - r) * k, (cy - r) * k, 2 * r * k, 2 * r * k), startDeg, -90);
    };
    QPainterPath p;
    p.moveTo(pt(20, 32));
    arc(p, 26, 32, 6, 180);               // to (26, 26)
    p.lineTo(pt(35, 26));
    chordArc(p, QPointF(35, 26), QPointF(38.2, 27.6), 4, k); // the short clockwise arc
    p.lineTo(pt(50, 43.5));
    p.lineTo(pt(61.8, 27.6));
    chordArc(p, QPointF(61.8, 27.6), QPointF(65, 26), 4, k);
    p.lineTo(pt(74, 26));
    arc(p, 74, 32, 6, 90);   // to (80, 32)
    p.lineTo(pt(80, 68));
    arc(p, 74, 68, 6, 0);    // to (74, 74)
    p.lineTo(pt(26, 74));
    arc(p, 26, 68, 6, 270);  // to (20, 68)
    p.closeSubpath();
    return p;
}

void KelpboxLogoItem::paint(QPainter* painter) {
    paintLogo(painter, std::min(width(), height()));
}

QIcon KelpboxLogoItem::applicationIcon() {
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintLogo(&painter, side);
        // Painting ends before the icon takes the pixmap. Each size is drawn from the paths, not
        // scaled from another.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void KelpboxLogoItem::paintLogo(QPainter* painter, qreal side) {
    if (side <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(QPointF(0, 0), QPointF(side, side));
    // The same two values as brandGradientStart_ and brandGradientEnd_ in Theme; changing one
    // place does not change the other.
    gradient.setColorAt(0, QColor::fromRgba(0xFF17A08A));
    gradient.setColorAt(1, QColor::fromRgba(0xFF0B6358));
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, side, side), side * 0.23, side * 0.23);
    painter->fillPath(tile, gradient);
    painter->fillPath(markPath(side), Qt::white);
}

OutlinedGlyph::OutlinedGlyph(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &OutlinedGlyph::glyphChanged, this, [this] { update(); });
}

QPainterPath OutlinedGlyph::glyphPath(const QString& glyph, const QString& family, qreal pixelSize) {
    QFont font(family);
    // Qt accepts only pixel sizes above 0, hence the minimum of 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    // Shaped text, so that a ligature name ("home") becomes its one glyph.
    QTextLayout layout(glyph, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    QPainterPath path;
    if (!line.isValid())
        return path;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size(); ++i)
            path.addPath(raw.pathForGlyph(indexes[i]).translated(positions[i]));
    }
    // Positions count from the line's top left: centre the line in the
    // square, as a centred Text of this size does.
    return path.translated((pixelSize - line.naturalTextWidth()) / 2, (pixelSize - line.height()) / 2);
}

QPainterPath OutlinedGlyph::outlinePath(const QPainterPath& filled, qreal pixelSize) {
    QPainterPathStroker stroker;
    // The stroke straddles the edge and the intersection drops its outer half, so it is made twice
    // as wide: at size 24 it is 4 wide and 2 remain.
    stroker.setWidth(2 * pixelSize / 12);
    stroker.setJoinStyle(Qt::MiterJoin);
    return filled.intersected(stroker.createStroke(filled));
}

void OutlinedGlyph::paint(QPainter* painter) {
    const qreal size = std::min(width(), height());
    if (size <= 0 || glyph_.isEmpty())
        return;
    const QPainterPath filled = glyphPath(glyph_, family_, size);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate((width() - size) / 2, (height() - size) / 2);
    painter->fillPath(outlinePath(filled, size), color_);
}

PageArrowGlyph::PageArrowGlyph(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &PageArrowGlyph::glyphChanged, this, [this] { update(); });
}

QPainterPath PageArrowGlyph::path(const QString& family, qreal pixelSize) {
    const QPainterPath page = OutlinedGlyph::glyphPath(QStringLiteral("upload_file"), family, pixelSize);
    // On the font's grid the page spans 16 by 20 and its arrow the square of
    // 8 from a quarter across and nine twentieths down, clear of the outline.
    const QRectF b = page.boundingRect();
    // For a page of 16 by 20 at the origin this is the 8 by 8 square from (4, 9). Being square, it
    // covers the same area after a quarter turn.
    const QRectF box(b.x() + b.width() * 0.25, b.y() + b.height() * 0.45, b.width() * 0.5, b.height() * 0.4);
    QPainterPath square;
    square.addRect(box);
    QTransform turn;
    // The steps act on a point in reverse order: the square's centre moves to the origin, the turn
    // is made, and the centre moves back.
    turn.translate(box.center().x(), box.center().y());
    turn.rotate(90);
    turn.translate(-box.center().x(), -box.center().y());
    // The square is cut out first, so the upright arrow is gone before the turned one is added.
    QPainterPath out = page.subtracted(square);
    out.addPath(turn.map(page.intersected(square)));
    return out;
}

void PageArrowGlyph::paint(QPainter* painter) {
    const qreal size = std::min(width(), height());
    if (size <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate((width() - size) / 2, (height() - size) / 2);
    painter->fillPath(path(family_, size), color_);
}

ArcItem::ArcItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &ArcItem::arcChanged, this, [this] { update(); });
}

void ArcItem::paint(QPainter* painter) {
    const qreal size = std::min(width(), height());
    const qreal span = std::clamp(span_, 0.0, 1.0);
    // Otherwise the circle below would have no size or a negative one.
    if (size <= strokeWidth_)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    // Half the stroke lies outside the circle's line, so this inset keeps it within the item.
    const qreal inset = strokeWidth_ / 2;
    const QRectF circle((width() - size) / 2 + inset, (height() - size) / 2 + inset, size - strokeWidth_,
                        size - strokeWidth_);
    if (trackColor_.alpha() > 0) {
        painter->setPen(QPen(trackColor_, strokeWidth_));
        painter->drawEllipse(circle);
    }
    // Round caps would show a dot even for an empty arc.
    if (span <= 0)
        return;
    // A span of 0.25 draws from 1440, the top, over -1440 sixteenths, a quarter turn clockwise.
    painter->setPen(QPen(color_, strokeWidth_, Qt::SolidLine, Qt::RoundCap));
    // Angles count in sixteenths of a degree, anticlockwise from three o'clock.
    painter->drawArc(circle, 90 * 16, -qRound(span * 360 * 16));
}

} // namespace kelpbox
