import QtQuick
import QtQuick.Layouts
import Kelpbox

// The bar under every preview: open, save, share and send the file, and its star.
Item {
    id: root
    property var file: null
    property bool dark: false
    readonly property color tint: dark ? "white" : App.theme.text
    objectName: "preview-action-bar"
    implicitHeight: 4 + 60 + 8

    PreviewFlows { id: flows }
    ProviderWatch { id: progress; provider: "downloadProgressProvider" }
    ProviderWatch { id: canSend; provider: "canSendToChatsProvider" }
    ProviderWatch { id: favoriteWatch; provider: root.file ? "isFavoriteProvider" : ""; arg: root.file ? root.file.id : "" }
    readonly property var progressEntry: root.file && progress.value ? progress.value[root.file.id] : undefined

    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: root.dark ? Qt.rgba(1, 1, 1, 0.12) : App.theme.border
    }
    SlimProgress {
        objectName: "action-bar-progress"
        anchors.top: parent.top
        width: parent.width
        height: 3
        visible: root.progressEntry !== undefined
        value: root.progressEntry !== undefined ? root.progressEntry : 0
    }
    RowLayout {
        anchors.top: parent.top
        anchors.topMargin: 4
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        height: 60
        spacing: 0
        ActionButton {
            objectName: "action-open"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            icon: "open_in_new"
            label: "Open"
            color: root.tint
            onTapped: flows.openFileExternally(root, root.file)
        }
        ActionButton {
            objectName: "action-save"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            icon: "download"
            label: "Save"
            color: root.tint
            onTapped: flows.saveFileToDevice(root, root.file)
        }
        ActionButton {
            objectName: "action-share"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            icon: "share"
            label: "Share"
            color: root.tint
            onTapped: flows.shareFile(root, root.file)
        }
        ActionButton {
            objectName: "action-send"
            visible: canSend.value === true
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            icon: "send"
            label: "Send"
            color: root.tint
            onTapped: DriveFlows.showSendToChatSheet(root, { itemId: root.file.id, name: root.file.name }, null)
        }
        ActionButton {
            objectName: "action-favorite"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            label: favoriteWatch.value === true ? "Favorited" : "Favorite"
            toggled: favoriteWatch.value === true
            color: root.tint
            iconView: Component {
                AnimatedFavoriteIcon {
                    favorite: favoriteWatch.value === true
                    size: 22
                    offColor: root.tint
                }
            }
            onTapped: App.fileActions.toggleFavorite(root.file.id)
        }
    }
}
