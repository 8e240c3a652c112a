import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Kelpbox

// Plays a stored video on black: the cached copy, else the loopback stream.
// While it opens, the dimmed thumbnail and a spinner; once it plays, the
// frames with play/pause, a seek bar and the times. A double click (or F)
// fills the window; Space plays and pauses; Left and Right step 5 seconds.
Item {
    id: root
    property var file: null
    objectName: "video-player-panel"
    property bool fullWindow: false
    // The seek bar's value while it is held.
    property real dragValue: -1
    focus: true

    VideoPlayback {
        id: playback
        objectName: "video-playback"
        fileId: root.file ? root.file.id : ""
        videoOutput: surface.output
    }
    readonly property string phase: playback.phase

    Connections {
        target: root.Window.window
        function onVisibilityChanged(visibility) {
            if (visibility === Window.Minimized || visibility === Window.Hidden)
                playback.windowHidden()
        }
    }
    // Escape leaves the full window before it leaves the page.
    readonly property var backHandler: function() {
        if (!root.fullWindow)
            return false
        root.fullWindow = false
        return true
    }
    Component.onCompleted: {
        BackActions.add(backHandler)
        forceActiveFocus()
    }
    Component.onDestruction: BackActions.remove(backHandler)

    Keys.onPressed: function(event) {
        if (playback.phase !== "playing")
            return
        if (event.key === Qt.Key_Space || event.key === Qt.Key_K) {
            playback.togglePlay()
        } else if (event.key === Qt.Key_Left) {
            playback.seek(playback.positionMs - 5000)
        } else if (event.key === Qt.Key_Right) {
            playback.seek(Math.min(playback.durationMs, playback.positionMs + 5000))
        } else if (event.key === Qt.Key_F) {
            root.fullWindow = !root.fullWindow
        } else {
            return
        }
        event.accepted = true
    }

    Rectangle {
        id: stage
        objectName: "video-stage"
        parent: root.fullWindow && root.Window.window ? root.Window.window.contentItem : root
        anchors.fill: parent
        z: root.fullWindow ? 1000 : 0
        color: "black"

        // The stored thumbnail, dimmed, while the player opens.
        DriveImage {
            objectName: "video-backdrop"
            visible: playback.phase === "opening" && root.file !== null && root.file.hasThumbnail
            anchors.fill: parent
            opacity: 0.35
            fileId: root.file ? root.file.id : ""
            hasThumbnail: root.file ? root.file.hasThumbnail : false
            thumbnailOnly: true
            fillMode: Image.PreserveAspectFit
            placeholderSize: 28
        }
        ProgressRing {
            objectName: "video-spinner"
            visible: playback.phase === "opening" || (playback.phase === "playing" && playback.buffering && !playback.playing)
            anchors.centerIn: parent
            color: "white"
            size: 44
        }
        AppText {
            objectName: "video-error"
            visible: playback.phase === "failed"
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 420)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: "white"
            text: playback.errorText
        }
        VideoSurface {
            id: surface
            objectName: "video-output"
            anchors.fill: parent
            visible: playback.phase === "playing"
        }
        TapHandler {
            enabled: playback.phase === "playing"
            onTapped: { root.forceActiveFocus(); controls.shown = true; hideControls.restart() }
            onDoubleTapped: root.fullWindow = !root.fullWindow
        }
        HoverHandler {
            onPointChanged: { controls.shown = true; hideControls.restart() }
        }
        Timer {
            id: hideControls
            interval: 2500
            onTriggered: controls.shown = !playback.playing
        }

        Rectangle {
            id: controls
            objectName: "video-controls"
            property bool shown: true
            visible: playback.phase === "playing"
            opacity: shown || !playback.playing || seek.pressed ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 180 } }
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 56
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0) }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.65) }
            }
            IconButton {
                id: playButton
                objectName: "video-play-pause"
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                icon: playback.playing ? "pause" : "play_arrow"
                tooltip: playback.playing ? "Pause" : "Play"
                iconSize: 26
                color: "white"
                onTapped: playback.togglePlay()
            }
            AppText {
                id: times
                objectName: "video-times"
                anchors.left: playButton.right
                anchors.leftMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                color: "white"
                textStyle: "labelMedium"
                text: Viewers.formatPlaybackTime(root.dragValue >= 0 ? root.dragValue * playback.durationMs : playback.positionMs)
                      + " / " + Viewers.formatPlaybackTime(playback.durationMs)
            }
            Slider {
                id: seek
                objectName: "video-seek"
                anchors.left: times.right
                anchors.leftMargin: 12
                anchors.right: fullButton.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                enabled: playback.durationMs > 0
                from: 0
                to: 1
                value: root.dragValue >= 0 ? root.dragValue
                     : playback.durationMs > 0 ? Math.min(1, playback.positionMs / playback.durationMs) : 0
                onMoved: root.dragValue = value
                onPressedChanged: {
                    if (pressed) {
                        root.dragValue = value
                    } else if (root.dragValue >= 0) {
                        playback.seek(Math.round(root.dragValue * playback.durationMs))
                        root.dragValue = -1
                    }
                }
                background: Rectangle {
                    x: seek.leftPadding
                    y: seek.topPadding + seek.availableHeight / 2 - height / 2
                    width: seek.availableWidth
                    height: 4
                    radius: 2
                    color: Qt.rgba(1, 1, 1, 0.3)
                    Rectangle { width: seek.visualPosition * parent.width; height: parent.height; radius: 2; color: "white" }
                }
                handle: Rectangle {
                    x: seek.leftPadding + seek.visualPosition * (seek.availableWidth - width)
                    y: seek.topPadding + seek.availableHeight / 2 - height / 2
                    width: 14
                    height: 14
                    radius: 7
                    color: "white"
                }
            }
            IconButton {
                id: fullButton
                objectName: "video-full-window"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                icon: root.fullWindow ? "fullscreen_exit" : "fullscreen"
                tooltip: root.fullWindow ? "Leave full window" : "Full window"
                color: "white"
                onTapped: root.fullWindow = !root.fullWindow
            }
        }
    }
}
