pragma Singleton
import QtQuick

// Pages that consume the back action before the router pops. A handler gives
// true when it used the action.
QtObject {
    property var handlers: []

    function add(handler) { handlers = handlers.concat([handler]) }
    function remove(handler) { handlers = handlers.filter(function(h) { return h !== handler }) }

    function handle(router) {
        for (let i = handlers.length - 1; i >= 0; --i)
            if (handlers[i]())
                return true
        return router.handleBack()
    }
}
