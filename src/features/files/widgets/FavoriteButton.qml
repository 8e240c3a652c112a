import QtQuick
import Kelpbox

// The star that adds a folder to the favourites or takes it out.
Item {
    id: root
    property string itemId
    property bool favorite: false
    property color offColor: App.theme.alpha(App.theme.text, 0.35)
    implicitWidth: 44
    implicitHeight: 44
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: favorite
    Accessible.name: favorite ? "Remove from Favorites" : "Add to Favorites"

    AnimatedFavoriteIcon {
        anchors.centerIn: parent
        favorite: root.favorite
        size: 18
        offColor: root.offColor
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: App.fileActions.toggleFavorite(root.itemId)
    }
    AppToolTip { text: root.Accessible.name; shown: mouse.containsMouse }
}
