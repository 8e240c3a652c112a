import QtQuick
import Kelpbox

// Text in one of the theme's styles; small body text and the medium and
// small labels are muted, everything else takes the text colour.
Text {
    property string textStyle: "bodyMedium"
    readonly property bool mutedStyle: textStyle === "bodySmall" || textStyle === "labelMedium"
                                       || textStyle === "labelSmall"
    font: App.theme.font(textStyle)
    color: mutedStyle ? App.theme.muted : App.theme.text
    elide: Text.ElideRight
}
