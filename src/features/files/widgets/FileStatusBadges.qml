import QtQuick
import Kelpbox

// A file's small badges: a cached copy and end-to-end encryption. Takes no
// space when neither applies.
Row {
    id: root
    property bool cached: false
    property bool encrypted: false
    property real iconSize: 13
    spacing: 3
    Icon {
        objectName: "badge-offline"
        visible: root.cached
        name: "offline_pin"
        size: root.iconSize
        color: "#2FB37C"
        HoverHandler { id: cachedHover }
        AppToolTip { text: "Available offline"; shown: cachedHover.hovered }
    }
    Icon {
        objectName: "badge-encrypted"
        visible: root.encrypted
        name: "lock"
        size: root.iconSize
        color: App.theme.alpha(App.theme.text, 0.5)
        HoverHandler { id: lockHover }
        AppToolTip { text: "End-to-end encrypted"; shown: lockHover.hovered }
    }
}
