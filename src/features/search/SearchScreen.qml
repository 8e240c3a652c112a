import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Searches the whole drive by name and type. The query and the category are
// the app's own: they stay when the tab is left, and other screens set them.
Item {
    id: root
    objectName: "SearchScreen"
    property var page: ({})

    ProviderWatch { id: query; provider: "searchQueryProvider" }
    ProviderWatch { id: category; provider: "searchCategoryProvider" }
    DriveItemsModel { id: folders; objectName: "search-folders"; provider: "searchResultsProvider.folders" }
    DriveItemsModel { id: files; objectName: "search-files"; provider: "searchResultsProvider.files" }

    readonly property real ringRoom: 5
    readonly property string trimmed: (query.value || "").trim()
    readonly property string current: category.value || "all"
    readonly property bool hint: trimmed === "" && current === "all"
    readonly property var chips: [
        { name: "all", label: "All", icon: "apps" },
        { name: "images", label: "Images", icon: "photo" },
        { name: "videos", label: "Videos", icon: "movie" },
        { name: "documents", label: "Documents", icon: "description" },
        { name: "audio", label: "Audio", icon: "audiotrack" },
        { name: "archives", label: "Archives", icon: "folder_zip" }
    ]
    readonly property string currentLabel: {
        for (const chip of chips)
            if (chip.name === current)
                return chip.label
        return ""
    }
    // The results cross-fade only when one of these changes, not while typing.
    readonly property string fadeKey: (trimmed === "") + "/" + current + "/" + DriveFlows.browser.gridView
    onFadeKeyChanged: fade.restart()

    // Ctrl+F here, or from a screen that sent the user here: into the field,
    // its text ready to be typed over.
    function takeFocus() {
        field.forceActiveFocus(Qt.ShortcutFocusReason)
        field.selectAll()
    }
    function handleFind() {
        if (!root.visible)
            return false
        takeFocus()
        return true
    }
    function takeWanted() {
        if (FindActions.searchWanted && root.visible) {
            FindActions.searchWanted = false
            takeFocus()
        }
    }
    onVisibleChanged: Qt.callLater(takeWanted)
    Connections {
        target: FindActions
        function onSearchWantedChanged() { Qt.callLater(root.takeWanted) }
    }
    Component.onCompleted: {
        FindActions.add(handleFind)
        Qt.callLater(takeWanted)
    }
    Component.onDestruction: FindActions.remove(handleFind)

    function openFolder(folderId) {
        App.browser.openFolder(folderId)
        App.router.go("/files")
    }

    Column {
        id: top
        x: 24
        y: 16
        width: root.width - 48
        TabHeader { width: parent.width; title: "Search"; viewSwitch: false }
        Item { width: 1; height: 16 }
        AppTextField {
            id: field
            objectName: "search-field"
            width: parent.width
            leftPadding: 44
            placeholderText: "Search files and folders"
            Component.onCompleted: text = query.value || ""
            // Every edit is the query as typed; the results follow at once.
            onTextEdited: App.search.setQuery(text)
            Icon { x: 14; anchors.verticalCenter: parent.verticalCenter; name: "search"; size: 20 }
            // Another screen's change of the query replaces the text.
            Connections {
                target: query
                function onChanged() {
                    const next = query.value || ""
                    if (next !== field.text)
                        field.text = next
                }
            }
        }
        Item { width: 1; height: 16 - root.ringRoom }
        // The strip runs under the side margins and keeps room in its clip for
        // a chip's focus ring.
        ListView {
            objectName: "search-chips"
            x: -24
            width: parent.width + 48
            height: 36 + 2 * root.ringRoom
            leftMargin: 24
            rightMargin: 24
            orientation: ListView.Horizontal
            spacing: 8
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: root.chips
            delegate: Item {
                id: slot
                required property var modelData
                width: chip.width
                height: 36 + 2 * root.ringRoom
                Tappable {
                    id: chip
                    readonly property var modelData: slot.modelData
                    readonly property bool selected: root.current === modelData.name
                    objectName: "chip-" + modelData.name
                    y: root.ringRoom
                    width: chipRow.implicitWidth + 24
                    height: 36
                    ringRadius: 18
                    Accessible.name: modelData.label
                    Accessible.checkable: true
                    Accessible.checked: selected
                    onTapped: App.search.setCategory(modelData.name)
                    Rectangle {
                        anchors.fill: parent
                        radius: 18
                        color: chip.selected ? App.theme.alpha(App.theme.brand, 0.14)
                             : chip.hovered ? App.theme.alpha(App.theme.text, 0.05) : "transparent"
                        border.width: 1
                        border.color: chip.selected ? App.theme.alpha(App.theme.brand, 0.5) : App.theme.border
                    }
                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 6
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: chip.modelData.icon
                            size: 16
                            color: chip.selected ? App.theme.brand : App.theme.muted
                        }
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: chip.modelData.label
                            textStyle: "labelLarge"
                            color: chip.selected ? App.theme.brand : App.theme.text
                        }
                    }
                }
            }
        }
    }

    Item {
        id: results
        objectName: "search-results"
        x: 24
        y: top.y + top.height + 24 - root.ringRoom
        width: root.width - 48
        height: root.height - y
        NumberAnimation on opacity { id: fade; from: 0; to: 1; duration: 180; running: false }

        EmptyState {
            objectName: "search-hint"
            visible: root.hint
            anchors.fill: parent
            icon: "search"
            title: "Search your files and folders"
            message: "Or pick a type above to browse it."
        }
        BusyIndicator {
            objectName: "search-loading"
            anchors.centerIn: parent
            running: !root.hint && !folders.loaded && folders.error === "" && files.error === ""
            visible: running
        }
        EmptyState {
            objectName: "search-none"
            visible: !root.hint && (folders.error !== "" || files.error !== ""
                                    || (folders.loaded && files.loaded && folders.count === 0 && files.count === 0))
            anchors.fill: parent
            icon: "search_off"
            title: root.trimmed !== "" || folders.error !== "" || files.error !== ""
                   ? "No results found" : "No " + root.currentLabel.toLowerCase() + " yet"
        }
        FoldersAndFilesView {
            objectName: "search-view"
            visible: !root.hint && folders.loaded && files.loaded && (folders.count > 0 || files.count > 0)
            anchors.fill: parent
            folders: folders
            files: files
            openFolder: root.openFolder
        }
    }
}
