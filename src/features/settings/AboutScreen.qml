import QtQuick
import Kelpbox

// "About & help": the name and version, what Kelpbox is, answers to common
// questions and the ways to reach its makers.
SettingsPage {
    id: root
    objectName: "AboutScreen"
    title: "About & help"
    maxContentWidth: 640

    AboutState { id: about }

    function openContact(link) {
        if (about.open(link) || !DriveFlows.mounted(root))
            return
        SnackBars.hide()
        SnackBars.show(root, "Couldn't open " + link)
    }

    Column {
        width: parent.width
        spacing: 6
        AppText { text: "Kelpbox"; textStyle: "headlineSmall"; pixelSize: 28; weight: Font.Bold }
        AppText {
            objectName: "about-version"
            visible: about.version !== ""
            text: "Version " + about.version
            textStyle: "labelSmall"
        }
        AppText {
            width: parent.width
            topPadding: 6
            text: "A calm, private home for your files, backed by your own Telegram account: upload anything, organize it in folders, and open it on any of your devices."
            wrapMode: Text.Wrap
        }
    }

    AboutSection {
        key: "use"
        icon: "menu_book"
        title: "How to use"
        entries: [
            ["Get your Telegram app ID (once)", "Kelpbox connects to Telegram with an app ID of your own. Log in at my.telegram.org with your phone number (the code arrives in Telegram), open \"API development tools\", create an app with any name, and copy \"App api_id\" and \"App api_hash\" into Kelpbox. It's free and takes a couple of minutes."],
            ["Sign in", "Enter your phone number and the code Telegram sends you. Kelpbox makes a private \"Kelpbox Storage\" channel in your account to keep your files in."],
            ["Add files", "Tap + to upload files or a whole folder. You can also share files to Kelpbox from other apps, or on a computer, drag them onto the window or onto a folder. Anything you forward to the \"Kelpbox Storage\" channel in Telegram shows up too."],
            ["Organize", "Make folders, then rename, move, favorite or delete files from the ⋮ menu or by swiping. Long-press or drag across files to select several. Sort rules (Settings → Telegram Storage) file new uploads into folders automatically."],
            ["Find things", "Search by name, see what you opened lately in Recent, your starred files in Favorites, and all pictures and videos in Photos. Songs play from Music, even with the screen off."],
            ["Open and share", "Tap a file to preview it: photos, videos, PDFs, documents and music open right in the app. Share it to other apps, or send it to a Telegram chat."],
            ["Use it offline", "Keep a folder offline to have it on this device without internet. Settings → On this device shows the space used and lets you clear downloads."],
            ["Back up your camera", "Settings → Camera Backup uploads new photos and videos on its own, over Wi-Fi if you prefer."],
            ["Keep it private", "Settings → Security: lock the app with your fingerprint or PIN, and turn on encryption so files are unreadable to anyone but you, Telegram included."],
            ["Deleted something?", "It goes to Trash first (Settings → Trash), where you can restore it or delete it for good."]
        ]
    }

    AboutSection {
        key: "privacy"
        icon: "lock"
        title: "Privacy"
        entries: [
            ["Where your files are", "In your own Telegram account, in a private channel only you can see. Kelpbox has no server of its own and no copy of your files."],
            ["Who can see them", "Only you, signed in to your Telegram account. With encryption on, the files are scrambled before they leave your device, so not even Telegram can read them. Keep your encryption password safe: without it, encrypted files can't be opened."],
            ["Signing in", "Handled by Telegram with your phone number and code. Kelpbox never sees your Telegram password."],
            ["On this device", "Files you open or keep offline, and thumbnails, are kept on the device so they open fast. Clear them any time in Settings → On this device."],
            ["Stopping", "Sign out in Settings → Telegram Storage. Your files stay in your Telegram channel; delete the channel in Telegram to remove them completely."]
        ]
    }

    AboutSection {
        key: "trouble"
        icon: "build"
        title: "Troubleshooting"
        entries: [
            ["The sign-in code doesn't arrive", "Telegram usually sends it as a message in the Telegram app, not by SMS. Check your chats, wait a minute, then tap resend."],
            ["my.telegram.org says \"ERROR\" when I create the app", "Turn off any VPN or ad blocker, open it in Chrome, and use a Short name of 5 to 32 letters with no spaces. If it still fails, try again a few hours later: Telegram limits how often this can be tried."],
            ["An upload is stuck", "Check your internet: uploads continue where they stopped once you're back online. Open the transfers sheet to see progress or retry."],
            ["Files missing on another device", "Sign in with the same Telegram account there, and pull down to refresh. New files appear within a few seconds."],
            ["Camera Backup stopped", "Allow Kelpbox access to photos, and set Settings → Apps → Kelpbox → Battery to Unrestricted so the phone doesn't pause it."],
            ["Phone storage is full", "Settings → On this device → clear downloads. Your files stay safe in Telegram."],
            ["New version won't install", "Uninstall Kelpbox first, then install the new one and sign in again. Your files are all still in Telegram."]
        ]
    }

    Column {
        width: parent.width
        spacing: 8
        AboutHeading { icon: "chat_bubble_outline"; title: "Contact" }
        AppText {
            width: parent.width
            text: "Questions, ideas or something not working? Get in touch."
            textStyle: "bodySmall"
            wrapMode: Text.Wrap
        }
        AboutCard {
            Repeater {
                model: about.contacts
                SettingsRow {
                    required property var modelData
                    objectName: "contact-" + modelData.label.toLowerCase()
                    icon: modelData.icon
                    title: modelData.label
                    subtitle: modelData.shown
                    onTapped: root.openContact(modelData.link)
                    Icon { name: "open_in_new"; size: 18; anchors.verticalCenter: parent.verticalCenter }
                }
            }
        }
    }
}
