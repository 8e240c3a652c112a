import QtQuick
import Kelpbox

// A full-width card holding rows in a column.
Rectangle {
    default property alias rows: column.data
    width: parent ? parent.width : 0
    height: column.height + 8
    radius: 14
    color: App.theme.surface
    border.width: 1
    border.color: App.theme.border
    Column {
        id: column
        x: 16
        y: 4
        width: parent.width - 32
    }
}
