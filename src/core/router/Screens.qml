pragma Singleton
import QtQuick

// Where the screen of each name the router uses lives. Addresses, not
// components: the screens import this module themselves.
QtObject {
    readonly property var urls: ({
        "WelcomeScreen": "qrc:/Kelpbox/features/onboarding/WelcomeScreen.qml",
        "SignInScreen": "qrc:/Kelpbox/features/onboarding/SignInScreen.qml",
        "AppShell": "qrc:/Kelpbox/core/shell/AppShell.qml",
        "PhotosScreen": "qrc:/Kelpbox/features/photos/PhotosScreen.qml",
        "DeviceStorageScreen": "qrc:/Kelpbox/features/settings/DeviceStorageScreen.qml",
        "AboutScreen": "qrc:/Kelpbox/features/settings/AboutScreen.qml",
        "SortRulesScreen": "qrc:/Kelpbox/features/settings/SortRulesScreen.qml",
        "TrashScreen": "qrc:/Kelpbox/features/trash/TrashScreen.qml",
        "MusicLibraryScreen": "qrc:/Kelpbox/features/music/MusicLibraryScreen.qml",
        "NowPlayingScreen": "qrc:/Kelpbox/features/player/NowPlayingScreen.qml",
        "FilePreviewScreen": "qrc:/Kelpbox/features/preview/FilePreviewScreen.qml",
        "NotFoundScreen": "qrc:/Kelpbox/core/router/NotFoundScreen.qml",
        "HomeScreen": "qrc:/Kelpbox/features/home/HomeScreen.qml",
        "FilesScreen": "qrc:/Kelpbox/features/files/FilesScreen.qml",
        "RecentScreen": "qrc:/Kelpbox/features/recent/RecentScreen.qml",
        "FavoritesScreen": "qrc:/Kelpbox/features/favorites/FavoritesScreen.qml",
        "SearchScreen": "qrc:/Kelpbox/features/search/SearchScreen.qml",
        "SettingsScreen": "qrc:/Kelpbox/features/settings/SettingsScreen.qml"
    })
    function urlOf(screen) {
        return urls[screen] || urls["NotFoundScreen"]
    }
}
