import QtQuick
import Kelpbox

// One transfer in the sheet: an icon, the title, a bar when there is a
// progress value (moving while it is 0 or less) and a line below.
Item {
    id: root
    property string title
    property var progress: null // a number, or null for no bar
    property string subtitle
    property color tint: App.theme.brand
    // Empty: the icon of the title's file type.
    property string icon
    property int fileType: 12
    implicitHeight: Math.max(28, column.implicitHeight)

    Icon { visible: root.icon !== ""; y: 2; name: root.icon; size: 24; color: root.tint }
    FileTypeIcon { visible: root.icon === ""; y: 2; fileType: root.fileType; size: 24 }
    Column {
        id: column
        x: 40
        width: parent.width - x
        AppText { objectName: "transfer-title"; width: parent.width; text: root.title }
        Item { width: 1; height: 4 }
        ProgressLine {
            objectName: "transfer-bar"
            visible: root.progress !== null && root.progress !== undefined
            width: parent.width
            value: root.progress || 0
            tint: root.tint
            indeterminate: true
        }
        Item { width: 1; height: 2 }
        AppText { objectName: "transfer-subtitle"; width: parent.width; textStyle: "bodySmall"; text: root.subtitle }
    }
}
