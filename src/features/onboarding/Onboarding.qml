pragma Singleton
import QtQuick

// The sheets of signing in and connecting. Each opens over the window of
// `context` and calls `done` once with its answer; the keyboard focus goes
// back to where it was. This file must not import its own module: the
// module's other singletons would then depend on each other.
QtObject {
    property var components: ({})

    function component(name) {
        if (!components[name]) {
            const c = Qt.createComponent("qrc:/Kelpbox/features/onboarding/" + name + ".qml")
            if (c.status === Component.Error)
                console.warn(c.errorString())
            components[name] = c
        }
        return components[name]
    }

    function open(name, context, done) {
        const window = context ? context.Window.window : null
        if (!window) {
            if (done)
                done(null)
            return null
        }
        const focused = window.activeFocusItem
        const sheet = component(name).createObject(window.contentItem, {})
        sheet.finished.connect(function(value) {
            if (focused && focused.visible && focused.Window.window)
                focused.forceActiveFocus(Qt.OtherFocusReason)
            if (done)
                done(value)
            sheet.destroy()
        })
        sheet.open()
        return sheet
    }

    // Gives the country chosen, or null when dismissed.
    function showCountryPicker(context, done) {
        return open("CountryPicker", context, done)
    }

    // Gives true when the sheet closed because a bot session was stored,
    // false when it was closed in any other way.
    function showTelegramConnectSheet(context, done) {
        return open("BotConnectSheet", context, function(value) {
            if (done)
                done(value === true)
        })
    }
}
