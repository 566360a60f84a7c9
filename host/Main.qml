import QtQuick
import QtQuick.Window
import Quenholt.Ui

// The launcher's one window: the screen, titled with the game's title. The program gives its place,
// size and smallest size, fitted to the screen (ui/windowsize.h).
Window {
    id: window

    required property LauncherController controller
    required property ScreenTexts texts

    objectName: "launcherWindow"
    title: texts.gameTitle()
    color: Theme.page
    visible: true

    LauncherScreen {
        anchors.fill: parent
        controller: window.controller
        texts: window.texts
    }
}
