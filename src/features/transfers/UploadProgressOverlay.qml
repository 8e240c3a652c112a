import QtQuick
import Kelpbox

// Frosted cards in the lower right corner of the shell while uploads are
// queued: one card for a single upload, a batch card for two or more. A tap
// opens the transfers sheet.
Item {
    id: root
    objectName: "upload-overlay"
    // From the bottom of the shell; the shell chooses it.
    property real bottomOffset: 16
    property Item backdrop: null
    readonly property bool shown: transfers.uploads.length > 0
    readonly property var task: transfers.uploads.length > 0 ? transfers.uploads[0] : null
    readonly property real extra: transfers.musicQueued ? 72 : 0
    // How high the cards reach from the shell's foot; 0 without them.
    readonly property real reach: shown ? bottomOffset + extra + cards.height : 0

    anchors.fill: parent
    visible: shown

    TransfersModel { id: transfers }

    function showTransfersSheet() {
        const host = Menus.host(root)
        if (host)
            Menus.present(sheetComponent, host, {}, null)
    }
    Component { id: sheetComponent; TransfersSheet {} }

    Tappable {
        id: cards
        objectName: "upload-cards"
        visible: root.shown
        width: Math.min(320, root.width - 32)
        height: transfers.batchTotal >= 2 ? batch.height : single.height + 8
        x: root.width - 16 - width
        y: root.height - root.bottomOffset - root.extra - height
        ringRadius: 14
        Accessible.name: "Transfers"
        onTapped: root.showTransfersSheet()

        // One upload.
        GlassSurface {
            id: single
            objectName: "upload-card"
            visible: transfers.batchTotal < 2 && root.task !== null
            y: 8
            width: parent.width
            height: singleColumn.implicitHeight + 24
            backdrop: root.backdrop
            Icon {
                id: singleIcon
                x: 14
                y: 14
                size: 18
                name: !root.task ? "" : root.task.status === "failed" ? "error_outline"
                    : root.task.status === "complete" ? "check_circle" : "upload"
                color: !root.task ? App.theme.brand : root.task.status === "failed" ? App.theme.red
                     : root.task.status === "complete" ? App.theme.green : App.theme.brand
            }
            Column {
                id: singleColumn
                x: 44
                y: 12
                width: parent.width - x - 14
                spacing: 4
                AppText { objectName: "upload-card-name"; width: parent.width; text: root.task ? root.task.name : ""; textStyle: "titleSmall" }
                AppText {
                    objectName: "upload-card-rate"
                    visible: !!root.task && root.task.status === "uploading" && root.task.rate !== ""
                    width: parent.width
                    textStyle: "bodySmall"
                    text: root.task ? root.task.rate : ""
                }
                AppText {
                    objectName: "upload-card-error"
                    visible: !!root.task && root.task.status === "failed"
                    width: parent.width
                    textStyle: "bodySmall"
                    color: App.theme.red
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    text: root.task ? root.task.cardError : ""
                }
                AppText {
                    objectName: "upload-card-complete"
                    visible: !!root.task && root.task.status === "complete"
                    textStyle: "bodySmall"
                    text: "Upload complete"
                }
                ProgressLine {
                    objectName: "upload-card-bar"
                    visible: !!root.task && root.task.status === "uploading"
                    width: parent.width
                    value: root.task ? root.task.progress : 0
                }
            }
        }

        // Two or more uploads of one batch.
        GlassSurface {
            id: batch
            objectName: "upload-batch"
            visible: transfers.batchTotal >= 2
            width: parent.width
            height: batchColumn.implicitHeight + 24
            backdrop: root.backdrop
            readonly property bool active: transfers.firstActiveName !== ""
            Icon {
                x: 14
                y: 14
                size: 18
                name: !batch.active && transfers.batchPaused === 0 ? "check_circle" : "upload"
                color: !batch.active && transfers.batchPaused === 0 ? App.theme.green : App.theme.brand
            }
            Column {
                id: batchColumn
                x: 44
                y: 12
                width: parent.width - x - 14
                spacing: 4
                AppText { objectName: "upload-batch-headline"; width: parent.width; textStyle: "titleSmall"; text: transfers.batchHeadline }
                AppText {
                    objectName: "upload-batch-name"
                    visible: batch.active
                    width: parent.width
                    textStyle: "bodySmall"
                    text: transfers.firstActiveName
                }
                ProgressLine {
                    objectName: "upload-batch-bar"
                    visible: batch.active
                    width: parent.width
                    value: transfers.batchProgress
                }
            }
        }
    }
}
