import QtQuick
import QtQuick.Layouts
import Quenholt.Ui

// A thin progress bar with a line of text under it. `value` is a fraction from 0 to 1, or undefined
// (or null) when there is none to show: the bar then shows an amber segment moving along the track.
// `leftText` takes the free width; `rightText` follows only when it is not empty. Both are muted, with
// figures of equal width, and cut with "…" when there is no room.
//
// On the accessibility bus the bar is a progress bar named `label`, from 0 to 1 with the fraction as
// its value (0 to 0 while it shows none), announced as it changes; the two texts are texts.
ColumnLayout {
    id: root

    property var value: undefined
    property string label
    property string leftText
    property string rightText

    readonly property bool determinate: typeof value === "number" && !isNaN(value)
    readonly property real fraction: determinate ? Math.max(0, Math.min(1, value)) : 0

    Layout.fillWidth: true
    spacing: 8

    Rectangle {
        id: track

        objectName: "track"
        Layout.fillWidth: true
        implicitHeight: 4
        radius: 2
        color: Theme.field
        clip: true

        // What the bus reads of a progress bar.
        readonly property real minimumValue: 0
        readonly property real maximumValue: root.determinate ? 1 : 0
        readonly property real value: root.fraction

        property int accessibleRole: Accessible.ProgressBar

        Accessible.role: accessibleRole
        Accessible.name: root.label
        onValueChanged: Announcer.valueChanged(track, value)

        Rectangle {
            objectName: "fill"
            visible: root.determinate
            width: track.width * root.fraction
            height: track.height
            radius: 2
            color: Theme.accent
        }

        Rectangle {
            id: segment

            objectName: "segment"
            visible: !root.determinate
            width: Math.max(24, track.width * 0.3)
            height: track.height
            radius: 2
            color: Theme.accent

            NumberAnimation on x {
                objectName: "sweep"
                running: segment.visible && track.width > 0
                from: -segment.width
                to: track.width
                duration: 1400
                loops: Animation.Infinite
                easing.type: Easing.InOutQuad
            }
        }
    }

    RowLayout {
        objectName: "texts"
        visible: root.leftText.length > 0 || root.rightText.length > 0
        Layout.fillWidth: true
        spacing: 16

        TabularText {
            objectName: "leftText"
            text: root.leftText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            color: Theme.muted
            font.family: Theme.body
            font.pixelSize: Theme.labelSize - 1
            Layout.fillWidth: true
            Layout.minimumWidth: 0
        }

        TabularText {
            objectName: "rightText"
            visible: root.rightText.length > 0
            text: root.rightText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            color: Theme.muted
            font.family: Theme.body
            font.pixelSize: Theme.labelSize - 1
            Layout.maximumWidth: implicitWidth
            Layout.fillWidth: true
            Layout.minimumWidth: 0
        }
    }
}
