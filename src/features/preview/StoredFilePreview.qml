import QtQuick
import Kelpbox

// A connected drive's file that is neither a picture nor a song: read in the
// app behind the download gate (text, PDF, video), or opened elsewhere.
Item {
    id: root
    property var file: null
    readonly property string panel: file ? Viewers.storedPanel(file.type, file.size) : "open"
    objectName: "stored-preview-" + panel

    Loader {
        anchors.fill: parent
        sourceComponent: root.panel === "open" ? openPanel : gated
    }
    Component {
        id: gated
        DownloadGate {
            file: root.file
            playLabel: root.panel === "video"
            dark: root.panel === "video"
            child: root.panel === "text" ? textPanel : root.panel === "pdf" ? pdfPanel : videoPanel
        }
    }
    Component { id: openPanel; OpenPanel { file: root.file } }
    Component { id: textPanel; TextPreview { file: root.file } }
    Component { id: pdfPanel; PdfViewerPanel { file: root.file } }
    Component { id: videoPanel; VideoPlayerPanel { file: root.file } }
}
