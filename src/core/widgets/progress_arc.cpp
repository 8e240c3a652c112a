/*
 * Paints the optional track circle and then the arc over it, and asks for a repaint on each
 * arcChanged.
 */
#include "core/widgets/progress_arc.h"

#include <QPainter>

namespace kelpbox {

ProgressArc::ProgressArc(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &ProgressArc::arcChanged, this, [this] { update(); });
}

void ProgressArc::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    // The pen straddles its path, so half its width is taken off each side.
    const qreal inset = lineWidth_ / 2;
    const QRectF box = boundingRect().adjusted(inset, inset, -inset, -inset);
    if (trackColor_.alpha() > 0) {
        painter->setPen(QPen(trackColor_, lineWidth_, Qt::SolidLine, Qt::RoundCap));
        painter->drawEllipse(box);
    }
    painter->setPen(QPen(color_, lineWidth_, Qt::SolidLine, Qt::RoundCap));
    // QPainter counts sixteenths of a degree anticlockwise from three o'clock.
    painter->drawArc(box, int((90 - start_) * 16), int(-span_ * 16));
}

} // namespace kelpbox
