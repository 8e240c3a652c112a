import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "MusicLibraryScreen"
    property var page: ({})
    title: "Music"
    icon: "library_music"
    showBack: true
    framed: !true
}
