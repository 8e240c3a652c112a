import QtQuick
import Kelpbox

// The player's failure, under the controls.
AppText {
    objectName: "player-error"
    visible: Music.error !== ""
    text: Music.error + ". Check your connection and tap play to try again."
    color: App.theme.red
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.Wrap
}
