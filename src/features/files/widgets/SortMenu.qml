import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The four sort keys; the current one shows its direction. Gives the chosen
// key's position, or null when dismissed.
Menu {
    id: root
    property int current: 0
    property bool ascending: true
    property var chosen: null
    signal finished(var value)
    modal: true
    dim: false
    padding: 4
    onClosed: finished(chosen)
    background: Rectangle { implicitWidth: 220; radius: 10; color: App.theme.panel; border.width: 1; border.color: App.theme.border }

    SortItem { index: 0; label: "Name" }
    SortItem { index: 1; label: "Date modified" }
    SortItem { index: 2; label: "Size" }
    SortItem { index: 3; label: "Type" }

    component SortItem: MenuItem {
        id: item
        property int index
        property string label
        objectName: "sort-" + index
        height: 48
        contentItem: Item {
            AppText { x: 4; anchors.verticalCenter: parent.verticalCenter; text: item.label }
            Icon {
                objectName: "sort-arrow"
                visible: item.index === root.current
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                name: root.ascending ? "arrow_upward" : "arrow_downward"
                size: 16
                color: App.theme.text
            }
        }
        background: Rectangle { radius: 8; color: item.highlighted ? App.theme.alpha(App.theme.text, 0.05) : "transparent" }
        onTriggered: root.chosen = item.index
    }
}
