import QtQuick
import Kelpbox

Rectangle {
    color: App.theme.background
}
