import QtQuick
import Kelpbox

// The connection, sign-in and disconnect controls of Telegram storage.
Item {
    objectName: "telegram-storage-section"
    width: parent ? parent.width : 0
    implicitHeight: title.implicitHeight
    AppText { id: title; text: "Telegram Storage"; textStyle: "bodySmall" }
}
