pragma Singleton
import QtQuick

// The shared menus. Each opens one modal popup over the window of `context`
// and calls `done` (when given) once with the chosen value, or with null when
// dismissed. The keyboard focus goes back to where it was when the menu closes.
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
        const window = parent.Window.window
        const focused = window ? window.activeFocusItem : null
        const popup = type.createObject(parent, properties)
        popup.finished.connect(function(value) {
            if (focused && focused.visible && focused.Window.window)
                focused.forceActiveFocus(Qt.OtherFocusReason)
            if (done)
                done(value)
            popup.destroy()
        })
        popup.open()
        return popup
    }

    // The adaptive action menu: a bottom sheet with `header` below 600 wide,
    // else a popup menu at `position` ({x, y} in window coordinates). A sheet
    // whose window grows to 600 or more gives way to the popup menu, which
    // then answers in its place, at the middle of `context` when that is still
    // on screen. `actions`: [{value, label, icon, destructive}].
    function showAdaptiveActions(context, actions, header, position, done) {
        const parent = host(context)
        if (!parent) {
            if (done)
                done(null)
            return null
        }
        if (!actionSheetComponent) {
            actionSheetComponent = component("ActionSheet")
            actionMenuComponent = component("ActionMenu")
        }
        const properties = {
            actions: actions, header: header || null,
            menuX: position ? position.x : 0, menuY: position ? position.y : 0
        }
        if (parent.width >= 600)
            return present(actionMenuComponent, parent, properties, done)
        let handedOver = false
        const sheet = present(actionSheetComponent, parent, properties, function(value) {
            if (!handedOver && done)
                done(value)
        })
        sheet.widened.connect(function() {
            handedOver = true
            sheet.close()
            if (context && context.visible && context.Window.window) {
                const middle = context.mapToItem(parent, context.width / 2, context.height / 2)
                properties.menuX = middle.x
                properties.menuY = middle.y
            }
            present(actionMenuComponent, parent, properties, done)
        })
        return sheet
    }

    // The anchored pop menu. `anchor`: {left, top, right, corner}, and, to
    // follow its button when the window changes, `item` and `follow(item)`
    // giving the anchor again. `items`: [{value, label, icon}]. Opened from
    // the keyboard, its first entry starts highlighted.
    function showPopMenu(context, anchor, items, done) {
        const parent = host(context)
        if (!parent) {
            if (done)
                done(null)
            return null
        }
        if (!popMenuComponent)
            popMenuComponent = component("PopMenu")
        return present(popMenuComponent, parent,
                       { anchor: anchor, items: items, currentIndex: context.activeFocus ? 0 : -1 }, done)
    }

    // Below `item`, left edges aligned; the card grows from its top-left corner.
    function anchorBelow(item) {
        const parent = host(item)
        const p = item.mapToItem(parent, 0, 0)
        return { left: p.x, top: p.y + item.height + 6, right: undefined, corner: "topLeft",
                 item: item, follow: anchorBelow }
    }

    // Below `item`, right edges aligned; the card grows from its top-right corner.
    function anchorBelowEnd(item) {
        const parent = host(item)
        const p = item.mapToItem(parent, 0, 0)
        return { left: undefined, top: p.y + item.height + 6, right: parent.width - (p.x + item.width),
                 corner: "topRight", item: item, follow: anchorBelowEnd }
    }
}
