import QtQuick
import QtQuick.Window
import Quenholt.Ui

// The launcher's one window: the screen, titled with the game's title.
Window {
    id: window

    required property LauncherController controller
    required property ScreenTexts texts

    objectName: "launcherWindow"
    title: texts.gameTitle()
    width: Theme.windowWidth
    height: Theme.windowHeight
    minimumWidth: Theme.minimumWindowWidth
    minimumHeight: Theme.minimumWindowHeight
    color: Theme.page
    visible: true

    LauncherScreen {
        anchors.fill: parent
        controller: window.controller
        texts: window.texts
    }
}
