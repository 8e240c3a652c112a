import QtQuick
import Kelpbox

// The folder browser's title: the path above the current folder as tappable
// crumbs, then the current folder's name ("Files" at the top level).
Column {
    id: root
    // [{itemId, name}] from the top-level folder down to the current one.
    property var trail: []
    signal home()
    signal ancestor(string folderId)
    spacing: 2

    Flow {
        objectName: "crumbs"
        visible: root.trail.length > 0
        width: root.width
        spacing: 2
        Crumb { objectName: "crumb-home"; label: "Home"; onTapped: root.home() }
        Repeater {
            model: Math.max(0, root.trail.length - 1)
            Row {
                required property int index
                spacing: 2
                Chevron {}
                Crumb {
                    objectName: "crumb-" + root.trail[parent.index].itemId
                    label: root.trail[parent.index].name
                    onTapped: root.ancestor(root.trail[parent.index].itemId)
                }
            }
        }
        Chevron {}
    }
    AppText {
        objectName: "files-title"
        width: root.width
        textStyle: "headlineMedium"
        text: root.trail.length === 0 ? "Files" : root.trail[root.trail.length - 1].name
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    component Chevron: Icon {
        objectName: "crumb-chevron"
        name: "chevron_right"
        size: 16
        color: App.theme.alpha(App.theme.text, 0.6)
        height: 24
    }
    // Reached with Tab and taken with Enter or Space, like any button.
    component Crumb: Tappable {
        id: crumb
        property string label
        width: text.implicitWidth + 8
        height: 24
        ringRadius: 4
        Accessible.name: label
        Rectangle {
            anchors.fill: parent
            radius: 4
            color: crumb.pressed ? App.theme.alpha(App.theme.text, 0.1)
                 : crumb.hovered ? App.theme.alpha(App.theme.text, 0.05) : "transparent"
        }
        AppText {
            id: text
            anchors.centerIn: parent
            text: crumb.label
            textStyle: "bodyMedium"
            color: App.theme.alpha(App.theme.text, 0.6)
        }
    }
}
