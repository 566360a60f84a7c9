pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quenholt.Ui

// A label over a one-line text entry.
//
// `text` shows the editable value (bind it to the controller's field) and `edited(text)` reports each
// change the person makes (write it back there). `submitAction` is a function run by Enter; without one
// Enter does nothing. `keyboardType` takes input method hints (e.g. Qt.ImhEmailCharactersOnly); plain
// text when left at Qt.ImhNone.
ColumnLayout {
    id: root

    property string label
    property alias text: input.text
    property bool error: false
    property bool obscure: false
    property bool autofocus: false
    property int keyboardType: Qt.ImhNone
    property var submitAction: null

    // The outline as drawn: thin and dim when idle, thicker and amber with the focus; salmon red in both
    // states when marked in error.
    readonly property color outlineColor: error ? Theme.problem : input.activeFocus ? Theme.accent : Theme.idleOutline
    readonly property int outlineWidth: input.activeFocus ? 2 : 1
    readonly property alias input: input

    signal edited(string text)

    Layout.fillWidth: true
    spacing: 6

    Text {
        text: root.label
        textFormat: Text.PlainText
        color: Theme.muted
        font.family: Theme.condensedSemiBold
        font.pixelSize: Theme.labelSize
        font.letterSpacing: 0.6
        Layout.fillWidth: true
        elide: Text.ElideRight
    }

    TextField {
        id: input

        objectName: "input"
        Layout.fillWidth: true
        implicitHeight: Theme.controlHeight
        leftPadding: 12
        rightPadding: 12
        color: Theme.bright
        selectionColor: Theme.accent
        selectedTextColor: Theme.page
        placeholderTextColor: Theme.muted
        font.family: Theme.body
        font.pixelSize: Theme.bodySize + 1
        font.letterSpacing: root.obscure ? 2 : 0
        echoMode: root.obscure ? TextInput.Password : TextInput.Normal
        passwordCharacter: "\u2022"
        passwordMaskDelay: 0
        // No prediction or completion anywhere; an obscured field is also kept out of every history.
        inputMethodHints: root.keyboardType | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                          | (root.obscure ? Qt.ImhSensitiveData | Qt.ImhHiddenText : 0)
        Accessible.name: root.label
        Accessible.passwordEdit: root.obscure
        // Qt hides the name above once the field is obscured; the kit's accessible for text entries
        // (textinputaccessible.h) then names it by this. What it tells of an obscured field's text is
        // the mask, never the text.
        readonly property string accessibleLabel: root.label

        background: Rectangle {
            objectName: "outline"
            color: Theme.field
            radius: Theme.radius
            border.color: root.outlineColor
            border.width: root.outlineWidth
        }
        cursorDelegate: Rectangle {
            width: 2
            color: Theme.accent
            visible: input.activeFocus && input.cursorVisible
        }

        // The outline shows the focus; marked in error it stays salmon red, so the ring shows it then.
        FocusRing {
            visible: root.error && input.activeFocus
        }

        onTextEdited: root.edited(text)
        onAccepted: {
            // The linter cannot see that the guard makes the property a function here.
            if (typeof root.submitAction === "function")
                root.submitAction(); // qmllint disable type
        }
        Component.onCompleted: {
            if (root.autofocus)
                forceActiveFocus();
        }
    }
}
