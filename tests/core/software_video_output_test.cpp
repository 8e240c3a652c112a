/*
 * Feeds hand-built video frames to a SoftwareVideoOutput item and judges the result by the pixels
 * of the grabbed window. frameOf and flatYuv make the frames, Stage puts the item in a shown
 * window, and the tests push frames through videoSink() and poll screenshots until the expected
 * colour turns up. Polling matters because a frame is not taken to be on screen when setVideoFrame
 * returns. The window has to be exposed before the first frame goes in.
 */
#include "core/widgets/software_video_output.h"

#include <QImage>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace kelpbox;

namespace {

// Copies row by row because a mapped frame may pad its lines: bytesPerLine can exceed width * 4,
// and one block copy would then skew the picture. A frame that cannot be mapped yields an empty
// one.
QVideoFrame frameOf(const QImage& picture) {
    // RGB32 fixes four bytes a pixel, which the copy size below relies on.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::pixelFormatFromImageFormat(image.format())));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), size_t(image.width()) * 4);
    frame.unmap();
    return frame;
}

// A window of the given size on black with the item filling it.
struct Stage {
    explicit Stage(QSize size) {
        window.setColor(Qt::black);
        window.resize(size);
        // The item gets a fixed size and is not bound to the window, so a test can narrow it
        // alone. Stage keeps only a plain pointer and never deletes it.
        output = new SoftwareVideoOutput(window.contentItem());
        output->setSize(size);
        window.show();
    }
    QImage shot() { return window.grabWindow(); }
    QQuickWindow window;
    SoftwareVideoOutput* output;
};

} // namespace

// A frame fits inside the item with its aspect kept, centred on what lies
// under it; the next frame replaces it and an empty one clears it.
TEST(SoftwareVideoOutput, FramesFitInsideCentredAndAnEmptyFrameClears) {
    struct Case {
        QSize window;
        QSize frame;
        QRect shown; // where the frame lands
    };
    // The scale is the smaller of the two side ratios. For 160x90 in 400x300 that is min(2.5,
    // 3.33) = 2.5, so 400x225 with (300 - 225) / 2 = 37.5 above, taken as 37. For 90x160 it is
    // 1.875, so 168.75 wide, taken as 168, with (400 - 168) / 2 = 116 to the left.
    const Case cases[] = {
        {{400, 300}, {160, 90}, {0, 37, 400, 225}},   // wider: bars above and below
        {{400, 300}, {90, 160}, {116, 0, 168, 300}},  // taller: bars left and right
        {{400, 300}, {40, 30}, {0, 0, 400, 300}},     // the same aspect fills, scaled up
    };
    for (const Case& c : cases) {
        Stage stage(c.window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&stage.window));
        // Listening starts before the frame is sent, or a signal emitted straight away would be
        // missed.
        QSignalSpy sized(stage.output, &SoftwareVideoOutput::frameSizeChanged);
        QImage red(c.frame, QImage::Format_RGB32);
        red.fill(Qt::red);
        stage.output->videoSink()->setVideoFrame(frameOf(red));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sized.count() == 1; }));
        EXPECT_EQ(stage.output->frameSize(), c.frame);

        QImage shot;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            shot = stage.shot();
            return shot.pixelColor(c.window.width() / 2, c.window.height() / 2) == QColor(Qt::red);
        })) << "the frame is drawn";
        const int dpr = int(shot.devicePixelRatio());
        const auto at = [&](int x, int y) { return shot.pixelColor(x * dpr, y * dpr); };
        // Three pixels in from each edge leave room for rounding, such as 37.5 to 37, and for
        // blended border pixels.
        const QRect in = c.shown.adjusted(3, 3, -3, -3);
        for (const QPoint p : {in.topLeft(), in.topRight(), in.bottomLeft(), in.bottomRight()})
            EXPECT_EQ(at(p.x(), p.y()), QColor(Qt::red)) << c.frame.width() << "x" << c.frame.height() << " inside at " << p.x() << "," << p.y();
        // Just past the middle of each edge: the bars, where the window is wider.
        const QRect out = c.shown.adjusted(-3, -3, 3, 3);
        const QPoint mid = c.shown.center();
        // Points off the window are skipped. For 160x90 the left and right ones fall at x -3 and
        // 402, so only those above and below, at y 34 and 264, are tested; a frame that fills the
        // window has none.
        for (const QPoint p : {QPoint(mid.x(), out.top()), QPoint(mid.x(), out.bottom()), QPoint(out.left(), mid.y()),
                               QPoint(out.right(), mid.y())})
            if (QRect(QPoint(), c.window).contains(p))
                EXPECT_EQ(at(p.x(), p.y()), QColor(Qt::black)) << c.frame.width() << "x" << c.frame.height() << " outside at " << p.x() << "," << p.y();

        if (c.frame.width() > c.frame.height()) {
            // Narrower with no new frame: the same frame is fitted again.
            stage.output->setWidth(c.window.width() / 2);
            // At half width, 200, the 160x90 frame shrinks to about 200x112 and still covers the
            // middle row, so x 100 stays red while x 203, past the item, turns black.
            EXPECT_TRUE(QTest::qWaitFor([&] {
                const QImage again = stage.shot();
                return again.pixelColor((c.window.width() / 2 + 3) * dpr, c.window.height() / 2 * dpr) == QColor(Qt::black)
                       && again.pixelColor((c.window.width() / 4) * dpr, c.window.height() / 2 * dpr) == QColor(Qt::red);
            })) << "a resize refits the frame";
            // Back to full width, since the checks below read x 200, which the narrowed item does
            // not cover.
            stage.output->setWidth(c.window.width());
        }

        QImage blue(c.frame, QImage::Format_RGB32);
        blue.fill(Qt::blue);
        stage.output->videoSink()->setVideoFrame(frameOf(blue));
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return stage.shot().pixelColor(c.window.width() / 2 * dpr, c.window.height() / 2 * dpr) == QColor(Qt::blue);
        })) << "the next frame replaces it";

        stage.output->videoSink()->setVideoFrame(QVideoFrame());
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return stage.shot().pixelColor(c.window.width() / 2 * dpr, c.window.height() / 2 * dpr) == QColor(Qt::black);
        })) << "an empty frame clears the picture";
        EXPECT_TRUE(stage.output->frameSize().isEmpty());
    }
}

namespace {

// A flat frame of one Y'CbCr colour in a 4:2:0 layout.
QVideoFrame flatYuv(QVideoFrameFormat::PixelFormat pixels, QVideoFrameFormat::ColorRange range, int y, int cb, int cr) {
    QVideoFrameFormat format(QSize(64, 48), pixels);
    format.setColorRange(range);
    format.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
    QVideoFrame frame(format);
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    std::memset(frame.bits(0), y, size_t(frame.bytesPerLine(0)) * 48);
    if (pixels == QVideoFrameFormat::Format_NV12) {
        for (int row = 0; row < 24; ++row)
            for (int col = 0; col < 32; ++col) {
                frame.bits(1)[row * frame.bytesPerLine(1) + 2 * col] = uchar(cb);
                frame.bits(1)[row * frame.bytesPerLine(1) + 2 * col + 1] = uchar(cr);
            }
    } else {
        std::memset(frame.bits(1), cb, size_t(frame.bytesPerLine(1)) * 24);
        std::memset(frame.bits(2), cr, size_t(frame.bytesPerLine(2)) * 24);
    }
    frame.unmap();
    return frame;
}

} // namespace

// Decoders give Y'CbCr; the item converts it itself, in the range the frame says.
TEST(SoftwareVideoOutput, YCbCrFramesShowInTheirColours) {
    struct Case {
        QVideoFrameFormat::PixelFormat pixels;
        QVideoFrameFormat::ColorRange range;
        int y, cb, cr;
        QColor want;
    };
    // In video range luma 16 is black and chroma is centred on 128. The first row gives red as
    // 1.164 * (81 - 16) + 1.596 * (240 - 128), about 254, with green and blue near 0. Read as full
    // range, the third row would show grey 16 and miss the tolerance of 3.
    const Case cases[] = {
        {QVideoFrameFormat::Format_YUV420P, QVideoFrameFormat::ColorRange_Video, 81, 90, 240, QColor(255, 0, 0)},
        {QVideoFrameFormat::Format_NV12, QVideoFrameFormat::ColorRange_Video, 41, 240, 110, QColor(0, 0, 255)},
        {QVideoFrameFormat::Format_YUV420P, QVideoFrameFormat::ColorRange_Video, 16, 128, 128, QColor(0, 0, 0)},
        {QVideoFrameFormat::Format_NV12, QVideoFrameFormat::ColorRange_Full, 255, 128, 128, QColor(255, 255, 255)},
        {QVideoFrameFormat::Format_YUV420P, QVideoFrameFormat::ColorRange_Full, 128, 128, 128, QColor(128, 128, 128)},
    };
    Stage stage(QSize(64, 48));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stage.window));
    for (const Case& c : cases) {
        stage.output->videoSink()->setVideoFrame(flatYuv(c.pixels, c.range, c.y, c.cb, c.cr));
        // Kept outside the lambda so that a failure can name the last colour seen.
        QColor seen;
        const bool near = QTest::qWaitFor([&] {
            const QImage shot = stage.shot();
            seen = shot.pixelColor(shot.width() / 2, shot.height() / 2);
            return std::abs(seen.red() - c.want.red()) <= 3 && std::abs(seen.green() - c.want.green()) <= 3
                   && std::abs(seen.blue() - c.want.blue()) <= 3;
        }, 2000);
        EXPECT_TRUE(near) << "Y " << c.y << " Cb " << c.cb << " Cr " << c.cr << " showed " << seen.name().toStdString()
                          << ", not " << c.want.name().toStdString();
    }
}
