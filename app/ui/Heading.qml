import QtQuick
import QtQuick.Layouts
import Quenholt.Ui

// A view's heading: large, bold, condensed and bright; a heading named by its text on the accessibility
// bus.
Text {
    Layout.fillWidth: true
    textFormat: Text.PlainText
    color: Theme.bright
    font.family: Theme.condensed
    font.weight: Font.Bold
    font.pixelSize: Theme.headingSize
    wrapMode: Text.Wrap
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
