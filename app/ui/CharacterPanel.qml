pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Quenholt.Ui

// The player's characters: a card with one row per row of `rows`, a list with the roles name, isOnline
// and description (the controller's CharacterList). A row shows the name, the description under it when
// it is not empty, and a teal dot with `onlineLabel` when the character is online.
Card {
    id: root

    property alias rows: repeater.model
    property string emptyText
    property string onlineLabel

    Text {
        objectName: "emptyText"
        visible: repeater.count === 0
        text: root.emptyText
        textFormat: Text.PlainText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        color: Theme.muted
        font.family: Theme.body
        font.pixelSize: Theme.bodySize - 1
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    Repeater {
        id: repeater

        objectName: "rows"

        RowLayout {
            id: row

            required property string name
            required property bool isOnline
            required property string description

            objectName: "characterRow"
            Layout.fillWidth: true
            spacing: 10

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1

                Text {
                    objectName: "name"
                    text: row.name
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    color: Theme.bright
                    font.family: Theme.condensed
                    font.weight: Font.Bold
                    font.pixelSize: Theme.nameSize
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }

                Text {
                    objectName: "description"
                    visible: row.description.length > 0
                    text: row.description
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    color: Theme.muted
                    font.family: Theme.body
                    font.pixelSize: Theme.labelSize - 1
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
            }

            StatusDot {
                objectName: "onlineDot"
                visible: row.isOnline
                Layout.alignment: Qt.AlignVCenter
            }

            Text {
                objectName: "onlineLabel"
                visible: row.isOnline
                text: root.onlineLabel
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                color: Theme.good
                font.family: Theme.condensedSemiBold
                font.pixelSize: Theme.labelSize
                Layout.alignment: Qt.AlignVCenter
            }
        }
    }
}
