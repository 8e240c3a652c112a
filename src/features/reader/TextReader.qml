import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// A text shown as numbered lines in a monospace font, selectable across
// lines. The toolbar counts the lines, switches JSON between its pretty and
// stored forms, sizes the text, wraps it and copies it all.
// Keys: + and - (or Ctrl and the wheel) size the text, Ctrl+A selects all,
// Escape leaves.
Item {
    id: root
    property string text
    property string fileName
    objectName: "text-reader"
    // What the reader shows: the pretty form or the text as stored.
    readonly property string shownText: reader.shownText
    Component.onCompleted: edit.forceActiveFocus()

    TextReaderState {
        id: reader
        text: root.text
        fileName: root.fileName
        availableWidth: view.width
    }
    readonly property font textFont: Qt.font({ family: "monospace", pixelSize: reader.fontSize })
    readonly property real gutter: reader.gutterWidth

    Rectangle {
        id: toolbar
        width: parent.width
        height: 48
        color: App.theme.alpha(App.theme.brand, App.theme.dark ? 0.12 : 0.06)
        AppText {
            objectName: "text-line-count"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: reader.lineCountLabel
            textStyle: "labelLarge"
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            AppButton {
                objectName: "text-pretty-toggle"
                visible: reader.hasPretty
                kind: "text"
                text: reader.pretty ? "Original" : "Pretty"
                onClicked: reader.pretty = !reader.pretty
            }
            IconButton {
                objectName: "text-smaller"
                icon: "text_decrease"
                tooltip: "Smaller text"
                interactive: reader.fontSize > reader.minFontSize
                opacity: interactive ? 1 : 0.35
                onTapped: reader.fontSize -= 1
            }
            IconButton {
                objectName: "text-larger"
                icon: "text_increase"
                tooltip: "Larger text"
                interactive: reader.fontSize < reader.maxFontSize
                opacity: interactive ? 1 : 0.35
                onTapped: reader.fontSize += 1
            }
            IconButton {
                objectName: "text-wrap"
                icon: "wrap_text"
                tooltip: !reader.canWrap ? "Too long to wrap" : reader.wrap ? "Don't wrap lines" : "Wrap lines"
                color: reader.wrap ? App.theme.brand : App.theme.muted
                interactive: reader.canWrap
                opacity: interactive ? 1 : 0.35
                Accessible.checkable: true
                Accessible.checked: reader.wrap
                onTapped: reader.wrap = !reader.wrap
            }
            IconButton {
                objectName: "text-copy-all"
                icon: "content_copy"
                tooltip: "Copy all"
                onTapped: {
                    reader.copyAll()
                    SnackBars.show(root, "Copied to clipboard", { ms: 1000 })
                }
            }
        }
    }

    Flickable {
        id: view
        objectName: "text-view"
        anchors.top: toolbar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: reader.wrap ? width : reader.contentWidth
        contentHeight: edit.contentHeight + 24
        ScrollBar.vertical: ScrollBar { objectName: "text-scrollbar" }
        ScrollBar.horizontal: ScrollBar { visible: !reader.wrap }

        TextEdit {
            id: edit
            objectName: "text-body"
            x: root.gutter
            y: 12
            width: Math.max(80, (reader.wrap ? view.width : view.contentWidth) - root.gutter - 12)
            // Laid out only once there is a width: wrapping into none would put each character on a line.
            text: view.width > 0 ? reader.bodyText : ""
            font: root.textFont
            color: App.theme.text
            selectionColor: App.theme.alpha(App.theme.brand, 0.35)
            selectedTextColor: App.theme.text
            readOnly: true
            selectByMouse: true
            persistentSelection: true
            textFormat: TextEdit.PlainText
            // Between words; a word wider than the line breaks where it must.
            wrapMode: reader.wrap ? TextEdit.Wrap : TextEdit.NoWrap
            focus: true
            onTextChanged: reader.spaceLines(textDocument)
            Component.onCompleted: reader.spaceLines(textDocument)
            // A read-only edit still claims Escape before the window's back
            // shortcut sees it: it goes to the back action from here.
            Keys.onEscapePressed: BackActions.handle(App.router)
            Keys.onPressed: function(event) {
                if (event.key === Qt.Key_Plus || event.key === Qt.Key_Equal) {
                    reader.fontSize += 1
                    event.accepted = true
                } else if (event.key === Qt.Key_Minus) {
                    reader.fontSize -= 1
                    event.accepted = true
                }
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: contextMenu.popup()
            }
        }
    }
    // The numbers stay at the left edge while the text scrolls sideways.
    LineNumberGutter {
        objectName: "text-gutter"
        anchors.top: view.top
        anchors.bottom: view.bottom
        width: root.gutter
        textDocument: edit.textDocument
        textTop: 12 - view.contentY
        font: root.textFont
        color: App.theme.alpha(App.theme.text, 0.4)
        rightPadding: 8
        fillColor: App.theme.background
    }
    WheelHandler {
        target: null
        acceptedModifiers: Qt.ControlModifier
        onWheel: function(event) { reader.fontSize += event.angleDelta.y > 0 ? 1 : -1 }
    }
    Menu {
        id: contextMenu
        MenuItem { text: "Copy"; enabled: edit.selectedText !== ""; onTriggered: edit.copy() }
        MenuItem { text: "Select all"; onTriggered: edit.selectAll() }
    }
}
