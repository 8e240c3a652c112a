pragma Singleton
import QtQuick
import Kelpbox

// The routines behind the drive's menus, dialogs and sheets. Each opens its
// popup on the window of `context`, acts through App.fileActions and calls
// `done` once when it has finished (with the answer where there is one).
// Nothing here keeps drive data: the state lives in the providers.
QtObject {
    id: flows
    property BrowserState browser: BrowserState {}
    property var components: ({})
    // What the open menu's header shows.
    property var menuFile: ({})
    property string menuFolderName

    // `name`: a component of this folder, or "area/Name" of another feature.
    function component(name) {
        if (!components[name]) {
            // Owned by this object: a parentless component is taken over by
            // the first Loader that shows it, and goes when that Loader goes.
            const c = Qt.createComponent("qrc:/Kelpbox/features/" + (name.indexOf("/") >= 0 ? name : "files/widgets/" + name) + ".qml",
                                         Component.PreferSynchronous, flows)
            if (c.status === Component.Error)
                console.warn(c.errorString())
            components[name] = c
        }
        return components[name]
    }

    function finish(done, value) {
        if (done)
            done(value)
    }

    // Whether `item` still stands in a window.
    function mounted(item) {
        try {
            return !!item && !!item.Window.window
        } catch (e) {
            return false
        }
    }

    function plural(count) { return count + " item" + (count === 1 ? "" : "s") }

    // A failed operation ends the flow quietly; the drive's banner reports its state.
    function then(task, next) {
        task.then(function(result) {
            if (result && result.ok)
                next(result.value)
        })
    }

    function openFile(fileId) {
        App.router.push("/preview/" + encodeURIComponent(fileId))
    }

    // ---- menus ------------------------------------------------------------

    function fileMenuEntries(favorite, canSend) {
        const entries = [
            { value: "open", label: "Open", icon: "visibility" },
            { value: "share", label: "Share", icon: "share" }
        ]
        if (canSend)
            entries.push({ value: "send", label: "Send to Telegram chat", icon: "send" })
        entries.push({ value: "favorite", label: favorite ? "Remove from Favorites" : "Add to Favorites",
                       icon: favorite ? "star" : "star_border" },
                     { value: "rename", label: "Rename", icon: "drive_file_rename_outline" },
                     { value: "move", label: "Move", icon: "page_arrow_right" },
                     { value: "delete", label: "Move to Trash", icon: "delete_outline", destructive: true })
        return entries
    }

    function folderMenuEntries(favorite, offlineAvailable, kept) {
        const entries = [{ value: "favorite", label: favorite ? "Remove from Favorites" : "Add to Favorites",
                           icon: favorite ? "star" : "star_border" }]
        if (offlineAvailable)
            entries.push({ value: "offline", label: kept ? "Stop keeping offline" : "Keep offline",
                           icon: kept ? "cloud_off" : "offline_pin" })
        entries.push({ value: "rename", label: "Rename", icon: "drive_file_rename_outline" },
                     { value: "move", label: "Move", icon: "page_arrow_right" },
                     { value: "delete", label: "Move to Trash", icon: "delete_outline", destructive: true })
        return entries
    }

    // Distances of a window point from the overlay's four edges.
    function menuPositionFromGlobal(context, x, y) {
        const host = Menus.host(context)
        const w = host ? host.width : 0
        const h = host ? host.height : 0
        return { x: x, y: y, right: w - x, bottom: h - y }
    }

    // `file`: {itemId, name, fileType, typeLabel, sizeLabel, isEncrypted}.
    function showFileContextMenu(context, file, position, done) {
        const favorite = browser.isFavorite(file.itemId)
        const entries = fileMenuEntries(favorite, browser.canSendToChats())
        menuFile = file
        Menus.showAdaptiveActions(context, entries, component("FileMenuHeader"), position, function(value) {
            if (value === null || value === undefined || !mounted(context))
                return finish(done)
            runFileAction(context, file, value, done)
        })
    }

    function runFileAction(context, file, value, done) {
        const actions = App.fileActions
        switch (value) {
        case "open":
            openFile(file.itemId)
            return finish(done)
        case "share": {
            const host = Menus.host(context)
            return then(actions.download(file.itemId), function(path) {
                Viewers.share(path).then(function(shared) {
                    if (!shared && host)
                        SnackBars.show(host, "No app on this device can share this file")
                    finish(done)
                })
            })
        }
        case "send":
            return showSendToChatSheet(context, file, done)
        case "favorite":
            actions.toggleFavorite(file.itemId)
            return finish(done)
        case "rename":
            return showRenameDialog(context, file.name, function(name) {
                if (name === null || name === file.name)
                    return finish(done)
                then(actions.rename(file.itemId, name), function() { finish(done) })
            })
        case "move":
            return showMoveFolderPicker(context, {}, function(dest) {
                if (!dest)
                    return finish(done)
                then(actions.move(file.itemId, dest.folderId), function() { finish(done) })
            })
        case "delete":
            return then(actions.deleteFile(file.itemId), function() {
                showTrashedSnackBar(context, [file.itemId], "\"" + file.name + "\"")
                finish(done)
            })
        }
        finish(done)
    }

    function showFolderContextMenu(context, folderId, x, y, name, done) {
        const favorite = browser.isFavorite(folderId)
        const kept = browser.isKeptOffline(folderId)
        const entries = folderMenuEntries(favorite, browser.isTelegramConnected(), kept)
        menuFolderName = name
        Menus.showAdaptiveActions(context, entries, component("FolderMenuHeader"), menuPositionFromGlobal(context, x, y), function(value) {
            if (value === null || value === undefined || !mounted(context))
                return finish(done)
            runFolderAction(context, folderId, name, kept, value, done)
        })
    }

    // `kept`: whether the folder was kept offline when the action was chosen.
    function runFolderAction(context, folderId, name, kept, value, done) {
        const actions = App.fileActions
        switch (value) {
        case "offline": {
            const host = Menus.host(context)
            return then(browser.setKeptOffline(folderId, !kept), function() {
                SnackBars.show(host, "\"" + name + "\"" + (kept ? " is no longer kept offline"
                                                                : " will be kept on this device"))
                finish(done)
            })
        }
        case "favorite":
            actions.toggleFavorite(folderId)
            return finish(done)
        case "rename":
            return showRenameDialog(context, name, function(newName) {
                if (newName === null || newName === name)
                    return finish(done)
                then(actions.renameFolder(folderId, newName), function() { finish(done) })
            })
        case "move":
            return showMoveFolderPicker(context, { excludeFolderIds: [folderId] }, function(dest) {
                if (!dest)
                    return finish(done)
                then(actions.moveFolder(folderId, dest.folderId), function() { finish(done) })
            })
        case "delete":
            return then(actions.deleteFolder(folderId), function() {
                showTrashedSnackBar(context, [folderId], "\"" + name + "\"")
                finish(done)
            })
        }
        finish(done)
    }

    // ---- the Trash --------------------------------------------------------

    // Stays until Undo, a dismissal or the next message, or until nothing it
    // moved is in the Trash any more (restored or deleted for good there).
    // Undo restores what is still there, one after another in the order
    // given; one it cannot bring back says why and ends it.
    function showTrashedSnackBar(context, ids, label) {
        const actions = App.fileActions
        const host = Menus.host(context)
        let watch = null
        const restore = function(i) {
            if (i >= ids.length)
                return
            if (watch && !watch.holds(ids[i]))
                return restore(i + 1)
            actions.restore(ids[i]).then(function(result) {
                if (result && result.ok)
                    restore(i + 1)
                else if (host)
                    SnackBars.show(host, "Couldn't undo: " + (result ? result.error : ""))
            })
        }
        const bar = SnackBars.show(context, label + " moved to Trash",
                                   { action: "Undo", persistent: true, onAction: function() { restore(0) } })
        if (!bar)
            return
        watch = trashedWatch.createObject(bar, { ids: ids })
        watch.emptied.connect(function() {
            if (SnackBars.current === bar)
                SnackBars.hide()
        })
    }
    // Whether ids are still in the Trash. It speaks only once it has seen
    // one of them there: until the list is read again after the move, an
    // older list may not hold them yet.
    property Component trashedWatch: Component {
        DriveItemsModel {
            property var ids: []
            property bool seen: false
            signal emptied()
            provider: "trashProvider"
            function holds(id) { return !seen || indexOf(id) >= 0 }
            function check() {
                if (!loaded)
                    return
                const any = ids.some(function(id) { return indexOf(id) >= 0 })
                if (any)
                    seen = true
                else if (seen)
                    emptied()
            }
            onCountChanged: check()
            onStateChanged: check()
            Component.onCompleted: check()
        }
    }

    function showBatchDeleteConfirmDialog(context, count, done) {
        const parent = Menus.host(context)
        if (!parent)
            return finish(done, false)
        Menus.present(component("ConfirmDialog"), parent, {
            title: "Move " + plural(count) + " to Trash?",
            message: "You can restore them from the Trash in Settings.",
            confirmLabel: "Move to Trash"
        }, function(ok) { finish(done, ok === true) })
    }

    function showDeleteForeverDialog(context, title, message, done) {
        const parent = Menus.host(context)
        if (!parent)
            return finish(done, false)
        Menus.present(component("ConfirmDialog"), parent,
                      { title: title, message: message, confirmLabel: "Delete forever" },
                      function(ok) { finish(done, ok === true) })
    }

    // ---- dialogs ----------------------------------------------------------

    function showNameDialog(context, properties, done) {
        const parent = Menus.host(context)
        if (!parent)
            return finish(done, null)
        Menus.present(component("NameDialog"), parent, properties, function(name) { finish(done, name) })
    }

    function showRenameDialog(context, currentName, done) {
        showNameDialog(context, { title: "Rename", fieldLabel: "Name", confirmLabel: "Rename",
                                  initialText: currentName }, done)
    }

    function showNewFolderDialog(context, done) {
        showNameDialog(context, { title: "New Folder", fieldLabel: "Folder name", confirmLabel: "Create",
                                  initialText: "" }, done)
    }

    // `options`: {title, excludeFolderIds}. Gives {folderId} ("" for Home) or null.
    function showMoveFolderPicker(context, options, done) {
        const parent = Menus.host(context)
        if (!parent)
            return finish(done, null)
        Menus.present(component("MoveFolderPicker"), parent, {
            title: options.title || "Move to",
            excludeFolderIds: options.excludeFolderIds || []
        }, function(dest) { finish(done, dest) })
    }

    // ---- new items ----------------------------------------------------------

    function performNewUploadAction(context, id, done) {
        const target = browser.currentFolderId
        switch (id) {
        case "folder":
            return showNewFolderDialog(context, function(name) {
                if (name === null)
                    return finish(done)
                then(App.fileActions.createFolder(name, target), function() { finish(done) })
            })
        case "upload_file":
            return browser.pickAndUploadFile(target).then(function() { finish(done) })
        case "upload_folder":
            return browser.pickAndUploadFolder(target).then(function() { finish(done) })
        case "add_existing":
            return addFromDrive(context, target, done)
        }
        finish(done)
    }

    readonly property var newActions: [
        { value: "folder", label: "New Folder", icon: "create_new_folder" },
        { value: "upload_file", label: "Upload File", icon: "upload_file" },
        { value: "upload_folder", label: "Upload Folder", icon: "drive_folder_upload" },
        { value: "add_existing", label: "Add from Kelpbox", icon: "page_arrow_right" }
    ]

    function showNewUploadMenu(context, anchor, done) {
        Menus.showPopMenu(context, anchor, newActions, function(value) {
            if (value === null || value === undefined || !mounted(context))
                return finish(done)
            performNewUploadAction(context, value, done)
        })
    }

    // Gives the chosen action id, or null.
    function showSpeedDialMenu(context, centreX, centreY, done) {
        const parent = Menus.host(context)
        if (!parent)
            return finish(done, null)
        Menus.present(component("SpeedDial"), parent, { centreX: centreX, centreY: centreY },
                      function(value) { finish(done, value) })
    }

    // ---- add from the drive -------------------------------------------------

    function addFromDrive(context, targetId, done) {
        const parent = Menus.host(context)
        if (!parent)
            return finish(done)
        const state = addState.createObject(flows, { targetId: targetId })
        Menus.present(component("AddFromDriveScreen"), parent, { targetId: targetId }, function(picked) {
            if (!picked || picked.length === 0) {
                state.destroy()
                return finish(done)
            }
            const groups = state.undoGroupsFor(picked)
            then(App.fileActions.moveMany(picked, targetId), function(refused) {
                const moved = picked.length - (refused || 0)
                const where = state.destinationName(targetId, "here")
                state.destroy()
                if (moved > 0)
                    SnackBars.show(parent, "Moved " + plural(moved) + " to " + where, {
                        action: "Undo", persistent: true, onAction: function() { undoMoves(parent, groups, 0) }
                    })
                finish(done)
            })
        })
    }
    property Component addState: Component { AddFromDriveState {} }

    function undoMoves(host, groups, i) {
        if (i >= groups.length)
            return
        App.fileActions.moveMany(groups[i].ids, groups[i].parentId).then(function(result) {
            if (result && result.ok)
                undoMoves(host, groups, i + 1)
            else
                SnackBars.show(host, "Couldn't undo: " + (result ? result.error : ""))
        })
    }

    // ---- sending --------------------------------------------------------------

    // Says why the file can't be sent, else opens the send sheet; once the
    // file went to a chat, says so.
    function showSendToChatSheet(context, file, done) {
        const host = Menus.host(context)
        App.fileActions.sendToChatBlocker(file.itemId).then(function(result) {
            if (!result || !result.ok)
                return finish(done)
            if (result.value) {
                SnackBars.show(host, result.value)
                return finish(done)
            }
            if (!host || !mounted(context))
                return finish(done)
            Menus.present(component("share/SendToChatSheet"), host, { file: file }, function(chat) {
                if (chat)
                    SnackBars.show(host, "Sent \"" + file.name + "\" to " + chat.title)
                finish(done)
            })
        })
    }
}
