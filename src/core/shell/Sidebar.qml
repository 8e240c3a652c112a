import QtQuick
import Kelpbox

// The wide layout's navigation: wordmark, "New", the tabs and the extra entries.
Item {
    id: root
    objectName: "sidebar"
    property Item backdrop: null
    implicitWidth: 216 + 2 * 16 + 2 * 16

    GlassSurface {
        backdrop: root.backdrop
        id: panel
        anchors.fill: parent
        anchors.margins: 16
        radius: 14

        // The scroller reaches a little into the panel's inset, so that it
        // does not cut the focus ring off the entries' sides.
        Flickable {
            anchors.fill: parent
            anchors.leftMargin: 16 - 4
            anchors.rightMargin: 16 - 4
            anchors.topMargin: 24 - 4
            anchors.bottomMargin: 24 - 4
            contentHeight: column.implicitHeight + 8
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Column {
                id: column
                x: 4
                y: 4
                width: 216
                KelpboxWordmark { objectName: "sidebar-wordmark"; size: 28; x: 8 }
                Item { width: 1; height: 24 }
                GradientButton {
                    id: newButton
                    objectName: "sidebar-new"
                    width: parent.width
                    label: "New"
                    icon: "add"
                    gap: 4
                    glow: 0.8
                    verticalInset: 10
                    onTapped: DriveFlows.showNewUploadMenu(newButton, Menus.anchorBelow(newButton))
                }
                Item { width: 1; height: 24 }
                Repeater {
                    model: NavItems.tabs
                    SidebarNavTile {
                        required property var modelData
                        required property int index
                        width: 216
                        item: modelData
                        selected: App.router.branchIndex === index
                        onTapped: NavItems.selectTab(App.router, index)
                    }
                }
                Item {
                    width: parent.width
                    height: 24
                    Rectangle { anchors.centerIn: parent; width: parent.width; height: 1; color: App.theme.border }
                }
                Repeater {
                    model: NavItems.extra
                    SidebarNavTile {
                        required property var modelData
                        width: 216
                        item: modelData
                        onTapped: App.router.push(modelData.path)
                    }
                }
            }
        }
    }
}
