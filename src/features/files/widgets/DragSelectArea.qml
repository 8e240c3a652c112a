import QtQuick
import Kelpbox

// Over a listing in selection mode: a press held still for 250 ms starts a
// drag-select run; on a grid file card, moving before then drags the file
// instead; a click flips the item under it. Positions are the listing's.
MouseArea {
    id: area
    // The listing whose items are searched, and its scroll view.
    property Item listing: null
    property Item flickable: null
    // The listing's ids in display order, or the list models that hold them.
    property alias ids: region.ids
    property alias models: region.models
    // The file card under a point of the listing that can be dragged, or null.
    property var cardAt: function(x, y) { return null }
    readonly property alias active: region.active

    property point pressedAt
    property Item pressedCard: null
    property Item draggedCard: null
    property bool moved: false

    DragSelectRegion {
        id: region
        region: area.listing
        flickable: area.flickable
    }
    // Once a run or a file drag is under way the listing may not take the motion for a scroll.
    preventStealing: region.active || (draggedCard !== null && draggedCard.dragging)

    Timer {
        id: hold
        interval: 250
        onTriggered: region.begin(area.pressedAt.x, area.pressedAt.y)
    }
    onPressed: function(mouse) {
        pressedAt = Qt.point(mouse.x, mouse.y)
        pressedCard = area.cardAt(mouse.x, mouse.y)
        draggedCard = null
        moved = false
        hold.restart()
    }
    onPositionChanged: function(mouse) {
        if (region.active) {
            region.move(mouse.x, mouse.y)
        } else if (draggedCard) {
            draggedCard.dragTo(mapToItem(null, mouse.x, mouse.y))
        } else if (hold.running) {
            const distance = Math.max(Math.abs(mouse.x - pressedAt.x), Math.abs(mouse.y - pressedAt.y))
            if (pressedCard && distance > 3) {
                // Moving before the hold is up: the file itself is dragged.
                hold.stop()
                moved = true
                draggedCard = pressedCard
                draggedCard.beginDrag(mapToItem(null, mouse.x, mouse.y))
            } else if (distance > Qt.styleHints.startDragDistance) {
                // Anywhere else early motion is a scroll, not a held press.
                hold.stop()
                moved = true
            }
        }
    }
    onReleased: function(mouse) {
        const wasHeld = !hold.running
        hold.stop()
        if (draggedCard) {
            draggedCard.dragTo(mapToItem(null, mouse.x, mouse.y))
            draggedCard.endDrag()
        } else if (!wasHeld && !moved) {
            const id = region.idAt(mouse.x, mouse.y)
            if (id !== "")
                App.selection.toggle(id)
        }
        finish()
    }
    onCanceled: {
        hold.stop()
        if (draggedCard)
            draggedCard.endDrag()
        finish()
    }
    function finish() {
        region.end()
        pressedCard = null
        draggedCard = null
    }
}
