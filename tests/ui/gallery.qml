import QtQuick
import QtQuick.Layouts
import Quenholt.Ui

// Every element of the screen kit in the launcher's frame, with the kind of data the screens give them.
// `scene` picks one of a few views: "game", "login", "settings" or "failed".
Item {
    id: gallery

    property string scene: "game"

    LauncherLayout {
        anchors.fill: parent
        title: "VELDSPIRE"
        tagline: "Your job is your class"
        versionLine: "Launcher 1.11.3"
        statusLine: gallery.scene === "failed" ? "" : "Veldhollow · 212 of 500 online"
        body: gallery.scene === "login" ? login : gallery.scene === "settings" ? settings
            : gallery.scene === "failed" ? failed : game
        side: gallery.scene === "game" || gallery.scene === "settings" ? sideColumn : null
        news: newsStrip
    }

    Component {
        id: game

        ColumnLayout {
            spacing: Theme.gap

            Heading { text: "Getting the game ready" }
            Note { text: "Downloading 187 of 1,240 MB" }
            ProgressLine { value: 0.15; leftText: "File 38 of 412"; rightText: "12.4 MB/s · about 2 min left" }
            Item { implicitHeight: 4 }
            MainButton { label: "Play" }
            ColumnLayout {
                spacing: 2
                Layout.topMargin: 6
                Note { text: "Your invite code:" }
                CopyLine { value: "VELD-7Q2K-M4XP"; copyTooltip: "Copy invite code"; copiedTooltip: "Copied" }
                Note { text: "3 invites left" }
            }
            Note { text: "Logged in as maren@example.com" }
            ColumnLayout {
                spacing: 2
                QuietLink { label: "Settings"; pressAction: () => {} }
                QuietLink { label: "Log out" }
            }
        }
    }

    Component {
        id: login

        ColumnLayout {
            spacing: Theme.gap

            Heading { text: "Log in" }
            LabelledField { label: "Email"; text: "maren@example"; error: true; keyboardType: Qt.ImhEmailCharactersOnly }
            LabelledField { label: "Password"; text: "hunter22"; error: true; obscure: true; autofocus: true }
            Note { text: "That email and password don't match an account."; color: Theme.problem }
            MainButton { label: "Log in"; pressAction: () => {} }
            PromptLink { prompt: "New here?"; label: "Create an account"; pressAction: () => {} }
        }
    }

    Component {
        id: settings

        ColumnLayout {
            spacing: Theme.gap

            Heading { text: "Settings" }
            ColumnLayout {
                spacing: 2
                Note { text: "Game folder" }
                Note { text: "/home/maren/.local/share/Quenholt/Veldspire"; color: Theme.bright }
            }
            SecondaryButton { label: "Change folder"; pressAction: () => {} }
            QuietLink { label: "Open the game folder"; pressAction: () => {} }
            Note { text: "Settings saved."; color: Theme.good }
            SecondaryButton { label: "Check for updates" }
            Note { text: "Game 0.42.0 · Launcher 1.11.3"; color: Theme.dim }
            MainButton { label: "Back"; pressAction: () => {} }
        }
    }

    Component {
        id: failed

        ColumnLayout {
            spacing: Theme.gap

            Heading { text: "Can't connect" }
            Note { text: "The game service didn't answer. Check your connection and try again."; color: Theme.problem }
            SecondaryButton { label: "Try again"; pressAction: () => {} }
            QuietLink { label: "Settings"; pressAction: () => {} }
            ProgressLine {}
        }
    }

    Component {
        id: sideColumn

        ColumnLayout {
            spacing: 18

            CharacterPanel {
                title: "Your characters"
                onlineLabel: "Online"
                emptyText: "No characters yet. You make them in the game."
                rows: ListModel {
                    ListElement { name: "Maren Ashdown"; isOnline: true; description: "Crafter · Blacksmith · Level 14" }
                    ListElement { name: "Tobbe"; isOnline: false; description: "" }
                    ListElement { name: "Quill of the Long Marsh Road and Beyond"; isOnline: false; description: "Still to be made" }
                }
            }
            FriendsPanel {
                title: "Friends"
                countText: "3 online"
                emptyText: "No friends yet. You add them in the game."
                // The six rows the controller's list gives of nine friends.
                rows: ListModel {
                    ListElement { name: "Ansa"; isOnline: true; professionName: "Herbalist" }
                    ListElement { name: "Brisk Halloway"; isOnline: true; professionName: "Shipwright" }
                    ListElement { name: "Corm"; isOnline: true; professionName: "Miner" }
                    ListElement { name: "Dela"; isOnline: false; professionName: "" }
                    ListElement { name: "Eyvind"; isOnline: false; professionName: "Cartographer" }
                    ListElement { name: "Fenn"; isOnline: false; professionName: "Cook" }
                }
            }
            FriendsPanel {
                title: "Friends"
                emptyText: "No friends yet. You add them in the game."
            }
        }
    }

    // A stand-in for the devlog strip: three cards of the card surface.
    Component {
        id: newsStrip

        RowLayout {
            spacing: 16

            Repeater {
                model: ["Winter patch notes", "The harbour district opens", "Meet the cartographers"]

                Rectangle {
                    required property string modelData

                    Layout.fillWidth: true
                    implicitHeight: 168
                    radius: Theme.radius + 2
                    color: Theme.cardSurface
                    clip: true

                    Rectangle {
                        width: parent.width
                        height: 96
                        color: Theme.field
                    }
                    Column {
                        x: 14
                        y: 106
                        width: parent.width - 28
                        spacing: 4
                        Text {
                            text: "MILESTONE 4 | 12 DEC 2026"
                            color: Theme.good
                            font.family: Theme.condensedSemiBold
                            font.pixelSize: Theme.smallSize
                            font.letterSpacing: 1.2
                        }
                        Text {
                            text: modelData.toUpperCase()
                            width: parent.width
                            color: Theme.bright
                            font.family: Theme.condensed
                            font.weight: Font.Bold
                            font.pixelSize: 17
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }
    }
}
