import QtQuick
import Kelpbox

// A line of explanation in the bot sheet, in the muted colour.
AppText {
    width: parent ? parent.width : 0
    textStyle: "bodyMedium"
    color: App.theme.alpha(App.theme.text, 0.65)
    wrapMode: Text.WordWrap
    elide: Text.ElideNone
}
