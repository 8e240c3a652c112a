pragma Singleton
import QtQuick

// The shared menus. Each opens one modal popup over the window of `context`
// and calls `done` once with the chosen value, or with null when dismissed.
QtObject {
    // Made on first use: the menus import this module, so this file must not name them.
    property Component popMenuComponent: null
    property Component actionSheetComponent: null
    property Component actionMenuComponent: null

    function component(name) {
        const c = Qt.createComponent("qrc:/Kelpbox/core/menus/" + name + ".qml")
        if (c.status === Component.Error)
            console.warn(c.errorString())
        return c
    }

    function host(context) {
        return context && context.Window.window ? context.Window.window.contentItem : null
    }

    // Opens a popup of `type` on `parent`; it reports once, then goes.
    function present(type, parent, properties, done) {
        const popup = type.createObject(parent, properties)
        popup.finished.connect(function(value) { done(value); popup.destroy() })
        popup.open()
        return popup
    }

    // The adaptive action menu: a bottom sheet with `header` below 600 wide,
    // else a popup menu at `position` ({x, y} in window coordinates).
    // `actions`: [{value, label, icon, destructive}].
    function showAdaptiveActions(context, actions, header, position, done) {
        const parent = host(context)
        if (!parent) { done(null); return null }
        const narrow = parent.width < 600
        if (!actionSheetComponent) {
            actionSheetComponent = component("ActionSheet")
            actionMenuComponent = component("ActionMenu")
        }
        return present(narrow ? actionSheetComponent : actionMenuComponent, parent, {
            actions: actions, header: header || null,
            menuX: position ? position.x : 0, menuY: position ? position.y : 0
        }, done)
    }

    // The anchored pop menu. `anchor`: {left, top, right, corner}; `items`: [{value, label, icon}].
    function showPopMenu(context, anchor, items, done) {
        const parent = host(context)
        if (!parent) { done(null); return null }
        if (!popMenuComponent)
            popMenuComponent = component("PopMenu")
        return present(popMenuComponent, parent, { anchor: anchor, items: items }, done)
    }

    // Below `item`, left edges aligned; the card grows from its top-left corner.
    function anchorBelow(item) {
        const parent = host(item)
        const p = item.mapToItem(parent, 0, 0)
        return { left: p.x, top: p.y + item.height + 6, right: undefined, corner: "topLeft" }
    }

    // Below `item`, right edges aligned; the card grows from its top-right corner.
    function anchorBelowEnd(item) {
        const parent = host(item)
        const p = item.mapToItem(parent, 0, 0)
        return { left: undefined, top: p.y + item.height + 6, right: parent.width - (p.x + item.width),
                 corner: "topRight" }
    }
}
