#include "core/theme/theme.h"
#include "core/widgets/painted_items.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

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
        EXPECT_GT(line, full / 8) << name;
        EXPECT_LT(line, full * 9 / 10) << name;
    }
}
