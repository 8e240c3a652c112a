import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Pdf
import QtQuick.Shapes
import Kelpbox

// A PDF on this device as a column of pages that fit the width. The pill at
// the bottom shows the page and opens "Go to page"; the thumb on the right
// names the page while dragged; the search bar finds and highlights text.
// Links inside the document open only on the web or as mail.
// Keys: Page Up/Down and the arrows page, + and - (or Ctrl and the wheel)
// zoom, Ctrl+F searches, Escape closes the search.
Item {
    id: root
    property string path
    objectName: "pdf-reader"
    property int currentPage: 1
    readonly property int pageCount: doc.pageCount
    property bool searchOpen: false
    property real zoom: 1
    focus: true
    // The document on this device cannot be read (damaged, not a PDF, or locked by a password).
    readonly property bool unreadableDocument: doc.unreadable
    signal unreadable()

    PdfFile {
        id: doc
        path: root.path
        onStatusChanged: if (doc.unreadable) root.unreadable()
    }
    PdfTextSearch {
        id: finder
        document: doc.document
        onCurrentChanged: root.showCurrentMatch()
    }

    function goToPage(page) {
        const p = Math.max(1, Math.min(pageCount, page))
        pages.positionViewAtIndex(p - 1, ListView.Beginning)
        currentPage = p
    }
    function openSearch() {
        if (pageCount < 1)
            return
        searchOpen = true
        Qt.callLater(function() { if (bar.item) bar.item.focusField() })
    }
    function closeSearch() {
        finder.reset()
        searchOpen = false
        root.forceActiveFocus()
    }
    function showCurrentMatch() {
        const page = finder.currentPage
        if (page < 0)
            return
        pages.positionViewAtIndex(page, ListView.Contain)
        const holder = pages.itemAtIndex(page)
        if (holder) {
            const r = finder.currentRect
            const y = holder.y + r.y * holder.pageScale - pages.height / 3
            pages.contentY = Math.max(pages.originY, Math.min(y, pages.contentHeight + pages.originY - pages.height))
        }
        currentPage = page + 1
    }
    function openGoToPage() {
        if (pageCount < 1)
            return
        Menus.present(goToPageDialog, Menus.host(root), { currentPage: currentPage, pageCount: pageCount }, function(text) {
            if (text === null || text === undefined)
                return
            const target = Viewers.goToPageTarget(text, root.pageCount)
            if (target > 0)
                root.goToPage(target)
        })
    }
    Component { id: goToPageDialog; GoToPageDialog {} }

    Keys.onPressed: function(event) {
        if (event.key === Qt.Key_PageDown || event.key === Qt.Key_Right) {
            goToPage(currentPage + 1)
        } else if (event.key === Qt.Key_PageUp || event.key === Qt.Key_Left) {
            goToPage(currentPage - 1)
        } else if (event.key === Qt.Key_Down) {
            pages.flick(0, -800)
        } else if (event.key === Qt.Key_Up) {
            pages.flick(0, 800)
        } else if (event.key === Qt.Key_Plus || event.key === Qt.Key_Equal) {
            zoom = Math.min(4, zoom * 1.25)
        } else if (event.key === Qt.Key_Minus) {
            zoom = Math.max(0.5, zoom / 1.25)
        } else {
            return
        }
        event.accepted = true
    }
    // Escape closes the search first, and only then the page.
    readonly property var backHandler: function() {
        if (!root.searchOpen || !root.visible)
            return false
        root.closeSearch()
        return true
    }
    // Ctrl+F opens the document's own search.
    readonly property var findHandler: function() {
        if (!root.visible)
            return false
        root.openSearch()
        return true
    }
    Component.onCompleted: {
        BackActions.add(backHandler)
        FindActions.add(findHandler)
        forceActiveFocus()
    }
    Component.onDestruction: {
        BackActions.remove(backHandler)
        FindActions.remove(findHandler)
    }

    Rectangle {
        anchors.fill: parent
        color: App.theme.dark ? "#101014" : "#E6E6EA"
    }
    ListView {
        id: pages
        objectName: "pdf-pages"
        anchors.fill: parent
        clip: true
        spacing: 12
        topMargin: 12
        bottomMargin: 72
        model: root.pageCount
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: Math.max(width, (width - 32) * root.zoom + 32)
        flickableDirection: Flickable.AutoFlickIfNeeded
        onContentYChanged: {
            const at = indexAt(width / 2, contentY + height / 3)
            if (at >= 0)
                root.currentPage = at + 1
        }
        ScrollBar.vertical: ScrollBar {
            id: thumb
            objectName: "pdf-scroll-thumb"
            policy: ScrollBar.AlwaysOn
            width: 14
            contentItem: Rectangle {
                implicitWidth: 6
                radius: 3
                color: App.theme.alpha(App.theme.text, thumb.pressed ? 0.5 : 0.3)
                Rectangle {
                    objectName: "pdf-thumb-label"
                    visible: thumb.pressed || thumb.active
                    anchors.right: parent.left
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: label.implicitWidth + 16
                    height: 26
                    radius: 13
                    color: Qt.rgba(0, 0, 0, 0.72)
                    Text {
                        id: label
                        anchors.centerIn: parent
                        text: root.pageCount > 0 ? String(root.currentPage) : ""
                        color: "white"
                        font: App.theme.font("labelMedium")
                    }
                }
            }
        }
        ScrollBar.horizontal: ScrollBar { visible: root.zoom > 1 }

        delegate: Item {
            id: holder
            required property int index
            readonly property size points: doc.pagePointSize(index)
            readonly property real pageScale: (Math.min(pages.width - 32, 1100) * root.zoom) / Math.max(1, points.width)
            objectName: "pdf-page-" + (index + 1)
            width: pages.contentWidth
            height: points.height * pageScale

            Rectangle {
                id: paper
                width: holder.points.width * holder.pageScale
                height: holder.height
                x: Math.max(16, (holder.width - width) / 2)
                color: "white"
                // Not PdfPageImage: in 6.4 its threaded loading reads the document
                // after a closed reader has destroyed it.
                Image {
                    objectName: "pdf-page-image"
                    anchors.fill: parent
                    asynchronous: true
                    fillMode: Image.PreserveAspectFit
                    sourceSize.width: Math.ceil(paper.width * Screen.devicePixelRatio)
                    source: Viewers.pdfPageUrl(root.path, holder.index)
                }
                Shape {
                    id: highlights
                    objectName: "pdf-highlights"
                    anchors.fill: parent
                    ShapePath {
                        strokeWidth: -1
                        fillColor: App.theme.alpha(App.theme.secondary, 0.55)
                        scale: Qt.size(holder.pageScale, holder.pageScale)
                        PathMultiline { id: hits; paths: [] }
                    }
                    ShapePath {
                        strokeWidth: 2 / holder.pageScale
                        strokeColor: App.theme.brand
                        fillColor: App.theme.alpha(App.theme.brand, 0.35)
                        scale: Qt.size(holder.pageScale, holder.pageScale)
                        PathMultiline { id: current; paths: [] }
                    }
                    function refresh() {
                        hits.paths = finder.highlightsOnPage(holder.index)
                        current.paths = finder.currentPage === holder.index ? finder.currentHighlights() : []
                    }
                    Component.onCompleted: refresh()
                    Connections {
                        target: finder
                        function onResultsChanged() { highlights.refresh() }
                        function onCurrentChanged() { highlights.refresh() }
                    }
                }
                Repeater {
                    model: PdfLinkModel {
                        id: links
                        page: holder.index
                        Component.onCompleted: doc.attachLinks(links)
                    }
                    delegate: MouseArea {
                        required property rect rectangle
                        required property url url
                        required property int page
                        objectName: "pdf-link"
                        x: rectangle.x * holder.pageScale
                        y: rectangle.y * holder.pageScale
                        width: rectangle.width * holder.pageScale
                        height: rectangle.height * holder.pageScale
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            if (page >= 0)
                                root.goToPage(page + 1)
                            else if (!Viewers.openLink(url))
                                SnackBars.show(root, "Only web and mail links open from a document")
                        }
                    }
                }
            }
        }
    }
    WheelHandler {
        target: null
        acceptedModifiers: Qt.ControlModifier
        onWheel: function(event) {
            root.zoom = event.angleDelta.y > 0 ? Math.min(4, root.zoom * 1.1) : Math.max(0.5, root.zoom / 1.1)
        }
    }

    Rectangle {
        objectName: "pdf-page-pill"
        visible: root.pageCount >= 1
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        width: pillText.implicitWidth + 28
        height: 34
        radius: 17
        color: Qt.rgba(0, 0, 0, 0.72)
        Text {
            id: pillText
            objectName: "pdf-page-pill-text"
            anchors.centerIn: parent
            text: root.currentPage + " / " + root.pageCount
            color: "white"
            font: App.theme.font("labelLarge")
        }
        Tappable {
            anchors.fill: parent
            ringRadius: 17
            Accessible.name: "Go to page"
            onTapped: root.openGoToPage()
        }
    }

    Rectangle {
        objectName: "pdf-search-button"
        visible: !root.searchOpen
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 16
        anchors.rightMargin: 28
        width: 44
        height: 44
        radius: 22
        color: App.theme.surface
        border.width: 1
        border.color: App.theme.border
        opacity: searchButton.interactive ? 1 : 0.45
        IconButton {
            id: searchButton
            objectName: "pdf-search-open"
            anchors.centerIn: parent
            icon: "search"
            tooltip: "Search in document"
            interactive: root.pageCount >= 1
            onTapped: root.openSearch()
        }
    }
    Loader {
        id: bar
        active: root.searchOpen
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 12
        anchors.rightMargin: 24
        sourceComponent: PdfSearchBar { search: finder; onClosed: root.closeSearch() }
    }
}
