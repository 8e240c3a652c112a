import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelpbox

// The frame around the six tabs: sidebar from 900 wide, rail from 600, a
// bottom bar below; the overlays sit above it.
Item {
    id: root
    objectName: "appShell"
    property var page: ({})
    // 0 mobile, 1 tablet, 2 desktop
    readonly property int layout: !(width >= 0) ? 0 : width >= 900 ? 2 : width >= 600 ? 1 : 0
    // How high what floats over the foot of the shell reaches: the bottom bar
    // with its round button (all but the 16 of the clearance), the mini player
    // and the upload cards. Snack bars stand above it.
    readonly property real snackBarFloor: Math.max(root.layout === 0 ? App.bottomClearance(root.width) - 16 : 0,
                                                   miniPlayerSlot.height > 0 ? miniPlayerSlot.anchors.bottomMargin + miniPlayerSlot.height : 0,
                                                   uploads.reach)

    AppBackground { id: background; anchors.fill: parent }

    Loader {
        id: navigation
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: item ? item.implicitWidth : 0
        sourceComponent: root.layout === 2 ? sidebarComponent : root.layout === 1 ? railComponent : null
    }
    Component { id: sidebarComponent; Sidebar { backdrop: background } }
    Component { id: railComponent; CompactRail { backdrop: background } }

    // Declared before the page, so that Tab comes to its action before the
    // page's controls, as it stands above them.
    SyncBanner {
        id: banner
        z: 1
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        // Over the page, beside the navigation.
        centreX: panel.x + panel.width / 2
        height: implicitHeight
    }

    Rectangle {
        id: panel
        objectName: "shellPanel"
        readonly property bool framed: root.layout > 0
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: navigation.right
        anchors.right: parent.right
        // The sync banner, while shown, gets a band of its own above the page:
        // it never covers the page's top row (a search field among them).
        anchors.topMargin: (framed ? 16 : 0) + (banner.shown ? banner.implicitHeight : 0)
        Behavior on anchors.topMargin { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
        anchors.rightMargin: framed ? 16 : 0
        anchors.bottomMargin: framed ? 16 : 0
        color: framed ? App.theme.panel : "transparent"
        radius: framed ? 14 : 0
        clip: true

        StackLayout {
            id: branches
            objectName: "branches"
            anchors.fill: parent
            anchors.margins: panel.framed ? 1 : 0
            currentIndex: App.router.branchIndex
            Repeater {
                model: 6
                Loader {
                    id: branchLoader
                    required property int index
                    objectName: "branch-" + index
                    // Built on first visit, then kept alive with its state.
                    active: App.router.visitedBranches[index] === true
                    sourceComponent: BranchView { branch: branchLoader.index }
                }
            }
        }
        // The frame is drawn over the content so that its corners stay clean.
        Rectangle {
            anchors.fill: parent
            visible: panel.framed
            color: "transparent"
            radius: 14
            border.width: 1
            border.color: App.theme.border
        }
    }

    Loader {
        id: bottomBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        height: item ? item.implicitHeight - 8 : 0
        sourceComponent: root.layout === 0 ? bottomBarComponent : null
    }
    Component { id: bottomBarComponent; BottomNavBar { backdrop: panel } }

    // Overlays, bottom to top: the invisible keepers, the upload cards and
    // the mini player; the sync banner above the page, drawn over them all.
    Item {
        objectName: "keepers"
        width: 0
        height: 0
        IncomingShareListener {}
        CameraBackupTrigger {}
        OfflineKeeper {}
    }
    UploadProgressOverlay {
        id: uploads
        bottomOffset: root.layout === 0 ? 96 : 16
        backdrop: panel
    }
    MiniPlayer {
        id: miniPlayerSlot
        objectName: "miniPlayerSlot"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: App.miniPlayerMargin(root.width)
        width: root.layout === 2 ? 380 : parent.width - 32
    }
}
