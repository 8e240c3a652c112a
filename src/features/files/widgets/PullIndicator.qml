import QtQuick
import Kelpbox

// The mark of pull-to-refresh: a disc whose arc fills as the listing is
// pulled past its top (`progress` 1: far enough to sync), then spins while
// the sync runs.
Item {
    id: root
    property real progress: 0
    property bool refreshing: false
    objectName: "files-pull"
    width: 36
    height: 36
    visible: refreshing || progress > 0

    Shadow { target: disc; strength: 0.7; radius: 18 }
    Rectangle {
        id: disc
        anchors.fill: parent
        radius: 18
        color: App.theme.panel
        border.width: 1
        border.color: App.theme.border
    }
    ArcItem {
        visible: !root.refreshing
        anchors.centerIn: parent
        width: 20
        height: 20
        strokeWidth: 2.5
        color: App.theme.brand
        opacity: 0.4 + 0.6 * root.progress
        span: 0.8 * root.progress
        rotation: 270 * root.progress
    }
    Item {
        objectName: "files-refreshing"
        visible: root.refreshing
        anchors.centerIn: parent
        width: 20
        height: 20
        ArcItem {
            anchors.fill: parent
            strokeWidth: 2.5
            color: App.theme.brand
            span: 0.75
            RotationAnimator on rotation {
                running: root.refreshing
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
            }
        }
    }
}
