import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The searchable list of countries. Gives the row chosen, or null.
BottomSheet {
    id: root
    maxWidth: 520
    heightShare: 0.75
    property string search: ""
    readonly property var rows: SignInService.countries(search)

    contentItem: Item {
        objectName: "country-picker"
        AppTextField {
            id: searchField
            objectName: "country-search"
            x: 20
            y: 28
            width: parent.width - 40
            leftPadding: 44
            placeholderText: "Search country or code"
            inputMethodHints: Qt.ImhNoPredictiveText
            Component.onCompleted: forceActiveFocus()
            Shortcut {
                sequence: StandardKey.Find
                onActivated: { searchField.forceActiveFocus(Qt.ShortcutFocusReason); searchField.selectAll() }
            }
            onTextChanged: {
                root.search = text
                list.currentIndex = 0
            }
            Keys.onDownPressed: list.incrementCurrentIndex()
            Keys.onUpPressed: list.decrementCurrentIndex()
            onAccepted: if (list.currentIndex >= 0 && list.currentIndex < root.rows.length) root.done(root.rows[list.currentIndex])
            Icon {
                name: "search"
                size: 20
                x: 14
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        ListView {
            id: list
            objectName: "country-list"
            anchors.top: searchField.bottom
            anchors.topMargin: 8
            anchors.bottom: parent.bottom
            width: parent.width
            clip: true
            model: root.rows
            currentIndex: 0
            highlightMoveDuration: 0
            boundsBehavior: Flickable.StopAtBounds
            delegate: Rectangle {
                id: row
                required property var modelData
                required property int index
                objectName: "country-row-" + modelData.iso
                width: ListView.view.width
                height: 52
                color: rowMouse.containsMouse || ListView.isCurrentItem ? App.theme.alpha(App.theme.text, 0.06)
                                                                        : "transparent"
                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.name
                Text {
                    id: flag
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.modelData.flag
                    font.pixelSize: 24
                }
                AppText {
                    anchors.left: flag.right
                    anchors.leftMargin: 16
                    anchors.right: dial.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    textStyle: "bodyLarge"
                    text: row.modelData.name
                }
                AppText {
                    id: dial
                    anchors.right: parent.right
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    textStyle: "bodyMedium"
                    color: App.theme.muted
                    text: "+" + row.modelData.dialCode
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: root.done(row.modelData)
                }
            }
        }
    }
}
