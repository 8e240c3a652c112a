pragma Singleton
import QtQuick

// Ctrl+F, for the screens that have a search field. A handler gives true
// when it took the key; the latest added is asked first. `searchWanted`
// asks the Search tab to take the focus into its field once it shows.
QtObject {
    property var handlers: []
    property bool searchWanted: false

    function add(handler) { handlers = handlers.concat([handler]) }
    function remove(handler) { handlers = handlers.filter(function(h) { return h !== handler }) }

    function handle() {
        for (let i = handlers.length - 1; i >= 0; --i)
            if (handlers[i]())
                return true
        return false
    }

    // From a screen whose search bar leads to the Search tab.
    function goToSearch(router) {
        searchWanted = true
        router.go("/search")
    }
}
