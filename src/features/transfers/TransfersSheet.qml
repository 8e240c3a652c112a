import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Running and recently finished uploads, running downloads and paused
// uploads. Opens at 55 % of the window and drags between 30 % and 90 %; it
// follows the transfers while open.
DraggableSheet {
    id: root
    objectName: "transfers-sheet"
    heightShare: 0.55
    resizable: true

    TransfersModel { id: transferModel }
    readonly property bool nothing: transferModel.uploads.length === 0 && transferModel.downloads.length === 0
                                    && transferModel.paused.length === 0

    Flickable {
        id: scroll
        objectName: "transfers-list"
        anchors.fill: parent
        contentHeight: column.implicitHeight + App.bottomClearance() + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: column
            x: 24
            width: scroll.width - 48
            AppText { text: "Transfers"; textStyle: "titleLarge" }
            Item { width: 1; height: 16 }

            Column {
                objectName: "transfers-nothing"
                visible: root.nothing
                width: parent.width
                topPadding: 32
                bottomPadding: 32
                spacing: 8
                Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "cloud_done"; size: 40; color: App.theme.alpha(App.theme.text, 0.4) }
                AppText { anchors.horizontalCenter: parent.horizontalCenter; text: "Nothing transferring" }
            }

            SectionLabel { visible: transferModel.uploads.length > 0; label: "Uploads"; objectName: "transfers-label-uploads" }
            Repeater {
                model: transferModel.uploads
                delegate: TransferRow {
                    required property var modelData
                    objectName: "upload-row-" + modelData.id
                    width: column.width
                    height: implicitHeight + 16
                    title: modelData.name
                    progress: modelData.status === "uploading" ? modelData.progress : null
                    subtitle: modelData.subtitle
                    fileType: modelData.fileType
                    tint: modelData.status === "failed" ? App.theme.red
                        : modelData.status === "complete" ? App.theme.green : App.theme.brand
                    icon: modelData.status === "failed" ? "error_outline"
                        : modelData.status === "complete" ? "check_circle" : ""
                }
            }
            Item { visible: transferModel.uploads.length > 0; width: 1; height: 16 }

            SectionLabel { visible: transferModel.downloads.length > 0; label: "Downloads"; objectName: "transfers-label-downloads" }
            Repeater {
                model: transferModel.downloads
                delegate: TransferRow {
                    required property var modelData
                    objectName: "download-row-" + modelData.fileId
                    width: column.width
                    height: implicitHeight + 16
                    title: modelData.title
                    progress: modelData.progress
                    subtitle: modelData.subtitle
                    fileType: modelData.fileType
                    tint: App.theme.green
                }
            }
            Item { visible: transferModel.downloads.length > 0; width: 1; height: 16 }

            SectionLabel { visible: transferModel.paused.length > 0; label: "Paused"; objectName: "transfers-label-paused" }
            Repeater {
                model: transferModel.paused
                delegate: Item {
                    required property var modelData
                    width: column.width
                    height: tile.height + 8
                    PausedUploadTile { id: tile; width: parent.width; paused: modelData; transfers: transferModel }
                }
            }
        }
    }

    component SectionLabel: Item {
        property string label
        width: parent ? parent.width : 0
        height: visible ? labelText.implicitHeight + 8 : 0
        Text {
            id: labelText
            text: parent.label.toUpperCase()
            font.family: App.theme.fontFamily
            font.pixelSize: 11
            font.weight: Font.DemiBold
            font.letterSpacing: 1.1
            color: App.theme.alpha(App.theme.text, 0.55)
        }
    }
}
