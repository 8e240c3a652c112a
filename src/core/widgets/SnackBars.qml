pragma Singleton
import QtQuick

// The window's one snack bar: a new message replaces the one showing at once.
// This file must not import its own module: the module's other singletons use it.
QtObject {
    property Component component: null
    property var current: null

    // `options`: {action: label, onAction: function, persistent: bool, ms: number}.
    function show(context, text, options) {
        const opts = options || {}
        const parent = context && context.Window.window ? context.Window.window.contentItem : null
        if (!parent)
            return null
        hide()
        if (!component)
            component = Qt.createComponent("qrc:/Kelpbox/core/widgets/SnackBar.qml")
        const bar = component.createObject(parent, {
            text: text, actionLabel: opts.action || "", action: opts.onAction || null,
            persistent: !!opts.persistent, duration: opts.ms || 4000
        })
        bar.finished.connect(function() {
            if (current === bar)
                current = null
            bar.destroy()
        })
        current = bar
        bar.open()
        return bar
    }

    function hide() {
        if (current) {
            const bar = current
            current = null
            bar.close()
        }
    }
}
