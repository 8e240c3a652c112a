import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The folder browser: the top level of the drive.
Item {
    id: root
    objectName: "FilesScreen"
    property var page: ({})

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24 + 120
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}
        Column {
            id: column
            x: 24
            y: 24
            width: scroller.width - 48
            AppText { textStyle: "headlineMedium"; text: "Files"; height: 48; verticalAlignment: Text.AlignVCenter }
            Item { width: 1; height: 20 }
            DriveListing { width: parent.width; folderId: "" }
        }
    }
}
