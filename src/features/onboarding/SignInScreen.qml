import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "SignInScreen"
    title: "Sign in with Telegram"
    icon: "send"
    message: "Account sign-in is still being built. Go back to look around with sample files."
}
