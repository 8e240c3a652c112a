import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Picks one of the recent chats to send a file to. Gives the chat's id, or null.
Dialog {
    id: root
    property var answer: null
    property var chats: []
    property bool loading: true
    signal finished(var value)

    title: "Send to"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    padding: 16
    onClosed: finished(answer)
    Component.onCompleted: DriveFlows.browser.recentChats().then(function(r) {
        root.loading = false
        if (r && r.ok)
            root.chats = r.value || []
    })

    background: Rectangle { radius: 20; color: App.theme.panel; border.width: 1; border.color: App.theme.border }
    header: AppText { text: root.title; textStyle: "titleLarge"; leftPadding: 24; topPadding: 24 }
    contentItem: Item {
        objectName: "chat-picker"
        implicitWidth: 360
        implicitHeight: 360
        BusyIndicator { anchors.centerIn: parent; running: root.loading; visible: root.loading }
        AppText {
            anchors.centerIn: parent
            visible: !root.loading && root.chats.length === 0
            text: "No chats to send to"
        }
        ListView {
            anchors.fill: parent
            clip: true
            model: root.chats
            delegate: Rectangle {
                required property var modelData
                objectName: "chat-" + modelData.id
                width: ListView.view.width
                height: 44
                radius: 8
                color: chatMouse.containsMouse ? App.theme.alpha(App.theme.text, 0.05) : "transparent"
                AppText { x: 12; anchors.verticalCenter: parent.verticalCenter; text: parent.modelData.title }
                MouseArea {
                    id: chatMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: { root.answer = parent.modelData.id; root.close() }
                }
            }
        }
    }
    footer: Row {
        layoutDirection: Qt.RightToLeft
        rightPadding: 24
        bottomPadding: 16
        AppButton { kind: "text"; text: "Cancel"; onClicked: root.close() }
    }
}
