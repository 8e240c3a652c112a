import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "MusicLibraryScreen"
    title: "Music"
    icon: "library_music"
}
