import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The first tab: the drive at a glance. From top to bottom: search and
// avatar, the status line, storage, paused uploads, the cards, recent files,
// the top-level folders and the browse-by-type tiles. Every entry is always
// in the column and takes no room while its condition does not hold, so the
// order stays fixed. Changes go through FileActions and the upload actions;
// everything else only navigates.
Item {
    id: root
    objectName: "HomeScreen"
    property var page: ({})
    property bool refreshing: false

    HomeModel { id: home }
    DriveItemsModel { id: recent; objectName: "home-recent-model"; provider: "recentFilesProvider"; limit: 12 }

    function openFolder(folderId) {
        App.browser.openFolder(folderId)
        App.router.go("/files")
    }
    function newFolder() {
        DriveFlows.showNewFolderDialog(root, function(name) {
            if (name !== null)
                App.fileActions.createFolder(name, "")
        })
    }
    // Ctrl+F: the search bar's way, into the Search tab's field.
    readonly property var findHandler: function() {
        if (!root.visible)
            return false
        FindActions.goToSearch(App.router)
        return true
    }
    Component.onCompleted: FindActions.add(findHandler)
    Component.onDestruction: FindActions.remove(findHandler)

    // A pull past the top syncs; the spinner stays until the sync ends.
    function pulled() {
        if (refreshing || scroller.contentY > -64)
            return
        refreshing = true
        App.fileActions.sync().then(function() { root.refreshing = false })
    }

    BusyIndicator {
        objectName: "home-refreshing"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        running: root.refreshing
        visible: running
    }

    Flickable {
        id: scroller
        objectName: "home-scroller"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 16 + App.bottomClearance(root.Window.width, Music.current !== null) + 16
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}
        onDragEnded: root.pulled()

        Column {
            id: column
            objectName: "home-entries"
            x: 24
            y: 16
            width: scroller.width - 48

            // 1. Search and avatar.
            Item {
                objectName: "home-top-row"
                width: parent.width
                height: 44
                Tappable {
                    id: searchBar
                    objectName: "home-search"
                    width: parent.width - 8 - 44
                    height: 44
                    Accessible.name: "Search Kelpbox"
                    onTapped: App.router.go("/search")
                    Rectangle {
                        anchors.fill: parent
                        radius: 22
                        color: App.theme.fill
                        border.width: 1
                        border.color: App.theme.border
                    }
                    Row {
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        Icon { name: "search"; size: 20; color: App.theme.alpha(App.theme.text, 0.55) }
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Search Kelpbox"
                            color: App.theme.alpha(App.theme.text, 0.55)
                        }
                    }
                }
                Tappable {
                    objectName: "home-avatar"
                    anchors.right: parent.right
                    width: 44
                    height: 44
                    ringRadius: 22
                    Accessible.name: "Profile & settings"
                    onTapped: App.router.go("/settings")
                    Rectangle {
                        anchors.fill: parent
                        radius: 22
                        color: App.theme.alpha(App.theme.brand, 0.12)
                    }
                    Text {
                        objectName: "home-avatar-letter"
                        anchors.centerIn: parent
                        visible: home.avatarLetter !== ""
                        text: home.avatarLetter
                        color: App.theme.brand
                        font.family: App.theme.fontFamily
                        font.pixelSize: 17
                        font.weight: Font.Bold
                    }
                    Icon {
                        anchors.centerIn: parent
                        visible: home.avatarLetter === ""
                        name: "person_outline"
                        size: 22
                        color: App.theme.brand
                    }
                    AppToolTip { text: "Profile & settings"; shown: parent.hovered || parent.activeFocus }
                }
            }

            // 2. The drive's status; while the drive is locked, with the way to unlock it.
            Item {
                objectName: "drive-status"
                width: parent.width
                height: home.statusShown ? 8 + statusRow.height : 0
                visible: home.statusShown
                Row {
                    id: statusRow
                    y: 8
                    height: Math.max(20, unlock.visible ? unlock.implicitHeight : 0)
                    width: parent.width
                    spacing: 6
                    Rectangle {
                        objectName: "drive-status-dot"
                        width: 8; height: 8; radius: 4
                        color: home.statusColor
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    AppText {
                        objectName: "drive-status-text"
                        width: Math.min(implicitWidth, parent.width - 14 - (lock.visible ? 20 : 0)
                                                       - (unlock.visible ? unlock.implicitWidth + 6 : 0))
                        anchors.verticalCenter: parent.verticalCenter
                        text: home.statusText
                        color: App.theme.alpha(App.theme.text, 0.6)
                    }
                    Item {
                        id: lock
                        visible: home.encrypted
                        width: 14
                        height: 14
                        anchors.verticalCenter: parent.verticalCenter
                        Icon { objectName: "drive-status-lock"; name: "lock"; size: 14; color: App.theme.alpha(App.theme.text, 0.6) }
                        MouseArea { id: lockHover; anchors.fill: parent; hoverEnabled: true }
                        AppToolTip { text: "End-to-end encrypted"; shown: lockHover.containsMouse }
                    }
                    AppButton {
                        id: unlock
                        objectName: "drive-status-unlock"
                        visible: home.locked
                        kind: "text"
                        text: "Unlock"
                        iconName: "lock_open"
                        topPadding: 6
                        bottomPadding: 6
                        anchors.verticalCenter: parent.verticalCenter
                        onClicked: App.showUnlockDialog()
                    }
                }
            }

            // 3. Storage; none while locked, when the drive's figures are unknown.
            Item {
                objectName: "home-storage"
                width: parent.width
                height: home.locked ? 0 : 16 + storage.implicitHeight
                visible: !home.locked
                StorageCard { id: storage; y: 16; width: parent.width; framed: true }
            }

            // 4. Paused uploads.
            Item {
                objectName: "home-paused"
                width: parent.width
                height: 16 + paused.height
                PausedUploadsSection { id: paused; y: 16; width: parent.width }
            }

            // 5 and 6. The cards, each nothing when its condition does not hold.
            Item {
                objectName: "home-too-big"
                width: parent.width
                height: tooBig.implicitHeight
                TooBigFilesCard { id: tooBig; width: parent.width; home: home }
            }
            Item {
                objectName: "home-getting-started"
                width: parent.width
                height: gettingStarted.implicitHeight
                GettingStartedCard { id: gettingStarted; width: parent.width; home: home }
            }

            // 7. The demo drive's hint.
            Item {
                objectName: "home-demo"
                width: parent.width
                height: home.connected ? 0 : demoHint.height + 16
                Tappable {
                    id: demoHint
                    objectName: "demo-hint"
                    visible: !home.connected
                    width: parent.width
                    height: Math.max(52, hintText.implicitHeight + 24)
                    onTapped: App.router.push("/signin")
                    Rectangle { anchors.fill: parent; radius: 10; color: App.theme.alpha(App.theme.brand, 0.08) }
                    Icon { id: hintIcon; x: 16; anchors.verticalCenter: parent.verticalCenter; name: "info_outline"; size: 20; color: App.theme.brand }
                    AppText {
                        id: hintText
                        x: hintIcon.x + hintIcon.width + 12
                        width: parent.width - x - 16 - 24
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: Text.Wrap
                        text: "These are sample files. Sign in with Telegram to use your own."
                    }
                    Icon { anchors.right: parent.right; anchors.rightMargin: 12; anchors.verticalCenter: parent.verticalCenter; name: "chevron_right"; size: 20 }
                }
            }

            // 8.
            Item { objectName: "home-gap"; width: 1; height: 8 }

            // 9. A connected drive that holds nothing yet.
            Item {
                objectName: "home-empty"
                width: parent.width
                height: home.emptyDrive ? emptyCard.implicitHeight : 0
                EmptyDriveCard {
                    id: emptyCard
                    visible: home.emptyDrive
                    width: parent.width
                    uploadAction: function() { home.pickAndUploadFiles() }
                    newFolderAction: root.newFolder
                }
            }

            // 10. The most recent files.
            Item {
                objectName: "home-recent"
                readonly property bool shown: home.recentCount > 0
                width: parent.width
                height: shown ? recentHeader.height + 8 + 188 + 32 : 0
                visible: shown
                SectionHeader {
                    id: recentHeader
                    width: parent.width
                    height: 40
                    title: "Recent"
                    AppButton {
                        objectName: "home-recent-all"
                        kind: "text"
                        text: "See all"
                        onClicked: App.router.go("/recent")
                    }
                }
                ListView {
                    id: strip
                    objectName: "home-recent-strip"
                    x: -24
                    y: recentHeader.height + 8
                    width: parent.width + 48
                    height: 188
                    orientation: ListView.Horizontal
                    spacing: 16
                    leftMargin: 24
                    rightMargin: 24
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: recent
                    delegate: FileCard {
                        required itemId
                        required name
                        required parentId
                        required fileType
                        required typeLabel
                        required sizeLabel
                        required hasThumbnail
                        required isEncrypted
                        width: 156
                        height: 188
                    }
                }
            }

            // 11. The folders' placeholder while their list has no value.
            Item {
                objectName: "home-folders-loading"
                width: parent.width
                height: home.foldersLoaded ? 0 : skeleton.implicitHeight
                SkeletonGrid {
                    id: skeleton
                    visible: !home.foldersLoaded
                    width: parent.width
                    tileCount: 4
                    maxTileWidth: 190
                    tileHeight: 148
                }
            }

            // 12. The top-level folders, at most eight.
            Item {
                objectName: "home-folders"
                readonly property bool shown: home.folderCount > 0
                readonly property int columns: Math.max(1, Math.ceil(width / (190 + 16)))
                readonly property real tileWidth: (width - (columns - 1) * 16) / columns
                width: parent.width
                height: shown ? foldersHeader.height + 8 + folderGrid.height + 32 : 0
                visible: shown
                SectionHeader {
                    id: foldersHeader
                    width: parent.width
                    height: 40
                    title: "Folders"
                    AppButton {
                        objectName: "home-folders-all"
                        kind: "text"
                        text: home.folderCount > 8 ? "See all " + home.folderCount : "See all"
                        onClicked: App.router.go("/files")
                    }
                }
                Grid {
                    id: folderGrid
                    y: foldersHeader.height + 8
                    columns: parent.columns
                    spacing: 16
                    Repeater {
                        model: home.folders
                        FolderCard {
                            required itemId
                            required name
                            width: folderGrid.parent.tileWidth
                            height: 128
                            onTapped: root.openFolder(itemId)
                        }
                    }
                }
            }

            // 13. Shortcuts into the files by kind.
            BrowseByType { width: parent.width; home: home }
        }
    }
}
