import QtQuick
import Kelpbox

// Media forwarded to the bot that were too big for it to receive. A tap
// shows which, and how to add them; the close button forgets them.
Item {
    id: root
    required property HomeModel home
    readonly property int count: home.skipped.length
    // Some were given up for a reason of their own, not for their size.
    readonly property bool givenUp: home.skipped.some(function(s) { return !!s.reason })
    implicitHeight: count > 0 ? panel.height + 16 : 0
    visible: count > 0

    Tappable {
        id: panel
        objectName: "too-big-files-card"
        width: parent.width
        height: Math.max(72, texts.implicitHeight + 32)
        ringRadius: 14
        Accessible.name: title.text
        onTapped: root.showSheet()
        Rectangle {
            anchors.fill: parent
            radius: 14
            color: App.theme.alpha(App.theme.surface, 0.5)
            border.width: 1
            border.color: App.theme.border
        }
        Icon { id: icon; x: 16; anchors.verticalCenter: parent.verticalCenter; name: "file_present"; size: 24; color: App.theme.red }
        Column {
            id: texts
            x: icon.x + icon.width + 16
            width: parent.width - x - 48
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            AppText {
                id: title
                objectName: "too-big-title"
                width: parent.width
                textStyle: "titleSmall"
                text: root.givenUp ? (root.count === 1 ? "1 file wasn't added by the bot"
                                                       : root.count + " files weren't added by the bot")
                                   : root.count === 1 ? "1 file was too big for the bot"
                                                      : root.count + " files were too big for the bot"
            }
            AppText { width: parent.width; textStyle: "bodySmall"; text: "Tap to see which, and how to add them." }
        }
        IconButton {
            objectName: "too-big-dismiss"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            icon: "close"
            iconSize: 18
            tooltip: "Dismiss"
            onTapped: root.home.dismissSkippedImports()
        }
    }

    function showSheet() {
        const host = Menus.host(root)
        if (host)
            Menus.present(sheetComponent, host, { home: root.home }, null)
    }
    Component { id: sheetComponent; TooBigFilesSheet {} }
}
