import QtQuick
import Kelpbox

// The paused uploads on Home; nothing while there are none, or while their
// list loads or after it failed.
Column {
    id: root
    objectName: "paused-uploads"
    readonly property bool shown: transferModel.paused.length > 0
    visible: shown
    height: shown ? implicitHeight : 0

    TransfersModel { id: transferModel }

    SectionHeader { width: parent.width; height: 40; title: "Paused uploads" }
    Item { width: 1; height: 8 }
    Repeater {
        model: transferModel.paused
        delegate: Item {
            required property var modelData
            width: root.width
            height: tile.height + 8
            PausedUploadTile { id: tile; width: parent.width; paused: modelData; transfers: transferModel }
        }
    }
    Item { width: 1; height: 16 }
}
