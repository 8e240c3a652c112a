import QtQuick
import Kelpbox

// Lays over a folder card or row: a file dragged from another folder may be
// dropped here to move it into this folder.
DropArea {
    id: root
    property string folderId
    property string folderName
    property bool acceptable: false
    keys: ["kelpbox-file"]

    function accepts(source) {
        return !!source && source.fileFolderId !== root.folderId
    }
    onEntered: function(drag) {
        root.acceptable = accepts(drag.source)
        drag.accepted = root.acceptable
    }
    onExited: root.acceptable = false
    onDropped: function(drop) {
        const source = drop.source
        root.acceptable = false
        if (!accepts(source))
            return
        drop.accept()
        const fileId = source.fileId, fileName = source.fileName, folderName = root.folderName
        const context = root
        DriveFlows.then(App.fileActions.move(fileId, root.folderId), function() {
            SnackBars.show(context, "Moved \"" + fileName + "\" to " + folderName)
        })
    }

    Rectangle {
        objectName: "drop-border-" + root.folderId
        anchors.fill: parent
        radius: 14
        color: "transparent"
        border.width: 2
        border.color: root.acceptable ? App.theme.brand : "transparent"
        Behavior on border.color { ColorAnimation { duration: 120 } }
    }
}
