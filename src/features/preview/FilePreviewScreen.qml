import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The page of "/preview/<id>": the file's view chosen by its type and the
// connection (see Viewers.previewKind), framed by its name, its details and
// the action bar. Pictures page through their folder, or through every
// photo when opened from the photos screen (see Viewers.openGallery).
// The title, details and actions follow the picture in view.
Item {
    id: root
    objectName: "FilePreviewScreen"
    property var page: ({})
    // A snack bar stands above the action bar, the song's under Now Playing too.
    readonly property real snackBarFloor: framed.visible ? actionBar.height
                                        : song.item ? song.item.snackBarFloor : 0
    readonly property string fileId: page.params ? page.params.fileId : ""
    readonly property bool fromPhotos: page.params ? page.params.fromPhotos === true : false

    PreviewFlows { id: flows }
    ProviderWatch { id: fileWatch; provider: "fileByIdProvider"; arg: root.fileId }
    ProviderWatch { id: connection; provider: "isTelegramConnectedProvider" }
    readonly property var file: fileWatch.value ? fileWatch.value : null
    readonly property bool connected: connection.value === true
    readonly property string kind: Viewers.previewKind(file ? file.type : -1, connected)
    readonly property var flags: file ? Viewers.previewFlags(file.type, file.size, connected)
                                      : ({ image: false, mediaMode: false, detailsButton: false })
    // Set by every page change of the gallery; never cleared.
    property var imageInView: null
    // The photos screen's own list, when it handed one over.
    property var handedGallery: null
    Component.onCompleted: {
        const ids = Viewers.takeGallery(fileId)
        handedGallery = ids.length > 0 ? ids : null
    }
    readonly property var shown: imageInView ? imageInView : file

    // The picture in view, kept current with the drive's lists.
    ProviderWatch {
        id: inView
        provider: root.imageInView ? "fileByIdProvider" : ""
        arg: root.imageInView ? root.imageInView.id : ""
    }
    readonly property var shownFile: imageInView ? (inView.value ? inView.value : imageInView) : file

    ProviderWatch { id: photos; provider: root.kind === "gallery" && root.fromPhotos ? "allPhotosProvider" : "" }
    ProviderWatch { id: allFiles; provider: root.kind === "gallery" && root.handedGallery ? "allFilesProvider" : "" }
    ProviderWatch {
        id: siblings
        provider: root.kind === "gallery" && !root.fromPhotos ? "siblingImagesProvider" : ""
        arg: root.file && root.file.folderId ? root.file.folderId : ""
    }
    readonly property var galleryImages: {
        if (handedGallery) {
            const byId = {}
            const all = Array.isArray(allFiles.value) ? allFiles.value : []
            for (let i = 0; i < all.length; ++i)
                byId[all[i].id] = all[i]
            return handedGallery.map(function(id) { return byId[id] }).filter(function(f) { return !!f })
        }
        const list = fromPhotos ? photos.value : siblings.value
        return Array.isArray(list) ? list : []
    }

    Rectangle {
        anchors.fill: parent
        color: root.flags.mediaMode ? "black" : App.theme.background
    }

    // No file has the id (or the drive's list is not there yet).
    Item {
        visible: root.kind === "notFound"
        anchors.fill: parent
        PreviewTitleBar { id: emptyBar; width: parent.width }
        AppText {
            objectName: "preview-not-found"
            anchors.centerIn: parent
            text: "File not found"
            textStyle: "titleMedium"
        }
    }

    Loader {
        id: song
        objectName: "song-preview-loader"
        anchors.fill: parent
        active: root.kind === "song"
        sourceComponent: SongPreview { file: root.file }
    }

    Item {
        id: framed
        visible: root.kind !== "notFound" && root.kind !== "song"
        anchors.fill: parent

        PreviewTitleBar {
            id: titleBar
            width: parent.width
            title: root.shownFile ? root.shownFile.name : ""
            dark: root.flags.mediaMode
            detailsButton: root.flags.detailsButton
            onDetailsRequested: flows.showFileDetailsSheet(root, root.shownFile)
        }
        Loader {
            id: body
            objectName: "preview-body"
            anchors.top: titleBar.bottom
            anchors.bottom: details.top
            width: parent.width
            // Each view takes the keyboard focus itself once it is ready for it.
            // The same file keeps its panel (and the panel's state) when its record changes.
            sourceComponent: {
                switch (root.kind) {
                case "gallery": return gallery
                case "stored": return stored
                case "demoPdf": return demoPdf
                case "demoVideo": return demoVideo
                case "unsupported": return unsupported
                }
                return null
            }
        }
        Flickable {
            id: details
            objectName: "preview-inline-details"
            visible: !root.flags.detailsButton && root.kind !== "notFound"
            anchors.bottom: actionBar.top
            width: parent.width
            height: visible ? Math.min(section.implicitHeight + 32, root.height * 0.4) : 0
            contentHeight: section.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            Rectangle { width: parent.width; height: 1; color: App.theme.border }
            FileDetailsSection {
                id: section
                x: 24
                y: 16
                width: Math.min(details.width - 48, 640)
                file: root.shownFile
                dark: root.flags.mediaMode
            }
        }
        PreviewActionBar {
            id: actionBar
            anchors.bottom: parent.bottom
            width: parent.width
            height: implicitHeight
            file: root.shownFile
            dark: root.flags.mediaMode
        }
    }

    Component {
        id: gallery
        ImageGalleryView {
            images: root.galleryImages
            opened: root.file
            onImageChanged: function(f) { root.imageInView = f }
        }
    }
    Component { id: stored; StoredFilePreview { file: root.file } }
    Component { id: demoPdf; PdfPreview {} }
    Component { id: demoVideo; VideoPreview {} }
    Component { id: unsupported; UnsupportedPreview { fileType: root.file ? root.file.type : 12 } }
}
