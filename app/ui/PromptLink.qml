import QtQuick
import QtQuick.Layouts
import Quenholt.Ui

// A centred line: a muted prompt and then a link, e.g. "New here?  Create an account".
RowLayout {
    id: root

    property string prompt
    property string label
    property var pressAction: null

    readonly property alias link: link

    Layout.alignment: Qt.AlignHCenter
    spacing: 6

    Text {
        text: root.prompt
        textFormat: Text.PlainText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        color: Theme.muted
        font.family: Theme.body
        font.pixelSize: Theme.bodySize
    }

    QuietLink {
        id: link

        label: root.label
        pressAction: root.pressAction
    }
}
