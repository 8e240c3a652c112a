import QtQuick
import Kelpbox

// Invisible, in the shell for its whole life: shows one save sheet per share
// that another application sends in, one after another in arrival order.
Item {
    id: root
    objectName: "incoming-shares"
    width: 0
    height: 0

    IncomingShareQueue {
        id: queue
        onShowSheet: function(files) {
            const host = Menus.host(root)
            if (!host)
                return queue.sheetClosed()
            Menus.present(sheetComponent, host, { files: files }, function() { queue.sheetClosed() })
        }
    }
    Component { id: sheetComponent; SaveSharedSheet {} }
}
