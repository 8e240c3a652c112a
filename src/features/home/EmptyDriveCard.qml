import QtQuick
import Kelpbox

// The call to action of a connected drive that holds nothing yet.
Rectangle {
    id: root
    objectName: "empty-drive-card"
    property var uploadAction: null
    property var newFolderAction: null
    implicitHeight: column.implicitHeight + 64
    radius: 20
    color: App.theme.alpha(App.theme.brand, 0.04)
    border.width: 1.5
    border.color: App.theme.alpha(App.theme.brand, 0.25)

    Column {
        id: column
        x: 32
        y: 32
        width: parent.width - 64
        Rectangle {
            width: 64; height: 64; radius: 32
            anchors.horizontalCenter: parent.horizontalCenter
            color: App.theme.alpha(App.theme.brand, 0.12)
            Icon { anchors.centerIn: parent; name: "cloud_upload"; size: 30; color: App.theme.brand }
        }
        Item { width: 1; height: 16 }
        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textStyle: "titleMedium"
            text: "Your drive is ready"
        }
        Item { width: 1; height: 4 }
        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textStyle: "bodySmall"
            text: "Upload photos, documents or videos, or forward them to Kelpbox in Telegram."
        }
        Item { width: 1; height: 24 }
        Flow {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, upload.width + 8 + folder.implicitWidth)
            spacing: 8
            GradientButton {
                id: upload
                objectName: "empty-drive-upload"
                // Sized by its label: the button's own width bounds the label.
                width: Math.ceil(uploadLabel.advanceWidth) + 18 + 8 + 40
                height: folder.implicitHeight
                label: "Upload files"
                icon: "upload"
                onTapped: if (root.uploadAction) root.uploadAction()
            }
            TextMetrics { id: uploadLabel; font: App.theme.font("labelLarge"); text: "Upload files" }
            AppButton {
                id: folder
                objectName: "empty-drive-new-folder"
                kind: "outlined"
                iconName: "create_new_folder"
                text: "New folder"
                onClicked: if (root.newFolderAction) root.newFolderAction()
            }
        }
    }
}
