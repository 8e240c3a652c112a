import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The wide form of the adaptive action menu: a popup menu at a position.
Menu {
    id: root
    property var actions: []
    property Component header: null
    property real menuX: 0
    property real menuY: 0
    property var chosen: null
    // The widest entry: the menu grows to it rather than cut its label short.
    property real widest: 0
    signal finished(var value)

    x: Math.min(menuX, parent ? parent.width - width - 8 : menuX)
    y: Math.min(menuY, parent ? parent.height - height - 8 : menuY)
    padding: 4
    contentWidth: widest
    modal: true
    dim: false
    onClosed: finished(chosen)
    background: Rectangle {
        objectName: "action-menu-card"
        implicitWidth: 200
        radius: 10
        color: App.theme.panel
        border.width: 1
        border.color: App.theme.border
    }

    Instantiator {
        model: root.actions
        delegate: QtObject {
            required property var modelData
        }
        // Owned by the menu: without a parent the engine's garbage collector
        // could take them while the menu is open.
        onObjectAdded: function(i, o) {
            if (o.modelData.destructive)
                root.addItem(separatorComponent.createObject(root.contentItem))
            root.addItem(itemComponent.createObject(root.contentItem, { entry: o.modelData }))
        }
    }
    Component {
        id: separatorComponent
        // A hairline in the middle of 16: the style's own padding would stretch the line.
        MenuSeparator {
            objectName: "menu-divider"
            height: 16
            topPadding: 0
            bottomPadding: 0
            contentItem: Item {
                implicitHeight: 16
                Rectangle {
                    objectName: "menu-divider-line"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: App.theme.border
                }
            }
        }
    }
    Component {
        id: itemComponent
        MenuItem {
            id: item
            property var entry
            objectName: "menu-action-" + entry.value
            height: 48
            readonly property color tint: entry.destructive ? App.theme.red : App.theme.text
            onImplicitWidthChanged: root.widest = Math.max(root.widest, implicitWidth)
            Component.onCompleted: root.widest = Math.max(root.widest, implicitWidth)
            contentItem: Row {
                spacing: 16
                leftPadding: 4
                rightPadding: 4
                Icon { objectName: "entry-icon"; name: item.entry.icon || ""; size: 18; color: item.tint; anchors.verticalCenter: parent.verticalCenter }
                AppText {
                    objectName: "entry-label"
                    text: item.entry.label
                    color: item.tint
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            background: Rectangle {
                radius: 6
                color: item.highlighted ? App.theme.alpha(App.theme.text, 0.06) : "transparent"
            }
            onTriggered: root.chosen = entry.value
        }
    }
}
