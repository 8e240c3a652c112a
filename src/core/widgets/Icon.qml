import QtQuick
import Kelpbox

// A glyph of the icon font, named by its ligature ("home", "folder_open").
Text {
    property string name
    property real size: 20
    text: name
    color: App.theme.muted
    font.family: App.theme.iconFamily
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
