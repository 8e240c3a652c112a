import QtQuick
import Kelpbox

// A glyph of the icon font, named by its ligature ("home", "folder_open").
// "outlined:" before the name draws the glyph's outline instead of filling it.
Item {
    id: root
    property string name
    property real size: 20
    property color color: App.theme.muted
    readonly property bool outlined: name.startsWith("outlined:")
    readonly property string glyph: outlined ? name.substring(9) : name
    width: size
    height: size
    Accessible.ignored: true

    Text {
        anchors.fill: parent
        visible: !root.outlined
        text: root.outlined ? "" : root.glyph
        color: root.color
        font.family: App.theme.iconFamily
        font.pixelSize: root.size
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    OutlinedGlyph {
        anchors.fill: parent
        visible: root.outlined
        glyph: root.outlined ? root.glyph : ""
        family: App.theme.iconFamily
        color: root.color
    }
}
