pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Quenholt.Ui

// The player's friends: a card with `countText` as its trailing text and one row per row of `rows`, a
// list with the roles name, isOnline and professionName (the controller's FriendList, which holds the
// friends shown). A row shows a status dot (teal online, grey offline), the name (bright online, muted
// offline) and the profession at the right. On the accessibility bus an online friend's dot is a text,
// `onlineLabel`; an offline friend's is not there.
Card {
    id: root

    property alias rows: repeater.model
    property string countText
    property string emptyText
    property string onlineLabel

    trailing: countText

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

        Item {
            id: row

            required property string name
            required property bool isOnline
            required property string professionName

            objectName: "friendRow"
            Layout.fillWidth: true
            implicitHeight: Math.max(name.implicitHeight, profession.implicitHeight)

            StatusDot {
                id: dot

                objectName: "dot"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                color: row.isOnline ? Theme.good : Theme.offlineDot
                Accessible.role: Accessible.StaticText
                Accessible.name: root.onlineLabel
                Accessible.ignored: !row.isOnline
            }

            Text {
                id: name

                objectName: "name"
                anchors.left: dot.right
                anchors.leftMargin: 10
                anchors.right: profession.left
                anchors.rightMargin: profession.text.length > 0 ? 10 : 0
                anchors.verticalCenter: parent.verticalCenter
                text: row.name
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                color: row.isOnline ? Theme.bright : Theme.muted
                font.family: Theme.condensed
                font.weight: Font.Bold
                font.pixelSize: Theme.nameSize - 1
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            // At the right end, as wide as it needs up to half the row: the name gives way first.
            Text {
                id: profession

                objectName: "profession"
                anchors.right: parent.right
                anchors.baseline: name.baseline
                width: Math.min(Math.ceil(professionMetrics.advanceWidth) + 1, row.width / 2)
                text: row.professionName
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                color: Theme.muted
                font.family: Theme.body
                font.pixelSize: Theme.smallSize + 1
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
                maximumLineCount: 1

                TextMetrics {
                    id: professionMetrics

                    font: profession.font
                    text: profession.text
                }
            }
        }
    }
}
