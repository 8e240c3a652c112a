pragma Singleton
import QtQuick

// The navigation entries; a tab's index is its branch index.
QtObject {
    readonly property var tabs: [
        { label: "Home", icon: "outlined:home", selectedIcon: "home", path: "/home" },
        { label: "Files", icon: "outlined:folder", selectedIcon: "folder", path: "/files" },
        { label: "Recent", icon: "history", selectedIcon: "history", path: "/recent" },
        { label: "Favorites", icon: "star_border", selectedIcon: "star", path: "/favorites" },
        { label: "Search", icon: "search", selectedIcon: "search", path: "/search" },
        { label: "Settings", icon: "outlined:settings", selectedIcon: "settings", path: "/settings" }
    ]
    readonly property var extra: [
        { label: "Photos", icon: "outlined:photo_library", selectedIcon: "photo_library", path: "/photos" },
        { label: "Trash", icon: "delete_outline", selectedIcon: "delete", path: "/trash" }
    ]
    // A tab tapped: shown, and sent back to its first route when it already was.
    function selectTab(router, index) {
        router.goBranch(index, router.branchIndex === index)
    }
}
