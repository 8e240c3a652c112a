import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "NowPlayingScreen"
    title: "Now playing"
    icon: "music_note"
}
