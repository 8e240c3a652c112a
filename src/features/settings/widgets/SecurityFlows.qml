pragma Singleton
import QtQuick

// The passphrase dialogs, opened on the window of `context`. Each calls
// `done` once when it closes. One unlock dialog at a time: the banner and the
// security section may both ask for it.
// This file must not import its own module: the module's other singletons use it.
QtObject {
    property Component enableComponent: null
    property Component unlockComponent: null
    property var openUnlock: null

    function component(name) {
        const c = Qt.createComponent("qrc:/Kelpbox/features/settings/widgets/" + name + ".qml")
        if (c.status === Component.Error)
            console.warn(c.errorString())
        return c
    }

    function host(context) {
        return context && context.Window.window ? context.Window.window.contentItem : null
    }

    // Opens the dialog on `parent`; focus goes back where it was when it closes.
    function present(type, parent, done) {
        const window = parent.Window.window
        const focused = window ? window.activeFocusItem : null
        const dialog = type.createObject(parent, {})
        dialog.finished.connect(function() {
            if (focused && focused.visible && focused.Window.window)
                focused.forceActiveFocus(Qt.OtherFocusReason)
            if (done)
                done()
            dialog.destroy()
        })
        dialog.open()
        return dialog
    }

    function showEnableEncryptionDialog(context, done) {
        const parent = host(context)
        if (!parent)
            return done ? done() : undefined
        if (!enableComponent)
            enableComponent = component("EnableEncryptionDialog")
        present(enableComponent, parent, done)
    }

    function showUnlockDialog(context, done) {
        const parent = host(context)
        if (!parent || openUnlock)
            return done ? done() : undefined
        if (!unlockComponent)
            unlockComponent = component("UnlockDialog")
        openUnlock = present(unlockComponent, parent, function() {
            openUnlock = null
            if (done)
                done()
        })
    }
}
