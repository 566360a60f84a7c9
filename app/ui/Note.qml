import QtQuick
import QtQuick.Layouts
import Quenholt.Ui

// A wrapping paragraph in the colour it is given: muted for plain information, Theme.good for good
// news, Theme.problem for problems.
Text {
    Layout.fillWidth: true
    textFormat: Text.PlainText
    color: Theme.muted
    font.family: Theme.body
    font.pixelSize: Theme.bodySize
    lineHeight: 1.15
    wrapMode: Text.Wrap
}
