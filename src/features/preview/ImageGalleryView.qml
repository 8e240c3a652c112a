import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Pages through pictures from the opened one: a counter and a slideshow,
// side buttons on wide windows, a filmstrip, drag up or down to close, and
// zoom on each page. It reports the picture in view.
// Keys: Left and Right page, Home and End jump, + and - zoom, 0 fits, S
// starts or stops the slideshow.
Item {
    id: root
    property var images: []
    property var opened: null
    signal imageChanged(var file)
    objectName: "image-gallery"
    readonly property var working: images.length > 0 ? images : (opened ? [opened] : [])
    readonly property int count: working.length
    property int currentIndex: 0
    property bool zoomed: false
    property real dragOffset: 0
    readonly property bool slideshow: slideTimer.running
    readonly property bool showSides: Viewers.showSideButtons(count, slideshow, Window.window ? Window.window.width : width)
    focus: true

    // The picture the pager stands on, by id, so that a list that changes
    // (it arrives, a file is renamed) keeps it in view.
    property string currentId: opened ? opened.id : ""
    function place() {
        pager.ready = false
        const ids = working.map(function(f) { return f.id })
        const at = ids.indexOf(currentId)
        currentIndex = at >= 0 ? at : Viewers.galleryStartIndex(ids, opened ? opened.id : "")
        pager.positionViewAtIndex(currentIndex, ListView.Beginning)
        pager.currentIndex = currentIndex
        pager.ready = true
    }
    Component.onCompleted: {
        place()
        forceActiveFocus()
    }
    onWorkingChanged: Qt.callLater(place)

    function pageChanged(index) {
        if (index === currentIndex || index < 0)
            return
        currentIndex = index
        currentId = working[index].id
        zoomed = false
        imageChanged(working[index])
    }
    function moveTo(index, duration, easing) {
        const i = Math.max(0, Math.min(count - 1, index))
        slide.to = i * pager.width + pager.originX
        slide.duration = duration || 220
        slide.easing.type = easing === undefined ? Easing.OutCubic : easing
        slide.restart()
    }
    function jumpTo(index) {
        slide.stop()
        pager.positionViewAtIndex(index, ListView.Beginning)
    }
    function startSlideshow() { slideTimer.start() }
    function stopSlideshow() { slideTimer.stop() }
    function currentPage() { return pager.itemAtIndex(currentIndex) }

    Keys.onPressed: function(event) {
        const page = currentPage()
        if (event.key === Qt.Key_Left && !zoomed) {
            moveTo(currentIndex - 1)
        } else if (event.key === Qt.Key_Right && !zoomed) {
            moveTo(currentIndex + 1)
        } else if (event.key === Qt.Key_Home && !zoomed) {
            moveTo(0)
        } else if (event.key === Qt.Key_End && !zoomed) {
            moveTo(count - 1)
        } else if ((event.key === Qt.Key_Plus || event.key === Qt.Key_Equal) && page) {
            page.zoomBy(1.25, page.width / 2, page.height / 2)
        } else if (event.key === Qt.Key_Minus && page) {
            page.zoomBy(1 / 1.25, page.width / 2, page.height / 2)
        } else if (event.key === Qt.Key_0 && page) {
            page.reset()
        } else if (event.key === Qt.Key_S && count > 1) {
            slideshow ? stopSlideshow() : startSlideshow()
        } else {
            return
        }
        event.accepted = true
    }

    Rectangle {
        objectName: "gallery-backdrop"
        anchors.fill: parent
        color: "black"
        opacity: Viewers.backdropOpacity(root.dragOffset)
    }

    Item {
        id: area
        objectName: "gallery-area"
        width: parent.width
        height: parent.height - (strip.visible ? strip.height : 0)
        y: root.dragOffset

        ListView {
            id: pager
            objectName: "gallery-pager"
            property bool ready: false
            anchors.fill: parent
            orientation: ListView.Horizontal
            snapMode: ListView.SnapOneItem
            highlightRangeMode: ListView.StrictlyEnforceRange
            highlightMoveDuration: 0
            boundsBehavior: Flickable.StopAtBounds
            interactive: !root.zoomed && root.count > 1
            cacheBuffer: 0
            model: root.working
            onCurrentIndexChanged: if (ready) root.pageChanged(currentIndex)
            delegate: ZoomablePhoto {
                required property var modelData
                required property int index
                objectName: "gallery-page-" + index
                width: pager.width
                height: pager.height
                file: modelData
                opened: root.opened !== null && modelData.id === root.opened.id
                onZoomChanged: function(zoomed) {
                    if (index === root.currentIndex && zoomed !== root.zoomed)
                        root.zoomed = zoomed
                }
                // Leaving a page puts it back to fitted.
                Connections {
                    target: root
                    function onCurrentIndexChanged() { if (root.currentIndex !== index && zoomed) reset() }
                }
            }
        }
        NumberAnimation { id: slide; target: pager; property: "contentX" }

        // A tap stops the slideshow; a vertical drag pulls the picture away.
        TapHandler {
            enabled: root.slideshow
            onTapped: root.stopSlideshow()
        }
        DragHandler {
            id: pull
            objectName: "gallery-pull"
            target: null
            enabled: !root.zoomed
            xAxis.enabled: false
            grabPermissions: PointerHandler.CanTakeOverFromItems | PointerHandler.ApprovesTakeOverByAnything
            onTranslationChanged: if (active) root.dragOffset = translation.y
            onActiveChanged: {
                if (active)
                    return
                if (Viewers.dragCloses(root.dragOffset, centroid.velocity.y)) {
                    if (App.router.canPop())
                        App.router.pop()
                } else {
                    root.dragOffset = 0
                }
            }
        }

        Row {
            visible: root.count > 1
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 16
            layoutDirection: Qt.LeftToRight
            Pill {
                objectName: "gallery-counter"
                text: (root.currentIndex + 1) + " / " + root.count
            }
        }
        NavButton {
            objectName: "gallery-slideshow"
            visible: root.count > 1
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 16
            icon: root.slideshow ? "pause" : "slideshow"
            tooltip: root.slideshow ? "Stop slideshow" : "Slideshow"
            onTapped: root.slideshow ? root.stopSlideshow() : root.startSlideshow()
        }
        NavButton {
            objectName: "gallery-previous"
            visible: root.showSides
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "chevron_left"
            tooltip: "Previous image"
            interactive: root.currentIndex >= 1
            onTapped: root.moveTo(root.currentIndex - 1)
        }
        NavButton {
            objectName: "gallery-next"
            visible: root.showSides
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "chevron_right"
            tooltip: "Next image"
            interactive: root.currentIndex < root.count - 1
            onTapped: root.moveTo(root.currentIndex + 1)
        }
    }

    Timer {
        id: slideTimer
        objectName: "gallery-slideshow-timer"
        interval: 4000
        repeat: true
        onTriggered: {
            const step = Viewers.slideshowStep(root.currentIndex, root.count)
            if (step.animate)
                root.moveTo(step.index, 600, Easing.InOutCubic)
            else
                root.jumpTo(step.index)
        }
    }

    Filmstrip {
        id: strip
        visible: root.count > 1 && !root.slideshow
        anchors.bottom: parent.bottom
        width: parent.width
        images: root.working
        current: root.currentIndex
        onSelected: function(index) { root.moveTo(index) }
    }
}
