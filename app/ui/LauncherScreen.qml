pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quenholt.Ui

// The launcher's one screen, drawn from the controller's state: one view for the current stage inside
// the frame, with the characters and friends beside it while signed in, the game world's status line and
// the devlog strip. It keeps nothing of its own; every control runs an action of the controller, and a
// control the stage doesn't allow gets no action (and is drawn disabled).
//
// `controller` is the LauncherController; `texts` the message catalogue.
LauncherLayout {
    id: screen

    required property LauncherController controller
    required property ScreenTexts texts
    // How long the invite code's copy button shows its check mark after the last press.
    property int copyConfirmInterval: 2000

    readonly property int stage: controller.stage

    title: texts.gameTitle()
    tagline: texts.tagline()
    versionLine: texts.launcherVersionLine()
    statusLine: controller.worldLine.hasWorld ? texts.worldStatus(controller.worldLine.worldName, controller.worldLine.worldOnline, controller.worldLine.worldCapacity) : ""
    side: controller.signedIn && (controller.account.hasCharacters || controller.account.hasFriends) ? sideColumn : null
    news: controller.newsFeed.news.length > 0 ? newsStrip : null
    body: {
        switch (stage) {
        case LauncherController.Stage.updatingLauncher:
            return launcherUpdateView;
        case LauncherController.Stage.launcherTooOld:
            return launcherTooOldView;
        case LauncherController.Stage.loggedOut:
            return loginForm;
        case LauncherController.Stage.failed:
            return failedView;
        case LauncherController.Stage.settings:
            return settingsView;
        case LauncherController.Stage.notYetHere:
            return notYetHereView;
        default:
            return gameView;
        }
    }

    // The progress line of a download; a moving bar without texts when no download is shown.
    component DownloadProgress: ProgressLine {
        required property ProgressPart progress
        required property ScreenTexts texts
        property bool downloading: false
        readonly property bool measured: downloading && progress.total > 0

        objectName: "progressLine"
        Layout.fillWidth: true
        // The bar is named on the accessibility bus by the line above it.
        label: downloading ? texts.downloading(progress.megabytesDone, progress.megabytesTotal) : texts.checkingForUpdates()
        value: measured ? progress.shownDone / progress.total : undefined
        leftText: measured && progress.fileCount >= 1 ? texts.downloadFiles(progress.fileIndex, progress.fileCount) : ""
        rightText: !measured ? ""
                   : progress.finishing ? texts.finishingUp()
                   : progress.checkingFiles && progress.done >= progress.total ? texts.checkingFiles()
                   : progress.rateText
    }

    Component {
        id: gameView

        ColumnLayout {
            id: gameColumn

            readonly property bool ready: screen.stage === LauncherController.Stage.ready
            readonly property bool downloading: screen.stage === LauncherController.Stage.downloading

            objectName: "gameView"
            spacing: Theme.gap

            Heading {
                objectName: "heading"
                text: gameColumn.ready ? screen.texts.readyToPlay() : screen.texts.gettingTheGameReady()
            }
            Note {
                objectName: "statusNote"
                text: gameColumn.ready ? screen.texts.ready(screen.controller.gameVersion)
                      : gameColumn.downloading ? screen.texts.downloading(screen.controller.progress.megabytesDone,
                                                                      screen.controller.progress.megabytesTotal)
                      : screen.texts.checkingForUpdates()
                color: gameColumn.ready ? Theme.good : Theme.muted
            }
            DownloadProgress {
                progress: screen.controller.progress
                texts: screen.texts
                visible: !gameColumn.ready
                downloading: gameColumn.downloading
            }
            Item { implicitHeight: 4 }
            MainButton {
                objectName: "playButton"
                label: screen.texts.play()
                pressAction: gameColumn.ready ? () => screen.controller.play() : null
                autofocus: true
            }
            ColumnLayout {
                objectName: "inviteBlock"
                visible: gameColumn.ready && screen.controller.account.hasInvite
                spacing: 2
                Layout.topMargin: 6

                Note { text: screen.texts.yourInviteCode() }
                CopyLine {
                    objectName: "inviteCopy"
                    value: screen.controller.account.inviteCode
                    copyTooltip: screen.texts.copyInviteCode()
                    copiedTooltip: screen.texts.copied()
                    confirmInterval: screen.copyConfirmInterval
                }
                Note {
                    objectName: "invitesLeft"
                    text: screen.texts.invitesLeft(screen.controller.account.invitesLeft)
                }
            }
            Note {
                objectName: "loggedInAs"
                visible: gameColumn.ready && screen.controller.account.hasEmail
                text: screen.texts.loggedInAs(screen.controller.account.email)
            }
            ColumnLayout {
                spacing: 2

                QuietLink {
                    objectName: "settingsLink"
                    label: screen.texts.settings()
                    pressAction: gameColumn.ready ? () => screen.controller.openSettings() : null
                }
                QuietLink {
                    objectName: "logOutLink"
                    label: screen.texts.logOut()
                    pressAction: gameColumn.ready ? () => screen.controller.logOut() : null
                }
            }
        }
    }

    Component {
        id: launcherUpdateView

        ColumnLayout {
            objectName: "launcherUpdateView"
            spacing: Theme.gap

            Heading { objectName: "heading"; text: screen.texts.updatingTheLauncher() }
            Note {
                objectName: "statusNote"
                text: screen.texts.downloading(screen.controller.progress.megabytesDone,
                                               screen.controller.progress.megabytesTotal)
            }
            DownloadProgress {
                progress: screen.controller.progress
                texts: screen.texts
                downloading: true
            }
            Note { objectName: "restartNote"; text: screen.texts.launcherRestartsItself() }
        }
    }

    Component {
        id: launcherTooOldView

        ColumnLayout {
            objectName: "launcherTooOldView"
            spacing: Theme.gap

            Heading { objectName: "heading"; text: screen.texts.updateNeeded() }
            Note {
                objectName: "tooOldNote"
                text: screen.controller.cannotSelfUpdate ? screen.texts.tooOldCannotUpdateItself() : screen.texts.tooOldUpdateIt()
            }
            MainButton {
                objectName: "updateNowButton"
                visible: !screen.controller.cannotSelfUpdate
                label: screen.texts.updateNow()
                pressAction: () => screen.controller.updateNow()
                autofocus: true
            }
        }
    }

    Component {
        id: loginForm

        ColumnLayout {
            id: loginColumn

            readonly property bool registering: screen.controller.registering
            readonly property var submit: screen.controller.busy ? null : () => screen.controller.submit()

            objectName: "loginForm"
            spacing: Theme.gap

            Heading {
                objectName: "heading"
                text: loginColumn.registering ? screen.texts.createAccount() : screen.texts.logIn()
            }
            LabelledField {
                objectName: "emailField"
                label: screen.texts.email()
                text: screen.controller.emailField
                keyboardType: Qt.ImhEmailCharactersOnly
                autofocus: true
                error: screen.controller.hasAuthFailure
                onEdited: text => screen.controller.emailField = text
            }
            LabelledField {
                objectName: "passwordField"
                label: screen.texts.password()
                text: screen.controller.passwordField
                obscure: true
                error: screen.controller.hasAuthFailure
                submitAction: loginColumn.submit
                onEdited: text => screen.controller.passwordField = text
            }
            LabelledField {
                objectName: "inviteField"
                visible: loginColumn.registering && screen.controller.inviteRequired
                label: screen.texts.inviteCode()
                text: screen.controller.inviteField
                submitAction: loginColumn.submit
                onEdited: text => screen.controller.inviteField = text
            }
            Note {
                objectName: "authError"
                visible: screen.controller.hasAuthFailure
                text: screen.controller.authErrorText
                color: Theme.problem
            }
            MainButton {
                objectName: "submitButton"
                label: loginColumn.registering ? screen.texts.createAccount() : screen.texts.logIn()
                pressAction: loginColumn.submit
            }
            PromptLink {
                objectName: "toggleLink"
                prompt: loginColumn.registering ? screen.texts.haveAnAccount() : screen.texts.newHere()
                label: loginColumn.registering ? screen.texts.logIn() : screen.texts.createAnAccount()
                pressAction: screen.controller.busy ? null : () => screen.controller.toggleRegistering()
            }
        }
    }

    Component {
        id: failedView

        ColumnLayout {
            objectName: "failedView"
            spacing: Theme.gap

            Heading { objectName: "heading"; text: screen.texts.cannotConnect() }
            Note {
                objectName: "failureNote"
                text: screen.controller.failureText
                color: Theme.problem
            }
            SecondaryButton {
                objectName: "tryAgainButton"
                label: screen.texts.tryAgain()
                pressAction: () => screen.controller.tryAgain()
                autofocus: true
            }
            QuietLink {
                objectName: "settingsLink"
                visible: screen.controller.hasConfig && screen.controller.hasAuth
                label: screen.texts.settings()
                pressAction: () => screen.controller.openSettings()
            }
        }
    }

    Component {
        id: settingsView

        ColumnLayout {
            id: settingsColumn

            readonly property bool idle: !screen.controller.busy
            readonly property bool defaultFolder: screen.controller.settings.isDefaultFolder

            objectName: "settingsView"
            spacing: Theme.gap

            Heading { objectName: "heading"; text: screen.texts.settings() }
            ColumnLayout {
                spacing: 2

                Note { text: screen.texts.gameFolder() }
                TextEdit {
                    objectName: "gameFolder"
                    Layout.fillWidth: true
                    text: screen.controller.settings.gameFolder
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    textFormat: TextEdit.PlainText
                    color: Theme.bright
                    selectionColor: Theme.accent
                    selectedTextColor: Theme.page
                    font.family: Theme.body
                    font.pixelSize: Theme.bodySize
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            SecondaryButton {
                objectName: "changeFolderButton"
                label: screen.texts.changeFolder()
                pressAction: settingsColumn.idle ? () => screen.controller.changeFolder() : null
                autofocus: true
            }
            ColumnLayout {
                spacing: 2

                QuietLink {
                    objectName: "defaultFolderLink"
                    visible: !settingsColumn.defaultFolder
                    label: screen.texts.useTheDefaultFolder()
                    pressAction: settingsColumn.idle ? () => screen.controller.useDefaultFolder() : null
                }
                QuietLink {
                    objectName: "openFolderLink"
                    label: screen.texts.openTheGameFolder()
                    pressAction: settingsColumn.idle ? () => screen.controller.openGameFolder() : null
                }
            }
            ActionButton {
                id: parallelRow

                pressAction: settingsColumn.idle
                    ? () => screen.controller.setParallelDownloads(!screen.controller.settings.parallelDownloadsOn) : null

                objectName: "parallelDownloads"
                Layout.fillWidth: true
                checkable: false
                checked: screen.controller.settings.parallelDownloadsOn
                accessibleRole: Accessible.CheckBox
                Accessible.name: screen.texts.downloadSeveralFiles()
                Accessible.description: screen.texts.downloadSeveralFilesHint()
                Accessible.checkable: true
                Accessible.checked: checked

                contentItem: RowLayout {
                    spacing: 12
                    opacity: parallelRow.enabled ? 1 : Theme.disabledLinkOpacity

                    Rectangle {
                        objectName: "checkBox"
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: 1
                        implicitWidth: 20
                        implicitHeight: 20
                        radius: 3
                        color: parallelRow.checked ? Theme.accent : Theme.field
                        border.width: parallelRow.checked ? 0 : 1
                        border.color: parallelRow.hovered ? Theme.accent : Theme.idleOutline

                        Glyph {
                            anchors.centerIn: parent
                            width: 14
                            height: 14
                            kind: "check"
                            color: Theme.page
                            lineWidth: 2
                            visible: parallelRow.checked
                        }
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true

                        Text {
                            Layout.fillWidth: true
                            text: screen.texts.downloadSeveralFiles()
                            textFormat: Text.PlainText
                            color: Theme.bright
                            font.family: Theme.bodySemiBold
                            font.pixelSize: Theme.bodySize
                            wrapMode: Text.Wrap
                        }
                        Note {
                            text: screen.texts.downloadSeveralFilesHint()
                            font.pixelSize: Theme.labelSize
                        }
                    }
                }
            }
            Note {
                objectName: "settingsNote"
                visible: screen.controller.settings.hasSettingsNote
                text: screen.controller.settings.settingsNote
                color: screen.controller.settings.settingsNoteIsProblem ? Theme.problem : Theme.good
            }
            SecondaryButton {
                objectName: "checkUpdatesButton"
                label: screen.texts.checkForUpdates()
                pressAction: settingsColumn.idle ? () => screen.controller.checkForUpdates() : null
            }
            Note {
                objectName: "versions"
                text: screen.texts.settingsVersions(screen.controller.hasManifest ? screen.controller.gameVersion
                                                                                  : screen.texts.notInstalled())
            }
            MainButton {
                id: backButton

                objectName: "backButton"
                label: screen.texts.back()
                pressAction: settingsColumn.idle ? () => screen.controller.leaveSettings() : null

                // Esc leaves Settings from anywhere in the window, as this button does.
                Shortcut {
                    // StandardKey is the key sequences' own enumeration in QML; Qt 6.4's qmllint has no
                    // type information for it.
                    sequences: [StandardKey.Cancel] // qmllint disable unqualified
                    enabled: backButton.enabled
                    onActivated: backButton.clicked()
                }
            }
        }
    }

    Component {
        id: notYetHereView

        ColumnLayout {
            objectName: "notYetHereView"
            spacing: Theme.gap

            Heading { objectName: "heading"; text: screen.texts.notReadyOnThisSystem() }
            Note { text: screen.texts.notReadyOnThisSystemNote() }
            Note {
                objectName: "loggedInAs"
                visible: screen.controller.account.hasEmail
                text: screen.texts.loggedInAs(screen.controller.account.email)
            }
            ColumnLayout {
                spacing: 2

                QuietLink {
                    objectName: "settingsLink"
                    label: screen.texts.settings()
                    pressAction: () => screen.controller.openSettings()
                    autofocus: true
                }
                QuietLink {
                    objectName: "logOutLink"
                    label: screen.texts.logOut()
                    pressAction: () => screen.controller.logOut()
                }
            }
        }
    }

    Component {
        id: sideColumn

        ColumnLayout {
            spacing: 14

            CharacterPanel {
                objectName: "characterPanel"
                visible: screen.controller.account.hasCharacters
                title: screen.texts.yourCharacters()
                emptyText: screen.texts.noCharacters()
                onlineLabel: screen.texts.online()
                rows: screen.controller.account.characterList
            }
            FriendsPanel {
                readonly property int online: screen.controller.account.friendList.onlineCount

                objectName: "friendsPanel"
                visible: screen.controller.account.hasFriends
                title: screen.texts.friends()
                countText: online > 0 ? screen.texts.friendsOnline(online) : ""
                emptyText: screen.texts.noFriends()
                onlineLabel: screen.texts.online()
                rows: screen.controller.account.friendList
            }
        }
    }

    Component {
        id: newsStrip

        NewsCarousel {
            objectName: "newsCarousel"
            title: screen.texts.fromTheDevlog()
            posts: screen.controller.newsFeed.news
            newerLabel: screen.texts.newerPosts()
            olderLabel: screen.texts.olderPosts()
            pageLabel: (firstShown, lastShown, count) => screen.texts.newsPage(firstShown, lastShown, count)
            openAction: post => screen.controller.openLink(post.link)
        }
    }
}
