import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Which forwarded files were too big for the bot, and how to add them. It
// follows the list while open. "Got it" and a finished "Upload files" close
// it and forget the files; closing it any other way keeps them listed.
DraggableSheet {
    id: root
    objectName: "too-big-sheet"
    required property HomeModel home
    naturalHeight: column.implicitHeight + 24
    maxWidth: 640

    // Closes the sheet, then forgets the skipped imports in the drive.
    function closeAndForget() {
        const home = root.home
        close()
        home.dismissSkippedImports()
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: column
            x: 24
            width: scroll.width - 48
            AppText { text: "Too big for the bot"; textStyle: "titleLarge"; width: parent.width }
            Item { width: 1; height: 4 }
            AppText {
                width: parent.width
                wrapMode: Text.Wrap
                color: App.theme.muted
                text: "Telegram only lets bots receive files up to 20 MB, so these weren't added to Kelpbox. Any other file here says why it wasn't."
            }
            Item { width: 1; height: 8 }
            ListView {
                objectName: "too-big-list"
                width: parent.width
                height: Math.min(contentHeight, (root.parent ? root.parent.height : 600) * 0.3)
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: root.home.skipped
                delegate: Item {
                    required property var modelData
                    objectName: "too-big-row"
                    width: ListView.view.width
                    height: modelData.reason ? 56 : 40
                    FileTypeIcon { id: typeIcon; anchors.verticalCenter: parent.verticalCenter; fileType: modelData.fileType; size: 20 }
                    Column {
                        x: 32
                        width: parent.width - x - sizeText.width - 12
                        anchors.verticalCenter: parent.verticalCenter
                        AppText { width: parent.width; text: modelData.name }
                        // An item given up for a reason of its own says why.
                        AppText {
                            objectName: "too-big-reason"
                            visible: !!modelData.reason
                            width: parent.width
                            elide: Text.ElideRight
                            textStyle: "bodySmall"
                            color: App.theme.muted
                            text: modelData.reason
                        }
                    }
                    AppText {
                        id: sizeText
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        textStyle: "bodySmall"
                        text: modelData.sizeLabel
                    }
                }
            }
            Item {
                width: parent.width
                height: 32
                Rectangle { width: parent.width; height: 1; anchors.verticalCenter: parent.verticalCenter; color: App.theme.border }
            }
            AppText { text: "To add them"; textStyle: "titleSmall" }
            Item { width: 1; height: 8 }
            AppText {
                width: parent.width
                wrapMode: Text.Wrap
                text: "Save them from Telegram to this device, then upload them here. Uploads from Kelpbox work at any size."
            }
            Item { width: 1; height: 8 }
            AppText {
                width: parent.width
                wrapMode: Text.Wrap
                text: "Or use Kelpbox with your Telegram account instead of a bot. Then forwarded files of any size are added. It keeps its files in a new channel, so it starts as a separate drive."
            }
            Item { width: 1; height: 24 }
            GradientButton {
                objectName: "too-big-upload"
                width: parent.width
                label: "Upload files"
                icon: "upload"
                onTapped: {
                    const sheet = root
                    root.home.pickAndUploadFiles().then(function() {
                        if (sheet && sheet.opened)
                            sheet.closeAndForget()
                    })
                }
            }
            Item { width: 1; height: 8 }
            AppButton {
                objectName: "too-big-done"
                kind: "text"
                text: "Got it"
                anchors.horizontalCenter: parent.horizontalCenter
                onClicked: root.closeAndForget()
            }
        }
    }
}
