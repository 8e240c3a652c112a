import QtQuick
import Kelpbox

// A song of a connected drive: asks first when the download policy holds
// it, then plays its folder's songs from it and shows Now Playing with the
// action bar of the song that plays.
Item {
    id: root
    property var file: null
    objectName: "song-preview"
    property bool started: false

    // Watched for as long as the page stands: what starting changes must not
    // feed back into what decides to start.
    ProviderWatch {
        id: holdWatch
        provider: root.file ? "downloadHoldProvider" : ""
        arg: root.file ? App.downloadHoldKey(root.file.id, root.file.name, root.file.size) : ""
    }
    ProviderWatch {
        id: siblings
        provider: "siblingAudioProvider"
        arg: root.file && root.file.folderId ? root.file.folderId : ""
    }
    readonly property bool held: holdWatch.hasValue && holdWatch.value !== null && holdWatch.value !== undefined
    readonly property bool decided: holdWatch.hasValue || holdWatch.error !== ""
    // How high the action bar under Now Playing reaches: snack bars stand above it.
    readonly property real snackBarFloor: nowPlaying.item ? nowPlaying.item.bottomBarHeight : 0

    onDecidedChanged: maybeStart()
    onHeldChanged: maybeStart()
    Component.onCompleted: maybeStart()
    function maybeStart() {
        if (started || !decided || held)
            return
        started = true
        // After this frame, and only while the page stands.
        Qt.callLater(function() {
            if (!root || !root.file)
                return
            const list = Array.isArray(siblings.value) ? siblings.value.map(function(f) { return f.id }) : []
            Music.playFile(root.file.id, list)
        })
    }

    Item {
        visible: root.held && !root.started
        anchors.fill: parent
        PreviewTitleBar { id: bar; width: parent.width }
        AskToDownload {
            anchors.top: bar.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            file: root.file
            hold: root.held && !root.started ? holdWatch.value : null
            playLabel: true
        }
    }
    Loader {
        id: nowPlaying
        anchors.fill: parent
        active: root.started
        sourceComponent: NowPlayingScreen {
            bottomBar: Component {
                PreviewActionBar {
                    dark: true
                    file: Music.current ? Music.current : root.file
                }
            }
        }
    }
}
