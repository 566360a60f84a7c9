import QtQuick
import QtQuick.Controls.Basic
import Quenholt.Ui

// One devlog post as a pressable card: the post's picture across the top (a dark fill while it loads,
// or when there is none or it can't be loaded), the date line and the title in capitals below it.
// Pressing the card (ActionButton) runs `openAction` with the post.
ActionButton {
    id: root

    property var post: null
    property var openAction: null

    // The milestone and date, leaving out an empty one, in capitals.
    readonly property string dateLine: post ? [post.milestone, post.date].filter(part => part && part.length > 0)
                                              .join(" | ").toUpperCase() : ""
    readonly property string shownTitle: post ? String(post.title).toUpperCase() : ""
    readonly property bool hasPicture: post !== null && post.picture !== undefined && String(post.picture) !== ""

    objectName: "newsCard"
    pressAction: post && typeof openAction === "function" ? () => openAction(post) : null
    Accessible.role: Accessible.Button
    Accessible.name: shownTitle

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    background: Rectangle {
        radius: Theme.radius + 2
        color: Theme.cardSurface
        border.width: 1
        border.color: root.hovered ? "#33EEF2F6" : "#14EEF2F6"

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "#FFFFFF"
            opacity: root.down ? 0.08 : 0
        }
    }

    contentItem: Item {
        clip: true

        Rectangle {
            objectName: "pictureArea"
            x: 1
            y: 1
            width: parent.width - 2
            height: 96
            radius: Theme.radius + 1
            // The plain fill: what shows while the picture loads, or when there is none.
            color: "#FF060B11"
            clip: true

            Image {
                objectName: "picture"
                anchors.fill: parent
                source: root.hasPicture ? root.post.picture : ""
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                cache: true
                visible: status === Image.Ready
            }
        }

        Column {
            x: Theme.cardPadding - 2
            y: 96 + 10
            width: parent.width - 2 * (Theme.cardPadding - 2)
            spacing: 4

            Text {
                objectName: "dateLine"
                width: parent.width
                // An empty date line still takes its line.
                text: root.dateLine !== "" ? root.dateLine : " "
                textFormat: Text.PlainText
                color: Theme.good
                font.family: Theme.condensedSemiBold
                font.pixelSize: Theme.smallSize
                font.letterSpacing: 1.4
                elide: Text.ElideRight
            }
            Text {
                objectName: "cardTitle"
                width: parent.width
                text: root.shownTitle
                textFormat: Text.PlainText
                color: Theme.bright
                font.family: Theme.condensed
                font.weight: Font.Bold
                font.pixelSize: Theme.cardTitleSize
                lineHeight: 1.05
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }
}
