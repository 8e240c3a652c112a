pragma Singleton
import QtQuick
import Kelpbox

// The passphrase dialogs, opened on the window of `context`. Each calls
// `done` once when it closes. One unlock dialog at a time: the banner and the
// security section may both ask for it.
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

    function showEnableEncryptionDialog(context, done) {
        const parent = Menus.host(context)
        if (!parent)
            return done ? done() : undefined
        if (!enableComponent)
            enableComponent = component("EnableEncryptionDialog")
        Menus.present(enableComponent, parent, {}, function() { if (done) done() })
    }

    function showUnlockDialog(context, done) {
        const parent = Menus.host(context)
        if (!parent || openUnlock)
            return done ? done() : undefined
        if (!unlockComponent)
            unlockComponent = component("UnlockDialog")
        openUnlock = Menus.present(unlockComponent, parent, {}, function() {
            openUnlock = null
            if (done)
                done()
        })
    }
}
