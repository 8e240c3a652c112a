import QtQuick
import Kelpbox

// A glyph of the icon font, named by its ligature ("home", "folder_open").
// "outlined:" before the name draws the glyph's outline instead of filling it;
// "page_arrow_right" is a page with an arrow pointing right, drawn here as the
// font has none.
Item {
    id: root
    property string name
    property real size: 20
    property color color: App.theme.muted
    readonly property bool outlined: name.startsWith("outlined:")
    readonly property bool pageArrow: name === "page_arrow_right"
    readonly property string glyph: outlined ? name.substring(9) : name
    width: size
    height: size
    Accessible.ignored: true

    Text {
        anchors.fill: parent
        visible: !root.outlined && !root.pageArrow
        text: visible ? root.glyph : ""
        color: root.color
        font.family: App.theme.iconFamily
        font.pixelSize: root.size
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    Loader {
        anchors.fill: parent
        active: root.outlined || root.pageArrow
        sourceComponent: root.pageArrow ? pageArrow : outline
    }
    Component {
        id: outline
        OutlinedGlyph { glyph: root.glyph; family: App.theme.iconFamily; color: root.color }
    }
    Component {
        id: pageArrow
        PageArrowGlyph { family: App.theme.iconFamily; color: root.color }
    }
}
