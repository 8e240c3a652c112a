import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The root navigator, mirroring App.router's root stack.
Item {
    id: root
    // How high what floats over the foot of the page on top reaches (the
    // page says so with its own snackBarFloor): snack bars stand above it.
    readonly property real snackBarFloor: {
        const page = stack.currentItem ? stack.currentItem.item : null
        return page && page.snackBarFloor !== undefined ? page.snackBarFloor : 0
    }
    Component { id: pageComponent; RoutePage {} }

    StackView {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent

        readonly property Transition slideUpEnter: Transition {
            NumberAnimation { property: "y"; from: stack.height; to: 0; duration: 300; easing.type: Easing.OutCubic }
        }
        readonly property Transition slideDownExit: Transition {
            NumberAnimation { property: "y"; from: 0; to: stack.height; duration: 300; easing.type: Easing.InCubic }
        }
        readonly property Transition stay: Transition {}
        readonly property Transition fadeIn: Transition {
            ParallelAnimation {
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutCubic }
                NumberAnimation { property: "scale"; from: 0.98; to: 1; duration: 200; easing.type: Easing.OutCubic }
            }
        }
        readonly property Transition fadeOut: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 160; easing.type: Easing.InCubic }
        }
        pushEnter: fadeIn
        pushExit: stay
        popEnter: stay
        popExit: fadeOut
        replaceEnter: fadeIn
        replaceExit: fadeOut
    }

    function transitionOf(item) {
        return item && item.page ? item.page.transition : ""
    }

    function push(page, immediate) {
        const slide = page.transition === "slideUp"
        stack.pushEnter = slide ? stack.slideUpEnter : stack.fadeIn
        stack.push(pageComponent, { page: page }, immediate ? StackView.Immediate : StackView.PushTransition)
    }

    function rebuild(pages) {
        stack.clear(StackView.Immediate)
        for (let i = 0; i < pages.length; ++i)
            push(pages[i], true)
    }

    Component.onCompleted: rebuild(App.router.rootStack)

    Connections {
        target: App.router
        function onRootPushed(page) { root.push(page, false) }
        function onRootPopped() {
            stack.popExit = root.transitionOf(stack.currentItem) === "slideUp" ? stack.slideDownExit : stack.fadeOut
            stack.pop()
        }
        function onRootPoppedTo(depth) { stack.pop(stack.get(depth - 1)) }
        function onRootReplaced(pages) {
            if (pages.length === 1) {
                stack.replace(null, pageComponent, { page: pages[0] })
            } else {
                root.rebuild(pages)
            }
        }
    }
}
