import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The theme's tooltip, the inverse of the page: small text in the page's
// background colour on a box of the text colour. Set `shown` from the
// owner's hover or keyboard focus; `beside` puts it to the right instead of above.
ToolTip {
    id: root
    property bool shown: false
    property bool beside: false
    objectName: "tooltip"
    // An owner that has left its window (a page on its way out) keeps its
    // focus a moment, and one that comes back may be in the window before
    // its popup is: the tooltip opens only from its own timer, half a second
    // after the owner is in a window and asks for it.
    readonly property bool inWindow: parent !== null && parent.Window.window !== null
    property bool due: false
    onInWindowChanged: due = false
    onShownChanged: if (!shown) due = false
    visible: due && shown && inWindow
    Timer {
        interval: 500
        running: root.shown && root.inWindow && !root.due
        onTriggered: root.due = true
    }
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    margins: 4
    x: beside && parent ? parent.width + 6 : parent ? (parent.width - implicitWidth) / 2 : 0
    y: beside && parent ? (parent.height - implicitHeight) / 2 : -implicitHeight - 6
    contentItem: AppText {
        objectName: "tooltip-text"
        text: root.text
        textStyle: "bodySmall"
        color: App.theme.background
    }
    background: Rectangle {
        objectName: "tooltip-box"
        color: App.theme.text
        radius: App.theme.smRadius
    }
}
