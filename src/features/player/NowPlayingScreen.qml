import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "NowPlayingScreen"
    property var page: ({})
    title: "Now playing"
    icon: "music_note"
    showBack: true
    framed: !true
}
