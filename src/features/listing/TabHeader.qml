import QtQuick
import Kelpbox

// The top of a listing tab: the title with "Select" and, where asked, the
// view switch; in selection mode the selection bar instead. The two
// cross-fade when the mode changes.
Item {
    id: root
    property string title
    property bool viewSwitch: true
    readonly property bool selectionMode: DriveFlows.browser.selectionMode
    height: 44

    Item {
        objectName: "header"
        anchors.fill: parent
        opacity: root.selectionMode ? 0 : 1
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 180 } }
        AppText {
            objectName: "tab-title"
            anchors.verticalCenter: parent.verticalCenter
            textStyle: "headlineMedium"
            text: root.title
        }
        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            IconButton {
                objectName: "tab-select"
                icon: "checklist"
                tooltip: "Select"
                onTapped: App.selection.enter()
            }
            IconButton {
                objectName: "tab-view"
                visible: root.viewSwitch
                icon: DriveFlows.browser.gridView ? "view_list" : "grid_view"
                tooltip: DriveFlows.browser.gridView ? "List view" : "Grid view"
                onTapped: App.browser.toggleViewMode()
            }
        }
    }
    SelectionActionBar {
        anchors.fill: parent
        opacity: root.selectionMode ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 180 } }
    }
}
