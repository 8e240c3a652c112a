import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Sends one stored file to one of the account's chats. Closes with the chat
// the file went to; a failed send leaves the sheet open with a message, and
// any chat may be tried again.
DraggableSheet {
    id: root
    objectName: "send-to-chat-sheet"
    required property var file // {itemId, name}
    property string query: ""
    property string sendingTo: ""
    property string error: ""
    property bool alive: true
    heightShare: 0.7
    maxWidth: 640
    onOpened: field.forceActiveFocus()
    Component.onDestruction: alive = false

    ChatList { id: chats }
    readonly property var shown: chats.chats.filter(function(chat) {
        return chat.title.toLowerCase().indexOf(root.query) >= 0
    })

    function send(chat) {
        if (sendingTo !== "")
            return
        sendingTo = chat.id
        error = ""
        const sheet = root
        App.fileActions.sendToChat(file.itemId, chat.id).then(function(result) {
            if (!sheet.alive)
                return
            if (result && result.ok) {
                sheet.done(chat)
            } else {
                sheet.sendingTo = ""
                sheet.error = "Couldn't send it. Check your connection and try again."
            }
        })
    }

    Column {
        id: top
        x: 24
        width: parent.width - 48
        AppText { text: "Send to Telegram"; textStyle: "titleLarge" }
        AppText {
            objectName: "send-file-name"
            width: parent.width
            textStyle: "bodySmall"
            color: App.theme.alpha(App.theme.text, 0.6)
            text: root.file.name
        }
        Item { width: 1; height: 16 }
        AppTextField {
            id: field
            objectName: "send-search"
            width: parent.width
            leftPadding: 44
            placeholderText: "Search chats"
            onTextChanged: root.query = text.trim().toLowerCase()
            Shortcut {
                sequence: StandardKey.Find
                onActivated: { field.forceActiveFocus(Qt.ShortcutFocusReason); field.selectAll() }
            }
            Keys.onDownPressed: list.focusRow(0)
            Icon { x: 14; anchors.verticalCenter: parent.verticalCenter; name: "search"; size: 20 }
        }
        Item { visible: root.error !== ""; width: 1; height: 8 }
        AppText {
            objectName: "send-error"
            visible: root.error !== ""
            width: parent.width
            wrapMode: Text.Wrap
            textStyle: "bodySmall"
            color: App.theme.red
            text: root.error
        }
        Item { width: 1; height: 8 }
    }

    Item {
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        BusyIndicator { anchors.centerIn: parent; running: chats.loading; visible: running }
        AppButton {
            objectName: "send-reload"
            anchors.centerIn: parent
            visible: chats.failed
            kind: "text"
            iconName: "refresh"
            text: "Couldn't load your chats. Try again"
            onClicked: chats.reload()
        }
        AppText {
            objectName: "send-no-chats"
            anchors.centerIn: parent
            visible: !chats.loading && !chats.failed && root.shown.length === 0
            text: "No chats found"
        }
        ListView {
            id: list
            objectName: "send-chats"
            anchors.fill: parent
            anchors.bottomMargin: 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: root.shown
            // Up from the first row goes back to the search field.
            function focusRow(i) {
                if (i < 0)
                    return field.forceActiveFocus()
                if (i >= count)
                    return
                positionViewAtIndex(i, ListView.Contain)
                const item = itemAtIndex(i)
                if (item)
                    item.forceActiveFocus()
            }
            delegate: Tappable {
                id: row
                required property var modelData
                required property int index
                objectName: "chat-" + modelData.id
                readonly property bool sending: root.sendingTo === modelData.id
                width: ListView.view.width
                height: 60
                interactive: root.sendingTo === ""
                ringTarget: plate
                ringRadius: 10
                Accessible.name: modelData.title
                onTapped: root.send(modelData)
                Keys.onUpPressed: list.focusRow(index - 1)
                Keys.onDownPressed: list.focusRow(index + 1)
                Rectangle {
                    id: plate
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    radius: 10
                    color: row.hovered && row.interactive ? App.theme.alpha(App.theme.text, 0.05) : "transparent"
                }
                Rectangle {
                    id: avatar
                    objectName: "chat-avatar"
                    x: 24
                    width: 40; height: 40; radius: 20
                    anchors.verticalCenter: parent.verticalCenter
                    color: row.modelData.kind === "savedMessages" ? App.theme.brand : row.modelData.color
                    Icon {
                        anchors.centerIn: parent
                        visible: row.modelData.kind === "savedMessages"
                        name: "bookmark"
                        size: 20
                        color: "white"
                    }
                    Text {
                        anchors.centerIn: parent
                        visible: row.modelData.kind !== "savedMessages"
                        text: row.modelData.initial
                        color: "white"
                        font.family: App.theme.fontFamily
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                    }
                }
                Column {
                    x: avatar.x + avatar.width + 16
                    width: parent.width - x - 24 - 28
                    anchors.verticalCenter: parent.verticalCenter
                    AppText { width: parent.width; text: row.modelData.title; textStyle: "titleSmall" }
                    AppText {
                        visible: row.modelData.subtitle !== ""
                        width: parent.width
                        textStyle: "bodySmall"
                        text: row.modelData.subtitle
                    }
                }
                BusyIndicator {
                    objectName: "chat-sending"
                    anchors.right: parent.right
                    anchors.rightMargin: 24
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    padding: 0
                    running: row.sending
                    visible: running
                }
                Icon {
                    anchors.right: parent.right
                    anchors.rightMargin: 24
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !row.sending
                    name: "send"
                    size: 20
                    color: row.interactive ? App.theme.brand : App.theme.alpha(App.theme.text, 0.3)
                }
            }
        }
    }
}
