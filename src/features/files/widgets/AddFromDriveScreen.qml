import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Picks files and folders already in the drive to move into the target.
// Gives the picked ids, or null when closed without the button.
Popup {
    id: root
    property string targetId: ""
    property var answer: null
    signal finished(var value)

    readonly property var filters: ["All", "Folders", "Photos", "Videos", "Documents", "Audio"]

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    onClosed: finished(answer)
    onOpened: search.forceActiveFocus()

    AddFromDriveState { id: picker; targetId: root.targetId }

    // Tab walks the field, the chips, the rows, the button (while it can
    // act) and Close, in that order and round again. The lists make only
    // what is near their view, so each step finds (and shows) the next stop
    // itself rather than leaving it to the focus chain.
    readonly property int rowCount: list.count
    readonly property int firstRow: 1 + filters.length
    readonly property int confirmStop: firstRow + rowCount
    readonly property int closeStop: confirmStop + (confirm.enabled ? 1 : 0)
    function focusStop(stop) {
        stop = (stop + closeStop + 1) % (closeStop + 1)
        let item = null
        if (stop === 0) {
            item = search
        } else if (stop < firstRow) {
            chips.positionViewAtIndex(stop - 1, ListView.Contain)
            item = chips.itemAtIndex(stop - 1)
        } else if (stop < confirmStop) {
            list.positionViewAtIndex(stop - firstRow, ListView.Contain)
            item = list.itemAtIndex(stop - firstRow)
        } else if (stop === closeStop) {
            item = closeButton
        } else {
            item = confirm
        }
        if (item)
            item.forceActiveFocus(Qt.TabFocusReason)
    }

    background: Rectangle { color: App.theme.background }
    contentItem: Item {
        objectName: "add-from-drive"
        Row {
            id: bar
            x: 8
            y: 8
            height: 56
            spacing: 8
            IconButton {
                id: closeButton
                objectName: "add-from-drive-close"
                icon: "close"
                tooltip: "Close"
                anchors.verticalCenter: parent.verticalCenter
                onTapped: root.close()
                Keys.onTabPressed: root.focusStop(root.closeStop + 1)
                Keys.onBacktabPressed: root.focusStop(root.closeStop - 1)
            }
            AppText {
                objectName: "add-from-drive-title"
                text: picker.title
                textStyle: "titleLarge"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        TextField {
            id: search
            objectName: "add-from-drive-search"
            x: 16
            y: bar.y + bar.height + 4
            width: parent.width - 32
            height: 44
            leftPadding: 40
            placeholderText: "Search your drive"
            placeholderTextColor: App.theme.alpha(App.theme.text, 0.5)
            font: App.theme.font("bodyMedium")
            color: App.theme.text
            onTextChanged: picker.query = text
            Keys.onTabPressed: root.focusStop(1)
            Keys.onBacktabPressed: root.focusStop(-1)
            Shortcut {
                sequence: StandardKey.Find
                onActivated: { search.forceActiveFocus(Qt.ShortcutFocusReason); search.selectAll() }
            }
            background: Rectangle {
                radius: 10
                color: App.theme.fill
                border.width: search.activeFocus ? 1.4 : 1
                border.color: search.activeFocus ? App.theme.brand : App.theme.border
                Icon { x: 12; anchors.verticalCenter: parent.verticalCenter; name: "search"; size: 20 }
            }
        }
        ListView {
            id: chips
            x: 16
            y: search.y + search.height
            width: parent.width - 32
            height: 52
            orientation: ListView.Horizontal
            spacing: 8
            model: root.filters
            delegate: Tappable {
                id: chip
                required property string modelData
                required property int index
                readonly property bool current: picker.filter === index
                objectName: "add-from-drive-chip-" + modelData
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                width: chipText.implicitWidth + 28
                height: 32
                ringRadius: 16
                Accessible.name: modelData
                Accessible.checkable: true
                Accessible.checked: current
                onTapped: picker.filter = index
                Keys.onTabPressed: root.focusStop(index + 2)
                Keys.onBacktabPressed: root.focusStop(index)
                onActiveFocusChanged: if (activeFocus) chips.positionViewAtIndex(index, ListView.Contain)
                Rectangle {
                    anchors.fill: parent
                    radius: 16
                    color: chip.current ? App.theme.alpha(App.theme.brand, 0.14)
                                        : chip.hovered ? App.theme.alpha(App.theme.text, 0.04) : "transparent"
                    border.width: 1
                    border.color: chip.current ? App.theme.brand : App.theme.border
                }
                AppText { id: chipText; anchors.centerIn: parent; text: chip.modelData; textStyle: "labelLarge" }
            }
        }
        ListView {
            id: list
            objectName: "add-from-drive-list"
            x: 8
            y: chips.y + chips.height
            width: parent.width - 16
            height: confirm.y - y - 8
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            model: picker.folders.concat(picker.files)
            delegate: PickRow {
                required property var modelData
                required property int index
                position: index
                width: list.width
                entry: modelData
                isFolder: modelData.fileType === undefined
            }
        }
        AppText {
            objectName: "add-from-drive-empty"
            visible: picker.folders.length === 0 && picker.files.length === 0
            anchors.centerIn: list
            width: list.width - 48
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: picker.query !== "" ? "Nothing matches \"" + picker.query + "\"."
                                     : "Everything of this kind is already here."
        }
        GradientButton {
            id: confirm
            objectName: "add-from-drive-confirm"
            x: 16
            y: parent.height - height - 16
            width: parent.width - 32
            height: 48
            icon: "page_arrow_right"
            readonly property int count: picker.selectedIds.length
            enabled: count > 0
            label: count === 0 ? "Choose files or folders"
                               : "Move " + count + " item" + (count === 1 ? "" : "s") + " here"
            onTapped: { root.answer = picker.selectedIds.slice(); root.close() }
            Keys.onTabPressed: root.focusStop(root.confirmStop + 1)
            Keys.onBacktabPressed: root.focusStop(root.confirmStop - 1)
        }
    }

    component PickRow: Tappable {
        id: row
        property var entry
        property bool isFolder: false
        property int position: 0
        readonly property bool checked: picker.selectedIds.indexOf(entry.id) >= 0
        objectName: "pick-" + entry.id
        height: 60
        ringOffset: -1
        Accessible.role: Accessible.CheckBox
        Accessible.name: entry.name
        Accessible.checkable: true
        Accessible.checked: checked
        onTapped: picker.setSelected(row.entry.id, !row.checked)
        Keys.onTabPressed: root.focusStop(root.firstRow + position + 1)
        Keys.onBacktabPressed: root.focusStop(root.firstRow + position - 1)
        Keys.onDownPressed: if (position + 1 < list.count) root.focusStop(root.firstRow + position + 1)
        Keys.onUpPressed: if (position > 0) root.focusStop(root.firstRow + position - 1)
        onActiveFocusChanged: if (activeFocus) list.positionViewAtIndex(position, ListView.Contain)
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: row.hovered ? App.theme.alpha(App.theme.text, 0.04) : "transparent"
        }
        Rectangle {
            id: box
            objectName: "pick-box-" + row.entry.id
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 20; height: 20; radius: 4
            color: row.checked ? App.theme.brand : "transparent"
            border.width: 1.5
            border.color: row.checked ? App.theme.brand : App.theme.alpha(App.theme.text, 0.5)
            Icon { anchors.centerIn: parent; visible: row.checked; name: "check"; size: 14; color: "white" }
        }
        Rectangle {
            id: picture
            x: box.x + box.width + 16
            anchors.verticalCenter: parent.verticalCenter
            width: 40; height: 40; radius: 6
            readonly property color tint: row.isFolder ? "#3A9384" : App.fileTypeColor(row.entry.fileType, App.theme.text)
            color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
            FileTypeIcon {
                anchors.centerIn: parent
                visible: !row.isFolder
                fileType: row.isFolder ? 12 : row.entry.fileType
                size: 20
            }
            Icon { anchors.centerIn: parent; visible: row.isFolder; name: "folder"; size: 20; color: "#3A9384" }
        }
        Column {
            x: picture.x + picture.width + 12
            width: row.width - x - 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            AppText { width: parent.width; text: row.entry.name; elide: Text.ElideRight; textStyle: "titleSmall" }
            AppText {
                width: parent.width
                elide: Text.ElideRight
                textStyle: "bodySmall"
                text: row.entry.location + (row.isFolder ? "" : " · " + row.entry.sizeLabel)
            }
        }
    }
}
