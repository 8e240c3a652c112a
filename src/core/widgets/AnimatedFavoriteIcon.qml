import QtQuick
import Kelpbox

// A star that pops whenever the favourite flag changes, and once when shown.
Icon {
    id: root
    property bool favorite: false
    property color offColor: App.theme.alpha(App.theme.text, 0.4)
    name: favorite ? "star" : "star_border"
    color: favorite ? App.theme.gold : offColor
    transformOrigin: Item.Center
    onFavoriteChanged: pop.restart()
    Component.onCompleted: pop.restart()
    NumberAnimation {
        id: pop
        target: root
        property: "scale"
        from: 0.55
        to: 1
        duration: 260
        easing.type: Easing.OutElastic
    }
}
