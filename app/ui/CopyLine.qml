import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quenholt.Ui

// A value shown as selectable bright text, with a small button that copies it to the clipboard. After
// each copy the button shows a teal check mark until `confirmInterval` milliseconds after the last
// press; the pending revert ends with the line.
RowLayout {
    id: root

    property string value
    property string copyTooltip
    property string copiedTooltip
    property int confirmInterval: 2000

    readonly property bool copied: d.copied
    readonly property alias button: button

    spacing: 8

    QtObject {
        id: d

        property bool copied: false

        function copy() {
            Clipboard.setText(root.value);
            revert.restart();
            copied = true;
        }
    }

    Timer {
        id: revert

        objectName: "revertTimer"
        interval: root.confirmInterval
        onTriggered: d.copied = false
    }

    Component.onDestruction: revert.stop()

    TextEdit {
        objectName: "valueText"
        text: root.value
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        color: Theme.bright
        selectionColor: Theme.accent
        selectedTextColor: Theme.page
        font.family: Theme.condensed
        font.weight: Font.Bold
        font.pixelSize: Theme.nameSize + 3
        font.letterSpacing: 1.5
        Layout.alignment: Qt.AlignVCenter
    }

    ActionButton {
        id: button

        objectName: "copyButton"
        implicitWidth: 30
        implicitHeight: 30
        pressAction: () => d.copy()
        Accessible.name: d.copied ? root.copiedTooltip : root.copyTooltip
        Layout.alignment: Qt.AlignVCenter

        background: Rectangle {
            radius: Theme.radius
            color: button.down ? "#26EEF2F6" : button.hovered ? "#14EEF2F6" : "transparent"
        }

        contentItem: Item {
            Glyph {
                objectName: "icon"
                anchors.centerIn: parent
                kind: d.copied ? "check" : "copy"
                color: d.copied ? Theme.good : Theme.muted
                lineWidth: d.copied ? 2 : 1.5
            }
        }

        ToolTip {
            id: tip

            objectName: "tooltip"
            visible: button.hovered || button.showsFocus
            delay: 400
            text: d.copied ? root.copiedTooltip : root.copyTooltip
            padding: 6

            contentItem: Text {
                text: tip.text
                textFormat: Text.PlainText
                color: d.copied ? Theme.good : Theme.bright
                font.family: Theme.body
                font.pixelSize: Theme.smallSize + 1
            }
            background: Rectangle {
                color: "#F2111C29"
                radius: Theme.radius
                border.width: 1
                border.color: Theme.idleOutline
            }
        }
    }
}
