import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Loads a text file once and shows it in the reader; content that is not
// text, or a failed load, falls back to the open panel.
Item {
    id: root
    property var file: null
    objectName: "text-preview"
    // "loading", "ready" or "failed"
    property string phase: "loading"
    property string text

    Component.onCompleted: {
        Viewers.loadText(file.id).then(function(r) {
            if (r && r.ok) {
                root.text = r.value
                root.phase = "ready"
            } else {
                root.phase = "failed"
            }
        })
    }

    BusyIndicator { anchors.centerIn: parent; running: root.phase === "loading"; visible: running }
    Loader {
        anchors.fill: parent
        active: root.phase !== "loading"
        sourceComponent: root.phase === "ready" ? reader : openPanel
    }
    Component { id: reader; TextReader { text: root.text; fileName: root.file.name } }
    Component { id: openPanel; OpenPanel { file: root.file } }
}
