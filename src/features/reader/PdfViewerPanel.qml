import QtQuick
import Kelpbox

// Downloads a stored PDF with a progress bar, then reads it; a failed
// download, or a document that cannot be read, says why and offers to try
// again.
Item {
    id: root
    property var file: null
    objectName: "pdf-viewer-panel"
    // "loading", "ready" or "failed"
    property string phase: "loading"
    property string path
    property string failure
    // Answers of a download that a retry replaced are dropped.
    property int attempt: 0
    // The keyboard held the reader or pressed Try again: the next failure gives it Try again,
    // with its ring when it came by Tab (a focus reason), else -1.
    property int refocus: -1

    ProviderWatch { id: progress; provider: "downloadProgressProvider" }
    readonly property var progressEntry: root.file && progress.value ? progress.value[root.file.id] : undefined

    function download() {
        const mine = ++attempt
        phase = "loading"
        Viewers.ensureLocalCopy(file.id).then(function(r) {
            if (mine !== root.attempt)
                return
            if (r && r.ok) {
                root.path = r.value
                root.phase = "ready"
            } else {
                root.fail(r ? r.error : "")
            }
        })
    }
    Component.onCompleted: download()

    // A turn after the reader said so, and only if it still cannot read the document.
    function unreadable(ofAttempt) {
        if (ofAttempt !== attempt || phase !== "ready" || !reader.item || !reader.item.unreadableDocument)
            return
        if (refocus < 0 && reader.item.activeFocus)
            refocus = Qt.OtherFocusReason
        fail("This PDF can't be read here. Try Open to use another app.")
    }

    function fail(text) {
        failure = text
        phase = "failed"
        if (refocus >= 0)
            tryAgain.forceActiveFocus(refocus)
        refocus = -1
    }

    Column {
        visible: root.phase === "loading"
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 320)
        spacing: 12
        SlimProgress {
            objectName: "pdf-download-progress"
            width: parent.width
            height: 4
            value: root.progressEntry !== undefined ? root.progressEntry : 0
        }
        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Loading PDF…"
            color: App.theme.muted
        }
    }
    Column {
        visible: root.phase === "failed"
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 420)
        spacing: 16
        AppText {
            objectName: "pdf-failure"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.failure
        }
        AppButton {
            id: tryAgain
            objectName: "pdf-try-again"
            anchors.horizontalCenter: parent.horizontalCenter
            kind: "outlined"
            text: "Try again"
            onClicked: {
                root.refocus = visualFocus ? Qt.TabFocusReason : activeFocus ? Qt.OtherFocusReason : -1
                root.download()
            }
        }
    }
    Loader {
        id: reader
        anchors.fill: parent
        active: root.phase === "ready"
        sourceComponent: PdfReader {
            path: root.path
            // Not while the reader is still being made: the loader would drop it half built.
            onUnreadable: Qt.callLater(root.unreadable, root.attempt)
        }
    }
}
