import QtQuick
import Kelpbox

// The star that adds a folder to the favourites or takes it out; it pops
// when it flips.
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

    Icon {
        id: star
        anchors.centerIn: parent
        name: root.favorite ? "star" : "star_border"
        size: 18
        color: root.favorite ? "#E8A63C" : root.offColor
        SequentialAnimation on scale {
            id: pop
            running: false
            NumberAnimation { from: 0.55; to: 1; duration: 500; easing.type: Easing.OutElastic }
        }
    }
    onFavoriteChanged: pop.restart()
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: App.fileActions.toggleFavorite(root.itemId)
    }
    AppToolTip { text: root.Accessible.name; shown: mouse.containsMouse }
}
