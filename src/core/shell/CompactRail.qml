import QtQuick
import Kelpbox

// The medium layout's navigation: icons only.
Item {
    id: root
    objectName: "rail"
    property Item backdrop: null
    implicitWidth: 56 + 2 * 16

    GlassSurface {
        backdrop: root.backdrop
        anchors.fill: parent
        anchors.margins: 16
        radius: 14
        Flickable {
            anchors.fill: parent
            anchors.topMargin: 24
            anchors.bottomMargin: 24
            contentHeight: column.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Column {
                id: column
                width: 56
                Repeater {
                    model: NavItems.tabs
                    RailTile {
                        required property var modelData
                        required property int index
                        item: modelData
                        selected: App.router.branchIndex === index
                        onTapped: NavItems.selectTab(App.router, index)
                    }
                }
                Item {
                    width: 56
                    height: 24
                    Rectangle { anchors.centerIn: parent; width: 56 - 24; height: 1; color: App.theme.border }
                }
                Repeater {
                    model: NavItems.extra
                    RailTile {
                        required property var modelData
                        item: modelData
                        onTapped: App.router.push(modelData.path)
                    }
                }
            }
        }
    }
}
