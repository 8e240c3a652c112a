/*
 * Pure functions that turn positions, counts and drag distances into the numbers the gallery view
 * uses, holding no state and clamping results where they would leave their range.
 */
#include "features/preview/gallery_rules.h"

#include <algorithm>
#include <cmath>

namespace kelpbox {

int galleryStartIndex(const QStringList& ids, const QString& openedId) {
    return std::max<int>(0, int(ids.indexOf(openedId)));
}

bool dragClosesPreview(double offset, double velocity) {
    return std::abs(offset) > 120 || std::abs(velocity) > 900;
}

double galleryBackdropOpacity(double offset) {
    return std::clamp(1 - std::abs(offset) / 400, 0.4, 1.0);
}

SlideshowStep slideshowStep(int current, int count) {
    const int next = current + 1 < count ? current + 1 : 0;
    return {next, next != 0};
}

bool showSideButtons(int count, bool slideshow, double windowWidth) {
    return count > 1 && !slideshow && windowWidth >= 600;
}

ZoomTransform doubleTapZoom(const ZoomTransform& current, QPointF tap) {
    if (current.zoomed())
        return {};
    // A tap at x = 100 scales to 250 and shifts by -150, so the tapped point stays put.
    return {2.5, -1.5 * tap};
}

double filmstripOffset(int index, double viewportWidth, double maxOffset) {
    // Index 5 in a 400 px viewport gives 290 - 174 = 116.
    return std::clamp(index * kFilmstripPitch - (viewportWidth - kFilmstripCell) / 2, 0.0, std::max(0.0, maxOffset));
}

double mockPageLineWidth(int page, int line) {
    return std::clamp(((7 * page + 13 * line) % 60) / 100.0 + 0.4, 0.3, 0.95);
}

} // namespace kelpbox
