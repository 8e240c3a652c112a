#pragma once

// The gallery's arithmetic: where it starts, when a drag closes it, how the
// slideshow steps, when the side buttons show, how a double tap zooms and
// where the filmstrip scrolls; and the mock pages of the demo drive.

#include <QPointF>
#include <QString>
#include <QStringList>

namespace kelpbox {

// The opened image's place in the list, 0 when it is not there.
int galleryStartIndex(const QStringList& ids, const QString& openedId);

// A vertical drag released beyond 120 px, or flung faster than 900 px/s, closes.
bool dragClosesPreview(double offset, double velocity);
// The black behind the picture fades as it is dragged away.
double galleryBackdropOpacity(double offset);

struct SlideshowStep {
    int index = 0;
    bool animate = true; // the wrap back to the first image jumps
};
SlideshowStep slideshowStep(int current, int count);

bool showSideButtons(int count, bool slideshow, double windowWidth);

// A point p of the page shows at p * scale + offset.
struct ZoomTransform {
    double scale = 1;
    QPointF offset;
    bool zoomed() const { return scale > 1.01; }
};
// Zooms 2.5 times about the tapped point, or back to fitted when zoomed.
ZoomTransform doubleTapZoom(const ZoomTransform& current, QPointF tap);

constexpr double kFilmstripCell = 52;
constexpr double kFilmstripPitch = 58;
// The scroll offset that centres cell `index`.
double filmstripOffset(int index, double viewportWidth, double maxOffset);

// Line i of mock page p: a fraction of the page's inner width.
double mockPageLineWidth(int page, int line);

} // namespace kelpbox
