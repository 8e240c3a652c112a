import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The song that plays: its artwork, title and artist, the seek bar, the
// controls, the player's error and the songs to come: beside it from 800
// wide, and under it while the column is narrower than 800. Space plays and
// pauses.
Item {
    id: root
    objectName: "NowPlayingScreen"
    property var page: ({})
    // The song preview puts its action bar here.
    property Component bottomBar: null
    readonly property real bottomBarHeight: bottomLoader.height
    readonly property var track: Music.current
    readonly property var colors: Viewers.artworkColors(track ? track.name : "")
    // The page is tinted from the top by the song's colour.
    readonly property color tint: track ? colors.first : "#3A3A40"
    focus: true
    Keys.onSpacePressed: Music.togglePlay()

    Rectangle {
        anchors.fill: parent
        color: "#0C0C10"
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.55) }
                GradientStop { position: 0.7; color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.0) }
            }
        }
    }

    Item {
        id: titleBar
        width: parent.width
        height: 56
        IconButton {
            objectName: "page-back"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            icon: "keyboard_arrow_down"
            iconSize: 28
            tooltip: "Close"
            color: "white"
            onTapped: if (App.router.canPop()) App.router.pop()
        }
        AppText {
            anchors.centerIn: parent
            text: "Now Playing"
            textStyle: "titleMedium"
            color: "white"
        }
    }

    Item {
        id: body
        anchors.top: titleBar.bottom
        anchors.bottom: bottomLoader.top
        width: parent.width
        readonly property bool wide: width >= 800

        AppText {
            objectName: "nothing-playing"
            visible: root.track === null
            anchors.centerIn: parent
            text: "Nothing playing"
            color: Qt.rgba(1, 1, 1, 0.7)
        }
        PlayerColumn {
            id: column
            visible: root.track !== null
            width: parent.width - (body.wide ? panel.width : 0)
            height: parent.height
            track: root.track
        }
        UpNextList {
            id: panel
            visible: root.track !== null && body.wide
            anchors.right: parent.right
            width: body.wide ? 360 : 0
            height: parent.height
            inline: false
        }
    }
    Loader {
        id: bottomLoader
        anchors.bottom: parent.bottom
        width: parent.width
        height: item ? item.implicitHeight : 0
        sourceComponent: root.bottomBar
    }
}
