import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Finds text in the open document: a field, the count of matches and the
// way from one to the next.
Rectangle {
    id: root
    property PdfTextSearch search
    signal closed()
    objectName: "pdf-search-bar"
    implicitHeight: 52
    radius: 14
    color: App.theme.surface
    border.width: 1
    border.color: App.theme.border

    function focusField() { field.forceActiveFocus() }

    Row {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 6
        spacing: 4
        Icon { name: "search"; size: 20; anchors.verticalCenter: parent.verticalCenter }
        TextField {
            id: field
            objectName: "pdf-search-field"
            width: parent.width - 20 - counter.width - 3 * 40 - 24
            anchors.verticalCenter: parent.verticalCenter
            placeholderText: "Find in document"
            placeholderTextColor: App.theme.muted
            color: App.theme.text
            font: App.theme.font("bodyLarge")
            background: null
            onTextChanged: root.search.searchString = text
            onAccepted: root.search.next()
            Keys.onEscapePressed: root.closed()
        }
        AppText {
            id: counter
            objectName: "pdf-search-counter"
            anchors.verticalCenter: parent.verticalCenter
            text: root.search.counterText
            color: App.theme.muted
        }
        IconButton {
            objectName: "pdf-search-previous"
            anchors.verticalCenter: parent.verticalCenter
            icon: "keyboard_arrow_up"
            tooltip: "Previous match"
            interactive: root.search.count > 1
            opacity: interactive ? 1 : 0.35
            onTapped: root.search.previous()
        }
        IconButton {
            objectName: "pdf-search-next"
            anchors.verticalCenter: parent.verticalCenter
            icon: "keyboard_arrow_down"
            tooltip: "Next match"
            interactive: root.search.count > 1
            opacity: interactive ? 1 : 0.35
            onTapped: root.search.next()
        }
        IconButton {
            objectName: "pdf-search-close"
            anchors.verticalCenter: parent.verticalCenter
            icon: "close"
            tooltip: "Close search"
            onTapped: root.closed()
        }
    }
}
