import QtQuick
import Kelpbox

// A bottom sheet whose top strip, where its handle is drawn, can be dragged:
// down past a third of its height it closes; a resizable sheet instead grows
// and shrinks between `minShare` and `maxShare` of the window, and closes when
// let go below the least.
BottomSheet {
    id: root
    property bool resizable: false
    property real minShare: 0.3
    property real maxShare: 0.9
    // The content's height, for a sheet as tall as its content.
    property real naturalHeight: 0
    default property alias content: body.data

    contentItem: Item {
        // The sheet is found by its name among the window's items.
        objectName: root.objectName
        implicitHeight: strip.height + root.naturalHeight
        Item {
            id: strip
            objectName: "sheet-handle"
            width: parent.width
            height: 28
            DragHandler {
                target: null
                xAxis.enabled: false
                property real startShare: 0
                onActiveChanged: {
                    if (active) {
                        startShare = root.heightShare
                    } else if (root.resizable) {
                        if (root.heightShare < root.minShare)
                            root.done(root.result)
                        else
                            root.heightShare = Math.min(root.maxShare, root.heightShare)
                    } else {
                        if (root.lift > root.height / 3)
                            root.done(root.result)
                        else
                            root.lift = 0
                    }
                }
                onTranslationChanged: {
                    if (!active)
                        return
                    const windowHeight = root.parent ? root.parent.height : 0
                    if (root.resizable && windowHeight > 0)
                        root.heightShare = Math.min(root.maxShare, startShare - translation.y / windowHeight)
                    else
                        root.lift = Math.max(0, translation.y)
                }
            }
        }
        Item {
            id: body
            anchors.top: strip.bottom
            anchors.bottom: parent.bottom
            width: parent.width
        }
    }
}
