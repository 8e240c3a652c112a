import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// One tab's own navigator, mirroring its stack in App.router.
StackView {
    id: stack
    property int branch: 0
    Component { id: pageComponent; RoutePage {} }

    pushEnter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 180 }
    }
    pushExit: Transition {}
    popEnter: Transition {}
    popExit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 }
    }

    Component.onCompleted: {
        const pages = App.router.branchStackVariant(branch)
        for (let i = 0; i < pages.length; ++i)
            stack.push(pageComponent, { page: pages[i] }, StackView.Immediate)
    }
    Connections {
        target: App.router
        function onBranchPushed(index, page) {
            if (index === stack.branch)
                stack.push(pageComponent, { page: page })
        }
        function onBranchPopped(index) {
            if (index === stack.branch)
                stack.pop()
        }
        function onBranchReset(index) {
            if (index === stack.branch)
                stack.pop(stack.get(0))
        }
    }
}
