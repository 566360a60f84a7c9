import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quenholt.Ui

// The view's prominent button, as wide as the view. `pressAction` is the function that pressing it runs
// (ActionButton); without one the button is drawn flat and dark and does nothing.
ActionButton {
    id: root

    property string label

    text: label
    Layout.fillWidth: true
    implicitHeight: Theme.mainButtonHeight
    Accessible.name: label

    contentItem: Text {
        text: root.label
        textFormat: Text.PlainText
        color: root.enabled ? Theme.page : Theme.muted
        opacity: root.enabled ? 1 : 0.7
        font.family: Theme.condensed
        font.weight: Font.Bold
        font.pixelSize: Theme.buttonSize + 2
        font.letterSpacing: 2
        font.capitalization: Font.AllUppercase
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        objectName: "fill"
        radius: Theme.radius
        color: !root.enabled ? Theme.disabledFill
             : root.down ? Theme.accentPressed
             : root.hovered ? Theme.accentHovered : Theme.accent
    }
}
