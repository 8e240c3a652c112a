import QtQuick
import Kelpbox

// The failure of a step, under its field: up to three lines in the error red.
AppText {
    property var error: null
    width: parent ? parent.width : 0
    visible: !!error
    text: error || ""
    textStyle: "bodySmall"
    color: App.theme.red
    wrapMode: Text.WordWrap
    maximumLineCount: 3
    topPadding: 6
}
