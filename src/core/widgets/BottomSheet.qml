import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// A modal sheet that slides up from the bottom of the window, with a handle
// to drag it. It reports `answer` once through `finished` when it has closed:
// by its own content, Escape, a tap outside or a drag down past a third of
// its height. A resizable sheet drags between `minFraction` and
// `maxFraction` of the window's height instead, and closes below the least.
Popup {
    id: root
    property var answer: null
    // Of the window's height; 0: as high as the content (`contentHeight`), up to 90 %.
    property real fraction: 0
    property bool resizable: false
    property real minFraction: 0.3
    property real maxFraction: 0.9
    // 0: as wide as the window.
    property real maxWidth: 0
    // Set by the content of a sheet that sizes itself.
    property real naturalHeight: 0
    default property alias content: body.data
    readonly property real windowHeight: parent ? parent.height : 0
    readonly property real shownHeight: fraction > 0 ? windowHeight * fraction
                                                     : Math.min(naturalHeight + handle.height, windowHeight * 0.9)
    property real slide: 0
    property real dragOffset: 0
    signal finished(var value)

    modal: true
    dim: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: maxWidth > 0 ? Math.min(maxWidth, parent ? parent.width : maxWidth) : (parent ? parent.width : 0)
    height: shownHeight
    x: parent ? (parent.width - width) / 2 : 0
    y: windowHeight - shownHeight * slide + dragOffset
    onClosed: finished(answer)

    // The slide is the sheet's own: a popup's transitions leave it alone.
    Behavior on slide { NumberAnimation { duration: 240; easing.type: Easing.OutCubic } }
    onAboutToShow: slide = 1
    exit: Transition { NumberAnimation { property: "opacity"; to: 0; duration: 150 } }

    // Closes with `value` as the answer.
    function finish(value) {
        answer = value
        close()
    }

    background: Rectangle {
        color: App.theme.surface
        radius: 20
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 20; color: parent.color }
    }
    contentItem: Item {
        // Tests and tools find the sheet by its name among the window's items.
        objectName: root.objectName
        opacity: root.slide
        Item {
            id: handle
            objectName: "sheet-handle"
            width: parent.width
            height: 28
            Rectangle {
                anchors.centerIn: parent
                width: 36; height: 4; radius: 2
                color: App.theme.alpha(App.theme.text, 0.2)
            }
            DragHandler {
                id: drag
                target: null
                xAxis.enabled: false
                property real startFraction: 0
                onActiveChanged: {
                    if (active) {
                        startFraction = root.fraction
                        return
                    }
                    if (root.resizable) {
                        if (root.fraction < root.minFraction)
                            root.finish(root.answer)
                        root.fraction = Math.max(root.minFraction, Math.min(root.maxFraction, root.fraction))
                    } else if (root.dragOffset > root.height / 3) {
                        root.finish(root.answer)
                    }
                    root.dragOffset = 0
                }
                onTranslationChanged: {
                    if (!active)
                        return
                    if (root.resizable && root.windowHeight > 0)
                        root.fraction = Math.min(root.maxFraction, startFraction - translation.y / root.windowHeight)
                    else
                        root.dragOffset = Math.max(0, translation.y)
                }
            }
        }
        Item {
            id: body
            anchors.top: handle.bottom
            anchors.bottom: parent.bottom
            width: parent.width
        }
    }
}
