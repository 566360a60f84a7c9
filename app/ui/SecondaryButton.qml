import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quenholt.Ui

// An outlined button with a bright condensed label. `pressAction` is the function that pressing it runs
// (ActionButton); without one the button is drawn faded and does nothing.
ActionButton {
    id: root

    property string label

    text: label
    Layout.fillWidth: true
    implicitHeight: Theme.controlHeight
    opacity: enabled ? 1 : 0.45
    Accessible.name: label

    contentItem: Text {
        text: root.label
        textFormat: Text.PlainText
        color: Theme.bright
        font.family: Theme.condensedSemiBold
        font.pixelSize: Theme.buttonSize
        font.letterSpacing: 1
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: Theme.radius
        color: root.down ? "#26EEF2F6" : root.hovered ? "#14EEF2F6" : "transparent"
        border.width: 1
        border.color: root.hovered ? Theme.bright : Theme.muted
    }
}
