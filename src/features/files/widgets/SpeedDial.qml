import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The four new-item actions fanned over the floating "New" button. Gives the
// chosen action id, or null when the backdrop is tapped. From the keyboard:
// the first action takes the focus, Tab, Shift+Tab and the arrows go round
// them, Enter or Space chooses, Escape closes.
Popup {
    id: root
    property real centreX: 0
    property real centreY: 0
    property var answer: null
    property real progress: 0
    signal finished(var value)

    readonly property var actions: [
        { value: "folder", label: "Folder", tooltip: "New Folder", icon: "create_new_folder" },
        { value: "upload_file", label: "File", tooltip: "Upload File", icon: "upload_file" },
        { value: "upload_folder", label: "Upload", tooltip: "Upload Folder", icon: "drive_folder_upload" },
        { value: "add_existing", label: "From drive", tooltip: "Add files from Kelpbox", icon: "page_arrow_right" }
    ]
    readonly property var angles: [-160, -113, -67, -20]

    modal: true
    focus: true
    dim: false
    closePolicy: Popup.CloseOnEscape
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    background: Item {}
    enter: Transition { NumberAnimation { property: "progress"; from: 0; to: 1; duration: 340 } }
    exit: Transition { NumberAnimation { property: "progress"; from: 1; to: 0; duration: 340; easing.type: Easing.InQuad } }
    onClosed: finished(answer)
    // Opened from the keyboard, the first action has the focus at once.
    onOpened: if (InputMode.keyboard) focusAction(0)

    // The fan is drawn around where the button was: a new window size moves
    // the button, so the fan closes.
    Connections {
        target: root.parent
        function onWidthChanged() { root.close() }
        function onHeightChanged() { root.close() }
    }

    function choose(value) {
        answer = value
        close()
    }

    function focusAction(index) {
        const n = actions.length
        fan.itemAt(((index % n) + n) % n).button.forceActiveFocus(Qt.TabFocusReason)
    }

    contentItem: Item {
        objectName: "speed-dial"
        // Before any action has the focus, Tab gives it to the first.
        Keys.onTabPressed: root.focusAction(0)
        Keys.onBacktabPressed: root.focusAction(root.actions.length - 1)
        MouseArea {
            objectName: "speed-dial-backdrop"
            anchors.fill: parent
            Accessible.name: "New"
            onClicked: root.close()
            Rectangle { anchors.fill: parent; color: Qt.rgba(0, 0, 0, 0.08); opacity: root.progress }
        }
        Repeater {
            id: fan
            model: root.actions
            delegate: Item {
                id: item
                required property var modelData
                required property int index
                readonly property alias button: button
                readonly property real angle: root.angles[index] * Math.PI / 180
                // Opening pops the items out one after another; closing shrinks them together.
                readonly property real start: Math.min(index * 0.1, 0.5)
                readonly property real local: root.opened || root.progress === 0
                    ? Math.max(0, Math.min(1, (root.progress - start) / (1 - start))) : root.progress
                objectName: "speed-dial-" + modelData.value
                x: root.centreX + 120 * Math.cos(angle) - 48
                y: root.centreY + 120 * Math.sin(angle) - 26
                width: 96
                height: 88
                opacity: root.progress
                scale: root.opened && root.progress < 1 ? outBack(local) : root.progress
                function outBack(t) {
                    const c1 = 1.70158, c3 = c1 + 1
                    return 1 + c3 * Math.pow(t - 1, 3) + c1 * Math.pow(t - 1, 2)
                }
                Column {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 6
                    Tappable {
                        id: button
                        objectName: "speed-dial-button-" + item.modelData.value
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 52
                        height: 52
                        ringRadius: 26
                        Accessible.name: item.modelData.tooltip
                        onTapped: root.choose(item.modelData.value)
                        Keys.onTabPressed: root.focusAction(item.index + 1)
                        Keys.onBacktabPressed: root.focusAction(item.index - 1)
                        Keys.onRightPressed: root.focusAction(item.index + 1)
                        Keys.onLeftPressed: root.focusAction(item.index - 1)
                        Shadow { target: face; strength: 0.5; radius: 26 }
                        Rectangle {
                            id: face
                            anchors.fill: parent
                            radius: 26
                            color: App.theme.dark ? "#16161C" : "white"
                            border.width: 1
                            border.color: Qt.rgba(0x12 / 255, 0x85 / 255, 0x74 / 255, 0.3)
                        }
                        Icon {
                            objectName: "entry-icon"
                            anchors.centerIn: parent
                            name: item.modelData.icon
                            size: 22
                            color: App.theme.brand
                        }
                        AppToolTip { text: item.modelData.tooltip; shown: button.hovered || button.activeFocus }
                    }
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: pill.implicitWidth + 18
                        height: pill.implicitHeight + 6
                        radius: height / 2
                        color: face.color
                        border.width: 1
                        border.color: App.theme.dark ? Qt.rgba(1, 1, 1, 0.1) : "#14141A1F"
                        AppText { id: pill; anchors.centerIn: parent; text: item.modelData.label; textStyle: "labelSmall" }
                    }
                }
            }
        }
    }
}
