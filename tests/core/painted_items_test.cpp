/*
 * Rasterises painted shapes into small images and judges them by the ink they leave. The glyph
 * test compares a filled path with the outline derived from it, first by bounding box and then by
 * covered area. The ring test paints the item straight into an image, with no window, and samples
 * one pixel in each quarter.
 */
#include "core/theme/theme.h"
#include "core/widgets/painted_items.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

// Gives the area a path covers, in whole pixels: antialiased alpha is summed and divided by 255,
// so two half covered pixels count as about one. Parts outside the square image are clipped and
// not counted.
int coverage(const QPainterPath& path, int side) {
    QImage image(side, side, QImage::Format_Alpha8);
    image.fill(0);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, Qt::black);
    p.end();
    int sum = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            sum += image.constScanLine(y)[x];
    return sum / 255;
}

} // namespace

// The unselected navigation icons are outlines of the selected glyphs: each
// a thin line inside the same box, never the filled shape again.
TEST(OutlinedGlyph, OutlinesStayInsideTheFilledGlyphAndCoverLess) {
    Theme::loadFonts();
    for (const char* name : {"home", "folder", "settings", "photo_library"}) {
        const qreal size = 48;
        const QPainterPath filled = OutlinedGlyph::glyphPath(QString::fromLatin1(name), Theme::iconFamily(), size);
        ASSERT_FALSE(filled.isEmpty()) << name << ": the icon font has no such glyph";
        const QRectF box = filled.boundingRect();
        EXPECT_GT(box.width(), size / 2) << name;
        EXPECT_GE(box.left(), 0) << name;
        EXPECT_LE(box.right(), size) << name;
        EXPECT_GE(box.top(), 0) << name;
        EXPECT_LE(box.bottom(), size) << name;

        const QPainterPath outline = OutlinedGlyph::outlinePath(filled, size);
        const QRectF outer = outline.boundingRect();
        EXPECT_NEAR(outer.left(), box.left(), 1) << name;
        EXPECT_NEAR(outer.right(), box.right(), 1) << name;
        EXPECT_NEAR(outer.top(), box.top(), 1) << name;
        EXPECT_NEAR(outer.bottom(), box.bottom(), 1) << name;
        const int full = coverage(filled, int(size));
        const int line = coverage(outline, int(size));
        // A filled area of 800 asks for a line above 100 and below 720, so neither an almost empty
        // outline nor the filled shape passes.
        EXPECT_GT(line, full / 8) << name;
        EXPECT_LT(line, full * 9 / 10) << name;
    }
}

// A progress ring: the arc from the top clockwise over its share of a turn,
// and the track under it all the way round, even at nothing done.
TEST(ArcItem, TheArcCoversItsShareFromTheTopAndTheTrackTheWholeCircle) {
    struct Case {
        qreal span;
        bool track;
        bool topRight, bottomRight, bottomLeft, topLeft;
    };
    const Case cases[] = {
        {0.0, false, false, false, false, false},
        {0.0, true, true, true, true, true},
        {0.25, false, true, false, false, false},
        {0.5, false, true, true, false, false},
        {1.0, false, true, true, true, true},
    };
    for (const Case& c : cases) {
        ArcItem arc;
        arc.setSize(QSizeF(40, 40));
        arc.setProperty("strokeWidth", 4);
        arc.setProperty("span", c.span);
        // Without this the ring keeps its default track, which has to leave no ink for the first
        // case to stay blank.
        if (c.track)
            arc.setProperty("trackColor", QColor(Qt::black));
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        arc.paint(&painter);
        painter.end();
        // Points on the circle half way through each quarter.
        const auto inked = [&](int x, int y) { return qAlpha(image.pixel(x, y)) > 128; };
        const QString what = QStringLiteral("span %1%2").arg(c.span).arg(c.track ? " with track" : "");
        // The centre of pixel (33, 6) is 13.5 right of and 13.5 above the middle at (20, 20),
        // about 19.1 away. That falls between radius 16 and 20, the band of a 4 wide stroke that
        // touches the box's edge from inside.
        EXPECT_EQ(inked(33, 6), c.topRight) << qPrintable(what);
        EXPECT_EQ(inked(33, 33), c.bottomRight) << qPrintable(what);
        EXPECT_EQ(inked(6, 33), c.bottomLeft) << qPrintable(what);
        EXPECT_EQ(inked(6, 6), c.topLeft) << qPrintable(what);
    }
}
