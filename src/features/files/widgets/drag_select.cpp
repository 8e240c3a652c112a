/*
 * Turns a press and drag over a listing into a range selection. begin() fixes the pressed index,
 * the selection as it was and whether the gesture adds or removes; move() then recomputes the
 * whole range from that snapshot, and does nothing unless begin() found an item. While the gesture
 * lasts, a timer coroutine scrolls near the edges and replays move() at the last pointer position,
 * because the items shift under a still pointer. end() clears the gesture and stops the ticks.
 */
#include "drag_select.h"

#include "features/files/browser_state.h"
#include "base/async.h"
#include "state/platform/platform_providers.h"

#include <QAbstractItemModel>
#include <QCoroTask>

#include <algorithm>

namespace kelpbox {

using namespace std::chrono_literals;

// Starting from `before` each time lets a drag that turns back restore the items it leaves. With
// ids a, b, c, d, `before` [b], anchor 0 and index 2, adding gives [b, a, c]: b is kept in place
// and not added twice.
OrderedIdSet dragSelectRange(const OrderedIdSet& before, const QStringList& ids, int anchor, int index, bool adding) {
    // Both ends are clamped to the list, and an empty list gives `to` = -1, so the loop does not
    // run.
    const int from = std::max(0, std::min(anchor, index));
    const int to = std::min(int(ids.size()) - 1, std::max(anchor, index));
    QStringList out = before.ids();
    for (int i = from; i <= to; ++i) {
        const QString& id = ids[i];
        if (adding && !before.contains(id))
            out.append(id);
        else if (!adding)
            out.removeOne(id);
    }
    return OrderedIdSet(out);
}

// The bounds are strict: at height 600, y 536 gives 0 and 537 gives 14. A pointer dragged outside
// the region still scrolls. The top is tested first, so in a region under 128 high the overlap
// scrolls up.
int edgeScrollStep(qreal y, qreal height) {
    if (y < 64)
        return -14;
    if (y > height - 64)
        return 14;
    return 0;
}

namespace {
QString idIn(QQuickItem* item, QPointF scenePos) {
    // A hidden or fully transparent item takes its whole subtree out of the search.
    if (!item->isVisible() || item->opacity() <= 0)
        return {};
    const QPointF local = item->mapFromScene(scenePos);
    const bool inside = item->contains(local);
    // Children above their siblings are searched first; clipped children
    // only where their parent is hit.
    if (inside || !item->clip()) {
        const auto children = item->childItems();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            const QString id = idIn(*it, scenePos);
            if (!id.isEmpty())
                return id;
        }
    }
    // The item's own id is tried only after its children gave none, so the innermost tagged item
    // wins. An untagged item returns empty and the caller goes on searching.
    if (inside) {
        const QString own = item->property("dragSelectId").toString();
        if (!own.isEmpty())
            return own;
    }
    return {};
}
} // namespace

QString dragSelectIdAt(QQuickItem* root, QPointF position) {
    return root ? idIn(root, root->mapToScene(position)) : QString();
}

DragSelectRegion::DragSelectRegion(QObject* parent) : QObject(parent) {}

DragSelectRegion::~DragSelectRegion() = default;

void DragSelectRegion::setIds(const QStringList& ids) {
    if (ids == ids_)
        return;
    ids_ = ids;
    Q_EMIT idsChanged();
}

void DragSelectRegion::setModels(const QList<QObject*>& models) {
    models_ = models;
    Q_EMIT idsChanged();
}

void DragSelectRegion::setRegion(QQuickItem* item) {
    region_ = item;
    Q_EMIT regionChanged();
}

void DragSelectRegion::setFlickable(QQuickItem* item) {
    flickable_ = item;
    Q_EMIT regionChanged();
}

void DragSelectRegion::begin(qreal x, qreal y) {
    ProviderContainer* c = containerOf(this);
    // Models, when set, replace ids_ at the start of each gesture. move() does not read them
    // again, so its indexes and anchor_ refer to the same order.
    if (!models_.isEmpty()) {
        QStringList ids;
        for (QObject* o : models_)
            if (auto* model = qobject_cast<QAbstractItemModel*>(o)) {
                const int role = model->roleNames().key("itemId", -1);
                for (int row = 0; row < model->rowCount(); ++row)
                    ids.append(model->data(model->index(row, 0), role).toString());
            }
        setIds(ids);
    }
    const QString id = dragSelectIdAt(region_, {x, y});
    const int index = id.isEmpty() ? -1 : int(ids_.indexOf(id));
    // A press on a gap, or on an id not in the listing, starts no gesture; active() stays false.
    if (!c || index < 0)
        return;
    anchor_ = index;
    before_ = c->read(selectedFileIdsProvider);
    // The pressed item decides the mode: if it was already selected, the whole drag deselects.
    adding_ = !before_.contains(id);
    pointer_ = QPointF(x, y);
    apply(index);
    Q_EMIT activeChanged();
    startTicks();
}

void DragSelectRegion::move(qreal x, qreal y) {
    if (!anchor_)
        return;
    // Stored even when the pointer is over no item, so edge ticks use the latest position. The
    // range then stays as last applied.
    pointer_ = QPointF(x, y);
    const QString id = dragSelectIdAt(region_, {x, y});
    const int index = id.isEmpty() ? -1 : int(ids_.indexOf(id));
    if (index >= 0)
        apply(index);
}

void DragSelectRegion::end() {
    // Remembered first because active() reads anchor_, which must be cleared before the signal.
    // Calling end() without a gesture emits nothing.
    const bool was = anchor_.has_value();
    anchor_.reset();
    pointer_.reset();
    ticks_.reset();
    if (was)
        Q_EMIT activeChanged();
}

// Needs anchor_ to be set, as begin() and move() ensure.
void DragSelectRegion::apply(int index) {
    if (ProviderContainer* c = containerOf(this))
        c->notifier(selectedFileIdsProvider).setState(dragSelectRange(before_, ids_, *anchor_, index, adding_));
}

void DragSelectRegion::scrollNearEdge() {
    if (!pointer_ || !region_ || !flickable_)
        return;
    const int step = edgeScrollStep(pointer_->y(), region_->height());
    if (step == 0)
        return;
    const qreal offset = flickable_->property("contentY").toReal();
    const qreal origin = flickable_->property("originY").toReal();
    // Content shorter than the view would put the end before the origin; the outer max keeps the
    // clamp's bounds in order. With origin 0, content 1000 and height 600 the limit is 400, so a
    // step from 395 stops at 400 and the next tick returns early.
    const qreal max = std::max(origin, origin + flickable_->property("contentHeight").toReal() - flickable_->height());
    const qreal target = std::clamp(offset + step, origin, max);
    if (target == offset)
        return;
    flickable_->setProperty("contentY", target);
    move(pointer_->x(), pointer_->y());
}

namespace {
// Ticks every 16 ms on the app's sleeper until the gesture that started it
// ends or the region goes, either of which stops `stop`.
QCoro::Task<> tickWhileActive(QPointer<DragSelectRegion> region, Sleeper* sleeper, StopToken stop) {
    while (region) {
        const bool awake = co_await sleeper->sleepOrStop(16ms, stop);
        // The region may be destroyed during the sleep, so it is tested again before use.
        if (!awake || !region)
            co_return;
        region->scrollNearEdge();
    }
}
} // namespace

void DragSelectRegion::startTicks() {
    ProviderContainer* c = containerOf(this);
    if (!c)
        return;
    ticks_ = std::make_unique<StopSource>();
    detach(tickWhileActive(QPointer<DragSelectRegion>(this), c->read(sleeperProvider), ticks_->token()),
           "drag-select edge ticks");
}

} // namespace kelpbox
