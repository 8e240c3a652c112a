import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects
import Kelpbox

// The picture of a stored file: its cached full copy when there is one
// (unless only the thumbnail is wanted), else its stored thumbnail, else a
// placeholder tile. It never fails: a picture that is missing or does not
// decode shows the placeholder. Pictures decode no larger than shown (a
// full copy at `decodeWidth`, or at twice the window when that is 0).
//
// Gated, it also fetches the full file: by itself, once per view, when the
// download policy lets it, else behind a "Download · <size>" button; a ring
// shows any download of the file that runs.
Item {
    id: root
    property string fileId
    property bool hasThumbnail: false
    property int fillMode: Image.PreserveAspectCrop
    // The widest a full copy is decoded; 0 decodes it about the window's size.
    property int decodeWidth: 0
    property real placeholderSize: 28
    property bool thumbnailOnly: false
    property real radius: 0
    // The download gate: needs the file's name and size for its hold.
    property bool gated: false
    property string fileName
    property real fileSize: 0
    // "file", "thumbnail" or "placeholder": what is on screen.
    readonly property string showing: picture.status !== Image.Ready ? "placeholder"
                                    : shownPath === fullPath ? "file" : "thumbnail"
    // "button", "ring" or "": what the gate draws over the picture.
    readonly property string gateLayer: !gateApplies ? ""
                                      : hold !== null ? "button"
                                      : progressEntry !== undefined ? "ring" : ""
    // Whether this view has started its one automatic download.
    property bool autoDownloadStarted: false

    ProviderWatch {
        id: cached
        provider: root.thumbnailOnly || root.fileId === "" ? "" : "cachedFileProvider"
        arg: root.fileId
    }
    // The thumbnail is fetched only once it is known that no full copy serves.
    ProviderWatch {
        id: thumb
        provider: root.fileId !== "" && root.hasThumbnail && !cached.loading && root.usableFull === "" ? "thumbnailProvider" : ""
        arg: root.fileId
    }
    ProviderWatch {
        id: progress
        provider: root.gated && root.fileId !== "" ? "downloadProgressProvider" : ""
    }
    // The hold is asked only while the full file is missing.
    readonly property bool gateApplies: gated && !thumbnailOnly && fileId !== "" && !cached.loading && fullPath === ""
    ProviderWatch {
        id: holdWatch
        provider: root.gateApplies ? "downloadHoldProvider" : ""
        arg: root.gateApplies ? App.downloadHoldKey(root.fileId, root.fileName, root.fileSize) : ""
    }
    readonly property var hold: holdWatch.hasValue && holdWatch.value ? holdWatch.value : null
    readonly property var progressEntry: progress.value ? progress.value[root.fileId] : undefined
    readonly property bool holdDecided: holdWatch.provider !== "" && holdWatch.hasValue && !holdWatch.loading

    // A path that failed to decode is not tried again while it stays the same.
    property string brokenPath: ""
    readonly property string fullPath: typeof cached.value === "string" ? cached.value : ""
    readonly property string usableFull: fullPath !== brokenPath ? fullPath : ""
    readonly property string thumbPath: typeof thumb.value === "string" && thumb.value !== brokenPath ? thumb.value : ""
    readonly property string shownPath: usableFull !== "" ? usableFull : thumbPath
    readonly property int boundWidth: decodeWidth > 0 ? decodeWidth
                                    : Math.ceil(2 * (Window.window ? Window.window.width : 1280) * Screen.devicePixelRatio)
    readonly property int boundHeight: decodeWidth > 0 ? 0
                                     : Math.ceil(2 * (Window.window ? Window.window.height : 800) * Screen.devicePixelRatio)

    onHoldDecidedChanged: maybeDownload()
    onHoldChanged: maybeDownload()
    function maybeDownload() {
        if (!holdDecided || hold !== null || autoDownloadStarted)
            return
        autoDownloadStarted = true
        // After the frame; a failure leaves the picture as it is and is not retried here.
        Qt.callLater(function() {
            if (root.fileId !== "" && root.fullPath === "")
                App.fileActions.download(root.fileId)
        })
    }

    // Rounded corners take a shader effect; without shader effects (the
    // software scene graph) the picture comes cut to this box and rounded.
    readonly property bool roundedByProvider: radius > 0 && fillMode === Image.PreserveAspectCrop
                                              && GraphicsInfo.api === GraphicsInfo.Software
                                              && width >= 1 && height >= 1
    readonly property size pixelBox: Qt.size(Math.round(width * Screen.devicePixelRatio),
                                             Math.round(height * Screen.devicePixelRatio))

    ImagePlaceholder {
        objectName: "drive-image-placeholder"
        anchors.fill: parent
        radius: root.radius
        iconSize: root.placeholderSize
        visible: picture.status !== Image.Ready
    }
    Image {
        id: picture
        objectName: "drive-image-picture"
        anchors.fill: parent
        visible: status === Image.Ready
        asynchronous: true
        fillMode: root.fillMode
        sourceSize.width: root.shownPath === root.usableFull ? root.boundWidth : 0
        sourceSize.height: root.shownPath === root.usableFull ? root.boundHeight : 0
        source: {
            if (root.shownPath === "")
                return ""
            const url = App.boundedImageUrl(root.shownPath)
            if (!root.roundedByProvider)
                return url
            return url + "?crop=" + root.pixelBox.width + "x" + root.pixelBox.height
                    + "&radius=" + root.radius * Screen.devicePixelRatio
        }
        onStatusChanged: if (status === Image.Error) root.brokenPath = root.shownPath
        layer.enabled: root.radius > 0 && GraphicsInfo.shaderType === GraphicsInfo.RhiShader
        layer.effect: OpacityMask {
            maskSource: Rectangle { width: picture.width; height: picture.height; radius: root.radius }
        }
    }

    Button {
        id: holdButton
        objectName: "drive-image-download"
        visible: root.gateLayer === "button"
        anchors.horizontalCenter: parent.horizontalCenter
        y: parent.height * 0.8 - height / 2
        text: "Download · " + App.formatBytes(root.fileSize)
        font: App.theme.font("labelLarge")
        leftPadding: 18
        rightPadding: 18
        topPadding: 10
        bottomPadding: 10
        hoverEnabled: true
        icon.name: ""
        contentItem: Row {
            spacing: 8
            Icon { name: "download"; size: 18; color: "white"; anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: holdButton.text
                font: holdButton.font
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        background: Rectangle {
            radius: height / 2
            // A dark pill reads over the light placeholder as well as over a picture.
            color: Qt.rgba(0, 0, 0, holdButton.down ? 0.72 : holdButton.hovered ? 0.64 : 0.55)
            border.width: holdButton.visualFocus ? 2 : 0
            border.color: App.theme.brand
        }
        onClicked: App.approveDownload(root.fileId)
    }
    Rectangle {
        visible: root.gateLayer === "ring"
        anchors.centerIn: parent
        width: 60
        height: 60
        radius: 30
        color: Qt.rgba(0, 0, 0, 0.55)
        ProgressRing {
            objectName: "drive-image-ring"
            anchors.centerIn: parent
            size: 44
            value: root.progressEntry !== undefined ? root.progressEntry : 0
            color: "white"
        }
    }
}
