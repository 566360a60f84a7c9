import QtQuick
import QtQuick.Window
import Quenholt.Ui

// The launcher's one window: the screen, titled with the game's title.
Window {
    id: window

    required property QtObject controller
    required property QtObject texts

    objectName: "launcherWindow"
    title: texts.gameTitle()
    width: 1280
    height: 800
    minimumWidth: 1100
    minimumHeight: 700
    color: Theme.page
    visible: true

    LauncherScreen {
        anchors.fill: parent
        controller: window.controller
        texts: window.texts
    }
}
