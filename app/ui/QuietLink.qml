import QtQuick
import QtQuick.Controls.Basic
import Quenholt.Ui

// A text-only button: amber, underlined while hovered; muted when it has no `pressAction` (the function
// that pressing it runs, ActionButton), and then it does nothing.
ActionButton {
    id: root

    property string label

    text: label
    topPadding: 4
    bottomPadding: 4
    accessibleRole: Accessible.Link
    Accessible.name: label

    contentItem: Text {
        objectName: "linkText"
        text: root.label
        textFormat: Text.PlainText
        color: root.enabled ? Theme.accent : Theme.muted
        opacity: root.enabled ? 1 : Theme.disabledLinkOpacity
        font.family: Theme.bodySemiBold
        font.pixelSize: Theme.bodySize
        font.underline: root.enabled && root.hovered
        elide: Text.ElideRight
    }

    HoverHandler {
        enabled: root.enabled
        cursorShape: Qt.PointingHandCursor
    }
}
