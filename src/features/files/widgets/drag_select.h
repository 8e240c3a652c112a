#pragma once

// Drag-select over a listing in selection mode: a press held on an item, then
// a drag, selects (or deselects) every item between the pressed one and the
// one under the pointer; resting near the top or bottom edge scrolls.

#include "base/stop.h"
#include "state/selection/selection_provider.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelpbox {

// The selection after a gesture from `anchor` to `index` over `ids`: `before`
// with the run between them added (or removed).
OrderedIdSet dragSelectRange(const OrderedIdSet& before, const QStringList& ids, int anchor, int index, bool adding);

// The scroll step of one edge tick for a pointer at `y` in a region `height`
// high: -14 within 64 of the top, +14 within 64 of the bottom, else 0.
int edgeScrollStep(qreal y, qreal height);

// The tagged id under `position` (in `root`'s coordinates): the innermost
// visible item carrying a non-empty "dragSelectId" property.
QString dragSelectIdAt(QQuickItem* root, QPointF position);

class DragSelectRegion : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // The listing's ids in display order.
    Q_PROPERTY(QStringList ids READ ids WRITE setIds NOTIFY idsChanged)
    // Or, read when a gesture begins: the ids of these list models, in order.
    Q_PROPERTY(QList<QObject*> models READ models WRITE setModels NOTIFY idsChanged)
    // The region whose coordinates the gesture reports and whose items are searched.
    Q_PROPERTY(QQuickItem* region READ region WRITE setRegion NOTIFY regionChanged)
    // The scroll view moved by edge scrolling.
    Q_PROPERTY(QQuickItem* flickable READ flickable WRITE setFlickable NOTIFY regionChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    explicit DragSelectRegion(QObject* parent = nullptr);
    ~DragSelectRegion() override;

    QStringList ids() const { return ids_; }
    void setIds(const QStringList& ids);
    QList<QObject*> models() const { return models_; }
    void setModels(const QList<QObject*>& models);
    QQuickItem* region() const { return region_; }
    void setRegion(QQuickItem* item);
    QQuickItem* flickable() const { return flickable_; }
    void setFlickable(QQuickItem* item);
    bool active() const { return anchor_.has_value(); }

    // Positions are in the region's coordinates.
    Q_INVOKABLE QString idAt(qreal x, qreal y) const { return dragSelectIdAt(region_, {x, y}); }
    Q_INVOKABLE void begin(qreal x, qreal y);
    Q_INVOKABLE void move(qreal x, qreal y);
    Q_INVOKABLE void end();
    // One edge tick; the gesture's own timer calls it every 16 ms.
    Q_INVOKABLE void scrollNearEdge();

signals:
    void idsChanged();
    void regionChanged();
    void activeChanged();

private:
    void apply(int index);
    void startTicks();

    QStringList ids_;
    QList<QObject*> models_;
    QPointer<QQuickItem> region_;
    QPointer<QQuickItem> flickable_;
    std::optional<int> anchor_;
    OrderedIdSet before_;
    bool adding_ = true;
    std::optional<QPointF> pointer_;
    std::unique_ptr<StopSource> ticks_; // of the gesture under way
};

} // namespace kelpbox
