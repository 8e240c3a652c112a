pragma Singleton
import QtQuick
import Kelpbox

// The sheets of signing in and connecting. Each opens over the window of
// `context` and calls `done` once with its answer.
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
        const parent = Menus.host(context)
        if (!parent) {
            if (done)
                done(null)
            return null
        }
        return Menus.present(component(name), parent, {}, done)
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
