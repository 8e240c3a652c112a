import QtQuick
import Kelpbox

// Text in one of the theme's styles; small body text and the medium and
// small labels are muted, everything else takes the text colour. Size and
// weight change through `pixelSize` and `weight`: assigning `font.pixelSize`
// here would replace the whole theme font with the default face.
Text {
    property string textStyle: "bodyMedium"
    property int pixelSize: 0
    property int weight: 0
    readonly property bool mutedStyle: textStyle === "bodySmall" || textStyle === "labelMedium"
                                       || textStyle === "labelSmall"
    font: App.theme.font(textStyle, pixelSize, weight)
    color: mutedStyle ? App.theme.muted : App.theme.text
    elide: Text.ElideRight
}
