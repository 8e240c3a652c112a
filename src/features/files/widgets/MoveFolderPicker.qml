import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Picks a place in the drive: Home or one folder of the tree. Gives
// {folderId: ""} for Home, {folderId: id} for a folder, null when cancelled.
Dialog {
    id: root
    property var excludeFolderIds: []
    property var answer: null
    signal finished(var value)

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    padding: 16
    onClosed: finished(answer)

    function choose(folderId) {
        answer = { folderId: folderId }
        close()
    }

    FolderTree { id: tree; excludeFolderIds: root.excludeFolderIds }

    background: Rectangle { radius: 20; color: App.theme.panel; border.width: 1; border.color: App.theme.border }
    header: AppText {
        text: root.title
        textStyle: "titleLarge"
        leftPadding: 24
        topPadding: 24
    }
    contentItem: Item {
        objectName: "move-picker"
        implicitWidth: 360
        implicitHeight: 420
        BusyIndicator { anchors.centerIn: parent; running: tree.loading; visible: tree.loading }
        AppText {
            objectName: "move-picker-failed"
            anchors.centerIn: parent
            visible: tree.failed
            text: "Failed to load folders"
        }
        ListView {
            id: list
            objectName: "move-picker-list"
            anchors.fill: parent
            visible: !tree.loading && !tree.failed
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            header: PickerRow {
                objectName: "move-picker-home"
                width: list.width
                icon: "home"
                label: "Home"
                indent: 8
                stop: 0
                onChosen: root.choose("")
            }
            model: tree.rows
            delegate: PickerRow {
                required property var modelData
                required property int index
                objectName: "move-picker-" + modelData.id
                width: list.width
                icon: "outlined:folder"
                label: modelData.name
                indent: 24 * modelData.depth + 8
                stop: index + 1
                onChosen: root.choose(modelData.id)
            }
        }
    }
    footer: Row {
        layoutDirection: Qt.RightToLeft
        rightPadding: 24
        bottomPadding: 16
        AppButton {
            id: cancel
            objectName: "move-picker-cancel"
            kind: "text"
            text: "Cancel"
            onClicked: root.close()
            Keys.onTabPressed: root.focusStop(list.count + 2)
            Keys.onBacktabPressed: root.focusStop(list.count)
        }
    }

    // Tab walks Home, every folder and Cancel, and round again. The list
    // makes only the rows near its view, so each step finds (and shows) the
    // next row itself rather than leaving it to the focus chain.
    function focusStop(stop) {
        const last = list.count + 1
        stop = (stop + last + 1) % (last + 1)
        if (stop === last)
            return cancel.forceActiveFocus(Qt.TabFocusReason)
        if (!list.visible)
            return
        if (stop === 0) {
            list.positionViewAtBeginning()
            if (list.headerItem)
                list.headerItem.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        list.positionViewAtIndex(stop - 1, ListView.Contain)
        const row = list.itemAtIndex(stop - 1)
        if (row)
            row.forceActiveFocus(Qt.TabFocusReason)
    }

    component PickerRow: Tappable {
        id: row
        property string icon
        property string label
        property real indent: 8
        // Its place in the Tab order: 0 for Home, then the folders.
        property int stop: 0
        signal chosen()
        height: 44
        ringRadius: 8
        ringOffset: -1
        Accessible.name: label
        onTapped: chosen()
        Keys.onTabPressed: root.focusStop(stop + 1)
        Keys.onBacktabPressed: root.focusStop(stop - 1)
        Keys.onDownPressed: if (stop <= list.count - 1) root.focusStop(stop + 1)
        Keys.onUpPressed: if (stop > 0) root.focusStop(stop - 1)
        onActiveFocusChanged: {
            if (activeFocus && stop > 0)
                list.positionViewAtIndex(stop - 1, ListView.Contain)
            else if (activeFocus)
                list.positionViewAtBeginning()
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: row.hovered ? App.theme.alpha(App.theme.text, 0.05) : "transparent"
        }
        Row {
            x: row.indent
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Icon { name: row.icon; size: 20; color: "#3A9384"; anchors.verticalCenter: parent.verticalCenter }
            AppText {
                text: row.label
                width: row.width - row.indent - 8 - 32
                elide: Text.ElideRight
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
