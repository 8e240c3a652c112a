import QtQuick
import Kelpbox

// A frosted pill at the top of the shell that slides in while the drive
// needs the user (offline, locked, failed) and offers "Unlock" or "Retry".
// Everything around the pill lets the pointer through.
Item {
    id: root
    objectName: "syncBanner"
    implicitHeight: pill.height + 16
    // Where the pill's middle stands; it keeps 16 from either edge.
    property real centreX: width / 2

    ProviderWatch { id: sync; provider: "syncStateProvider" }
    readonly property var state: sync.value || ({})
    readonly property bool shown: state.needsUser === true

    function act() {
        if (!shown)
            return
        if (state.status === "locked")
            App.showUnlockDialog()
        else
            App.fileActions.sync() // not awaited; a failure shows in the status
    }

    Item {
        id: pill
        objectName: "syncBannerPill"
        // Built for every status, so while it slides away it shows the new one.
        width: Math.min(420, root.width - 32, row.implicitWidth + 32)
        height: row.height + 16
        x: Math.max(16, Math.min(root.width - width - 16, root.centreX - width / 2))
        y: root.shown ? 16 : 16 - 1.5 * height
        opacity: root.shown ? 1 : 0
        enabled: root.shown
        Behavior on y { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
        Behavior on opacity { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }

        GlassSurface { anchors.fill: parent; radius: 10 }
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: area.pressed ? App.theme.alpha(root.state.color || App.theme.text, 0.12)
                 : area.hovered ? App.theme.alpha(root.state.color || App.theme.text, 0.06) : "transparent"
        }
        Row {
            id: row
            x: 16
            y: 8
            spacing: 8
            // The text gives way first when space is short.
            readonly property real room: Math.min(420, root.width - 32) - 32 - icon.width - action.implicitWidth - 16
            Icon {
                id: icon
                name: root.state.icon || ""
                size: 18
                color: root.state.color || App.theme.muted
                anchors.verticalCenter: parent.verticalCenter
            }
            AppText {
                id: message
                objectName: "syncBannerText"
                textStyle: "bodySmall"
                text: root.state.text || ""
                width: Math.min(implicitWidth, Math.max(0, row.room))
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                anchors.verticalCenter: parent.verticalCenter
            }
            AppText {
                id: action
                objectName: "syncBannerAction"
                textStyle: "labelMedium"
                text: root.state.action || ""
                color: root.state.color || App.theme.muted
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        // The whole pill is its action, for the pointer and for Tab alike.
        Tappable {
            id: area
            objectName: root.state.status === "locked" ? "syncBannerUnlock" : "syncBannerRetry"
            anchors.fill: parent
            interactive: root.shown
            ringRadius: 10
            Accessible.name: (root.state.text || "") + " " + (root.state.action || "")
            onTapped: root.act()
        }
    }
}
