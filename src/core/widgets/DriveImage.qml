import QtQuick
import Qt5Compat.GraphicalEffects
import Kelpbox

// The picture of a stored file: its cached full copy when there is one
// (unless only the thumbnail is wanted), else its stored thumbnail, else a
// placeholder tile. It never fails: a picture that is missing or does not
// decode shows the placeholder.
Item {
    id: root
    property string fileId
    property bool hasThumbnail: false
    property int fillMode: Image.PreserveAspectCrop
    // The widest a full copy is decoded; 0 decodes it at its own size.
    property int decodeWidth: 0
    property real placeholderSize: 28
    property bool thumbnailOnly: false
    property real radius: 0
    // "file", "thumbnail" or "placeholder": what is on screen.
    readonly property string showing: picture.status !== Image.Ready ? "placeholder"
                                    : shownPath === fullPath ? "file" : "thumbnail"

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

    // A path that failed to decode is not tried again while it stays the same.
    property string brokenPath: ""
    readonly property string fullPath: typeof cached.value === "string" ? cached.value : ""
    readonly property string usableFull: fullPath !== brokenPath ? fullPath : ""
    readonly property string thumbPath: typeof thumb.value === "string" && thumb.value !== brokenPath ? thumb.value : ""
    readonly property string shownPath: usableFull !== "" ? usableFull : thumbPath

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
        sourceSize.width: root.decodeWidth
        source: root.shownPath !== "" ? App.localFileUrl(root.shownPath) : ""
        onStatusChanged: if (status === Image.Error) root.brokenPath = root.shownPath
        // Rounded corners need shader effects; without them the corners stay square.
        layer.enabled: root.radius > 0 && GraphicsInfo.shaderType === GraphicsInfo.RhiShader
        layer.effect: OpacityMask {
            maskSource: Rectangle { width: picture.width; height: picture.height; radius: root.radius }
        }
    }
}
