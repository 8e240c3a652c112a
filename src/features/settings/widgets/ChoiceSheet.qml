import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// A bottom sheet that offers one choice of a list; it reports the chosen
// value, or null when dismissed. Up and Down move, Enter or Space choose.
Drawer {
    id: root
    property string title
    // [{value, label}]
    property var options: []
    property var current: null
    property var chosen: null
    property int highlighted: -1
    signal finished(var value)

    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    height: Math.min(column.implicitHeight + 32, (parent ? parent.height : 0) * 0.85)
    modal: true
    focus: true
    onClosed: finished(chosen)

    function choose(index) {
        if (index < 0 || index >= options.length)
            return
        chosen = options[index].value
        close()
    }

    background: Rectangle {
        color: App.theme.surface
        radius: 20
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 20; color: parent.color }
    }
    contentItem: Flickable {
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        focus: true
        Keys.onPressed: function(event) {
            const n = root.options.length
            if (event.key === Qt.Key_Down)
                root.highlighted = (root.highlighted + 1) % n
            else if (event.key === Qt.Key_Up)
                root.highlighted = root.highlighted <= 0 ? n - 1 : root.highlighted - 1
            else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space)
                root.choose(root.highlighted)
            else
                return
            event.accepted = true
        }
        Column {
            id: column
            width: Math.min(parent.width - 48, 560)
            x: (parent.width - width) / 2
            y: 16
            spacing: 4
            Rectangle {
                width: 36; height: 4; radius: 2
                color: App.theme.alpha(App.theme.text, 0.2)
                anchors.horizontalCenter: parent.horizontalCenter
            }
            AppText {
                objectName: "choice-sheet-title"
                text: root.title
                textStyle: "titleMedium"
                topPadding: 8
                bottomPadding: 8
            }
            Repeater {
                model: root.options
                SettingsRow {
                    required property var modelData
                    required property int index
                    objectName: "choice-" + modelData.value
                    title: modelData.label
                    icon: root.current === modelData.value ? "radio_button_checked" : "radio_button_unchecked"
                    iconColor: root.current === modelData.value ? App.theme.brand : App.theme.muted
                    Rectangle {
                        visible: root.highlighted === index
                        width: 6; height: 6; radius: 3
                        color: App.theme.brand
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    onTapped: root.choose(index)
                }
            }
        }
    }
}
