import QtQuick
import Kelpbox

// A file's name on one line. When it does not fit, the stem is cut and the
// extension stays: "meeting-rec….mp3". An extension too long to keep (more
// than half the width) is cut like any text.
AppText {
    id: root
    property string fileName
    // The width the whole name takes.
    readonly property real naturalWidth: whole.advanceWidth
    readonly property int dot: fileName.lastIndexOf(".")
    readonly property string extension: dot > 0 ? fileName.substring(dot) : ""

    TextMetrics { id: whole; font: root.font; text: root.fileName }
    TextMetrics { id: ending; font: root.font; text: root.extension }
    TextMetrics {
        id: stem
        font: root.font
        text: root.dot > 0 ? root.fileName.substring(0, root.dot) : ""
        elide: Text.ElideRight
        elideWidth: root.width - ending.advanceWidth
    }
    readonly property bool keepsExtension: extension !== "" && ending.advanceWidth <= width / 2
    text: whole.advanceWidth <= width || !keepsExtension ? fileName : stem.elidedText + extension
    elide: Text.ElideRight
}
