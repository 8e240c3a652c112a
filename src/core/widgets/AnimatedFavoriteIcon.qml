import QtQuick
import Kelpbox

// A star: filled gold when `favorite`, else outlined in `offColor` (the text
// colour at 40 % when none is given). Each change, and the first showing,
// pops it from 0.55 to full size.
Item {
    id: root
    property bool favorite: false
    property real size: 20
    property color offColor: "transparent"
    width: size
    height: size
    Accessible.role: Accessible.Graphic
    Accessible.name: favorite ? "Favorite" : "Not a favorite"

    Icon {
        id: star
        objectName: "favorite-star"
        anchors.centerIn: parent
        name: root.favorite ? "star" : "star_border"
        size: root.size
        color: root.favorite ? App.theme.gold
             : root.offColor.a > 0 ? root.offColor : App.theme.alpha(App.theme.text, 0.4)
        transformOrigin: Item.Center
    }
    NumberAnimation {
        id: pop
        target: star
        property: "scale"
        from: 0.55
        to: 1
        duration: 260
        easing.type: Easing.OutElastic
    }
    onFavoriteChanged: pop.restart()
    Component.onCompleted: pop.start()
}
