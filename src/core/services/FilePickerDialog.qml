import QtQuick
import QtQuick.Controls.Basic
import Qt.labs.folderlistmodel
import Kelpbox

// Chooses files of this computer: one file, several, a folder, or the name
// and folder of a copy to save. It opens in `startFolder`. A click or Enter
// opens a folder, Backspace goes up, Space marks a file, Ctrl+A marks them
// all, Escape cancels. On acceptance `chosenPaths` holds the local paths, in
// the listing's order, and `shownFolder` the folder it showed.
Dialog {
    id: root
    objectName: "file-picker"
    // "file", "files", "folder" or "save".
    property string mode: "file"
    property string startFolder
    property string suggestedName
    property var chosenPaths: []
    // The files marked so far, by path.
    property var marked: ({})
    property int markedCount: 0
    property Item returnFocus: null
    // When a folder last opened: the second click of a double click lands
    // on whatever the new folder shows there, and does nothing.
    property real openedAt: 0
    // What the listing says, kept here as it changes: bindings on the
    // listing's own properties are not updated.
    property string shownFolder
    property bool hasParent: false
    property bool listedEmpty: false
    property bool replacing: false
    readonly property bool saving: mode === "save"
    readonly property string typedName: nameField.text.trim()
    readonly property bool canAccept: mode === "folder" ? true
                                    : saving ? typedName !== "" && typedName.indexOf("/") < 0
                                             && typedName !== "." && typedName !== ".."
                                    : markedCount > 0

    title: mode === "files" ? "Choose files" : mode === "folder" ? "Choose a folder"
         : saving ? "Save a copy" : "Choose a file"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: Math.min(600, (parent ? parent.width : 600) - 32)
    height: Math.min(620, (parent ? parent.height : 620) - 32)
    padding: 16
    topPadding: 8

    Component.onCompleted: {
        show(App.localFileUrl(startFolder))
        nameField.text = suggestedName
    }
    onOpened: {
        const window = root.parent ? root.parent.Window.window : null
        root.returnFocus = window ? window.activeFocusItem : null
        if (saving) {
            nameField.forceActiveFocus()
            const dot = nameField.text.lastIndexOf(".")
            nameField.select(0, dot > 0 ? dot : nameField.text.length)
        } else {
            list.forceActiveFocus()
        }
    }
    onClosed: {
        if (returnFocus && returnFocus.visible && returnFocus.Window.window)
            returnFocus.forceActiveFocus(Qt.OtherFocusReason)
    }

    function pathIn(folder, name) { return folder === "/" ? "/" + name : folder + "/" + name }

    function show(folderUrl) {
        listing.folder = folderUrl
        shownFolder = App.localPath(folderUrl)
        listingChanged()
    }
    function listingChanged() {
        hasParent = listing.parentFolder.toString() !== ""
        listedEmpty = listing.status === FolderListModel.Ready && listing.count === 0
        // A name that would replace a file already in the folder.
        replacing = saving && typedName !== ""
                    && listing.indexOf(App.localFileUrl(pathIn(shownFolder, typedName))) >= 0
    }
    Connections {
        target: listing
        function onCountChanged() { root.listingChanged() }
        function onStatusChanged() { root.listingChanged() }
    }
    onTypedNameChanged: listingChanged()
    function openFolder(folderUrl) {
        openedAt = Date.now()
        show(folderUrl)
        marked = {}
        markedCount = 0
        list.currentIndex = -1
    }
    function goUp() {
        if (listing.parentFolder.toString() !== "")
            openFolder(listing.parentFolder)
    }
    function mark(index, on) {
        const path = App.localPath(listing.get(index, "fileUrl"))
        const next = mode === "files" ? Object.assign({}, marked) : {}
        if (on)
            next[path] = true
        else
            delete next[path]
        marked = next
        markedCount = Object.keys(next).length
    }
    function markAll() {
        const next = {}
        for (let i = 0; i < listing.count; ++i)
            if (!listing.get(i, "fileIsDir"))
                next[App.localPath(listing.get(i, "fileUrl"))] = true
        marked = next
        markedCount = Object.keys(next).length
    }
    function justOpened() { return Date.now() - openedAt < Qt.styleHints.mouseDoubleClickInterval }
    // A click or Space on an entry; `index` of the listing.
    function activate(index) {
        list.currentIndex = index
        if (listing.get(index, "fileIsDir"))
            return openFolder(listing.get(index, "fileUrl"))
        if (saving)
            nameField.text = listing.get(index, "fileName")
        else if (mode !== "folder")
            mark(index, !marked[App.localPath(listing.get(index, "fileUrl"))])
    }
    function finish() {
        if (!canAccept)
            return
        let paths = []
        if (mode === "folder") {
            paths = [shownFolder]
        } else if (saving) {
            paths = [pathIn(shownFolder, typedName)]
        } else {
            for (let i = 0; i < listing.count; ++i) {
                const path = App.localPath(listing.get(i, "fileUrl"))
                if (marked[path])
                    paths.push(path)
            }
        }
        chosenPaths = paths
        accept()
    }

    FolderListModel {
        id: listing
        showDirsFirst: true
        showDotAndDotDot: false
        showHidden: false
        showFiles: root.mode !== "folder"
        sortCaseSensitive: false
    }

    background: Rectangle { radius: 20; color: App.theme.panel; border.width: 1; border.color: App.theme.border }
    header: AppText {
        objectName: "file-picker-title"
        text: root.title
        textStyle: "titleLarge"
        leftPadding: 24
        topPadding: 24
    }
    contentItem: Item {
        Row {
            id: place
            width: parent.width
            height: 40
            spacing: 4
            IconButton {
                objectName: "file-picker-up"
                icon: "arrow_upward"
                tooltip: "Up one folder"
                interactive: root.hasParent
                opacity: interactive ? 1 : 0.35
                onTapped: root.goUp()
            }
            IconButton {
                objectName: "file-picker-home"
                icon: "home"
                tooltip: "Home folder"
                onTapped: root.openFolder(App.localFileUrl(App.homeFolder()))
            }
            AppText {
                objectName: "file-picker-folder"
                width: place.width - 2 * 40 - 2 * place.spacing - 4
                anchors.verticalCenter: parent.verticalCenter
                text: root.shownFolder
                elide: Text.ElideLeft
                textStyle: "bodyMedium"
            }
        }
        ListView {
            id: list
            objectName: "file-picker-list"
            anchors.top: place.bottom
            anchors.topMargin: 8
            anchors.bottom: nameRow.top
            anchors.bottomMargin: root.saving ? 12 : 0
            width: parent.width
            clip: true
            focus: true
            activeFocusOnTab: true
            currentIndex: -1
            keyNavigationEnabled: true
            boundsBehavior: Flickable.StopAtBounds
            highlightMoveDuration: 0
            model: listing
            ScrollBar.vertical: ScrollBar {}
            Keys.onPressed: function(event) {
                // Enter and Space act on the first entry until another is current.
                const acting = event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space
                if (acting && list.currentIndex < 0 && listing.count > 0)
                    list.currentIndex = 0
                const ctrl = event.modifiers & Qt.ControlModifier
                if (event.key === Qt.Key_Backspace || (event.key === Qt.Key_Up && (event.modifiers & Qt.AltModifier))) {
                    root.goUp()
                } else if (event.key === Qt.Key_Space && list.currentIndex >= 0) {
                    root.activate(list.currentIndex)
                } else if (event.key === Qt.Key_A && ctrl && root.mode === "files") {
                    root.markAll()
                } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && list.currentIndex >= 0
                           && listing.get(list.currentIndex, "fileIsDir")) {
                    root.openFolder(listing.get(list.currentIndex, "fileUrl"))
                } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && root.saving) {
                    // A file's name goes to the field, where Enter saves over it.
                    if (list.currentIndex >= 0)
                        root.activate(list.currentIndex)
                    nameField.forceActiveFocus()
                } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    // Enter on a file takes it, with the others marked.
                    if (list.currentIndex >= 0 && root.mode !== "folder"
                            && !root.marked[App.localPath(listing.get(list.currentIndex, "fileUrl"))])
                        root.mark(list.currentIndex, true)
                    root.finish()
                } else {
                    return
                }
                event.accepted = true
            }
            // The keys start on the first entry, once the listing has come.
            onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
            onCountChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
            delegate: Rectangle {
                id: entry
                required property int index
                required property string fileName
                required property url fileUrl
                required property bool fileIsDir
                required property real fileSize
                readonly property bool isMarked: !fileIsDir && root.marked[App.localPath(fileUrl)] === true
                objectName: "file-picker-entry-" + fileName
                width: ListView.view.width
                height: 44
                radius: 8
                color: isMarked ? App.theme.alpha(App.theme.brand, 0.12)
                     : hit.containsMouse ? App.theme.alpha(App.theme.text, 0.05) : "transparent"
                Accessible.role: Accessible.ListItem
                Accessible.name: fileName
                Accessible.selected: isMarked
                Row {
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    Icon {
                        objectName: "file-picker-mark"
                        visible: root.mode === "files"
                        name: entry.fileIsDir ? "" : entry.isMarked ? "check_box" : "check_box_outline_blank"
                        size: 20
                        color: entry.isMarked ? App.theme.brand : App.theme.muted
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Icon {
                        name: entry.fileIsDir ? "folder" : "insert_drive_file"
                        size: 20
                        color: entry.fileIsDir ? "#3A9384" : App.theme.muted
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    AppText {
                        text: entry.fileName
                        width: entry.width - x - 12 - sizeText.width - 12
                        elide: Text.ElideMiddle
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                AppText {
                    id: sizeText
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !entry.fileIsDir
                    text: visible ? App.formatBytes(entry.fileSize) : ""
                    textStyle: "bodySmall"
                    color: App.theme.muted
                }
                FocusRing {
                    target: entry
                    targetRadius: 8
                    offset: -2
                    shown: list.activeFocus && list.currentIndex === entry.index
                }
                MouseArea {
                    id: hit
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: if (!root.justOpened()) root.activate(entry.index)
                    // Opens the file at once; a copy to save only takes its name.
                    onDoubleClicked: {
                        if (entry.fileIsDir || root.saving || root.mode === "folder" || root.justOpened())
                            return
                        if (!entry.isMarked)
                            root.activate(entry.index)
                        root.finish()
                    }
                }
            }
            AppText {
                objectName: "file-picker-empty"
                anchors.centerIn: parent
                visible: root.listedEmpty
                text: root.mode === "folder" ? "No folders here" : "This folder is empty"
                color: App.theme.muted
            }
        }
        Column {
            id: nameRow
            anchors.bottom: parent.bottom
            width: parent.width
            visible: root.saving
            height: visible ? implicitHeight : 0
            spacing: 6
            AppText { text: "File name"; textStyle: "labelMedium" }
            AppTextField {
                id: nameField
                objectName: "file-picker-name"
                width: parent.width
                selectByMouse: true
                onAccepted: root.finish()
            }
            AppText {
                objectName: "file-picker-replace"
                visible: root.replacing
                width: parent.width
                wrapMode: Text.Wrap
                textStyle: "bodySmall"
                color: App.theme.red
                text: "\"" + root.typedName + "\" is already here. Saving replaces it."
            }
        }
    }
    // Right-aligned in the order they stand, which is the order Tab takes.
    footer: Item {
        implicitHeight: actionRow.implicitHeight
        Row {
            id: actionRow
            anchors.right: parent.right
            rightPadding: 24
            bottomPadding: 20
            topPadding: 8
            spacing: 8
            AppButton {
                objectName: "file-picker-cancel"
                kind: "text"
                text: "Cancel"
                height: 40
                onClicked: root.reject()
            }
            GradientButton {
                id: acceptButton
                objectName: "file-picker-accept"
                label: root.saving ? (root.replacing ? "Replace" : "Save")
                     : root.mode === "folder" ? "Choose this folder"
                     : root.markedCount > 1 ? "Open " + root.markedCount + " files" : "Open"
                enabled: root.canAccept
                // Sized by its label: the button's own width bounds the label.
                width: Math.max(110, Math.ceil(acceptLabel.advanceWidth) + 40)
                height: 40
                onTapped: root.finish()
                TextMetrics { id: acceptLabel; font: App.theme.font("labelLarge"); text: acceptButton.label }
            }
        }
    }
}
