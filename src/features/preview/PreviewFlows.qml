import QtQuick
import Kelpbox

// The preview's content actions: get the file onto the device, then open,
// save or share it; and the details sheet. Each reports in a snack bar on
// the window it was started from and leaves the preview as it was. (An
// object per user rather than a singleton: a singleton of this module may
// not import the module.)
QtObject {
    id: flows
    property var components: ({})

    function component(name) {
        if (!components[name]) {
            const c = Qt.createComponent("qrc:/Kelpbox/features/preview/" + name + ".qml")
            if (c.status === Component.Error)
                console.warn(c.errorString())
            components[name] = c
        }
        return components[name]
    }

    // Calls done(path) with the local file, or done(null) after saying why not.
    function ensureLocalCopy(context, file, done) {
        const host = Menus.host(context)
        Viewers.ensureLocalCopy(file.id).then(function(r) {
            if (r && r.ok)
                return done(r.value)
            if (host)
                SnackBars.show(host, r ? r.error : "Couldn't download the file.")
            done(null)
        })
    }

    function openFileExternally(context, file) {
        const host = Menus.host(context)
        const open = function() {
            ensureLocalCopy(host, file, function(path) {
                if (!path)
                    return
                const r = Viewers.openFile(path)
                if (r.outcome === "noApp")
                    SnackBars.show(host, "No app on this device can open this file", { ms: 4000 })
                else if (r.outcome === "failed")
                    SnackBars.show(host, r.message)
            })
        }
        if (!Viewers.opensAsProgram(file.name))
            return open()
        // Programs, scripts, installers and shortcuts run when opened: the user says so first.
        Menus.present(DriveFlows.component("ConfirmDialog"), host, {
            title: "Open \"" + file.name + "\"?",
            message: "This file can run a program on this computer. Open it only if you trust where it came from.",
            confirmLabel: "Open"
        }, function(ok) {
            if (ok === true)
                open()
        })
    }

    function saveFileToDevice(context, file) {
        const host = Menus.host(context)
        ensureLocalCopy(host, file, function(path) {
            if (!path)
                return
            Viewers.saveCopy(path, file.name).then(function(r) {
                if (!r || !r.ok)
                    SnackBars.show(host, "Couldn't save: " + (r ? r.error : ""))
                else if (r.value)
                    SnackBars.show(host, "Saved " + file.name)
            })
        })
    }

    function shareFile(context, file) {
        const host = Menus.host(context)
        ensureLocalCopy(host, file, function(path) {
            if (path)
                shareLocalFile(host, path)
        })
    }

    // Shows the file on the desktop, selected in the file manager where there is one.
    function shareLocalFile(host, path) {
        Viewers.share(path).then(function(shared) {
            if (!shared && host)
                SnackBars.show(host, "No app on this device can share this file")
        })
    }

    function showFileDetailsSheet(context, file) {
        const host = Menus.host(context)
        if (host)
            Menus.present(component("FileDetailsSheet"), host, { file: file }, null)
    }
}
