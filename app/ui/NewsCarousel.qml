pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quenholt.Ui

// The devlog strip: a header and three cards a page. With more than three posts the header also shows
// which posts are shown and two arrows to page through them. The carousel remembers only the page it
// shows (`first`, the index of the first post shown); when the posts change and that index is past the
// end of the new list it goes back to the first page.
//
// `posts` are {milestone, title, date, picture, link}; `pageLabel(first, last, count)` makes the page
// label; `openAction(post)` runs when a card is pressed.
ColumnLayout {
    id: root

    property string title
    property var posts: []
    property var openAction: null
    property string newerLabel
    property string olderLabel
    property var pageLabel: null

    property int first: 0
    readonly property int perPage: 3
    readonly property var shown: posts.slice(first, first + perPage)
    readonly property bool paged: posts.length > perPage

    // Moves one page towards older (+1) or newer (-1) posts.
    function page(step) {
        const last = Math.floor((posts.length - 1) / perPage) * perPage;
        first = Math.max(0, Math.min(last, first + step * perPage));
    }

    onPostsChanged: {
        if (first >= posts.length)
            first = 0;
    }

    spacing: 12

    RowLayout {
        objectName: "newsHeader"
        Layout.fillWidth: true
        spacing: 8

        Text {
            objectName: "newsTitle"
            Layout.fillWidth: true
            text: root.title.toUpperCase()
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: root.title
            color: Theme.accent
            font.family: Theme.condensedSemiBold
            font.pixelSize: Theme.labelSize
            font.letterSpacing: 3
            elide: Text.ElideRight
        }
        Text {
            objectName: "pageLabel"
            visible: root.paged
            text: root.paged && typeof root.pageLabel === "function"
                  ? root.pageLabel(root.first + 1, root.first + root.shown.length, root.posts.length) : ""
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            color: Theme.muted
            font.family: Theme.condensed
            font.pixelSize: Theme.labelSize
            font.letterSpacing: 1
        }
        NewsArrow {
            objectName: "newerArrow"
            visible: root.paged
            kind: "chevronLeft"
            tooltip: root.newerLabel
            pressAction: root.first >= 1 ? () => root.page(-1) : null
        }
        NewsArrow {
            objectName: "olderArrow"
            visible: root.paged
            kind: "chevronRight"
            tooltip: root.olderLabel
            pressAction: root.first + root.shown.length < root.posts.length ? () => root.page(1) : null
        }
    }

    RowLayout {
        objectName: "newsCards"
        Layout.fillWidth: true
        spacing: 16

        Repeater {
            model: root.perPage

            Item {
                id: slot

                required property int index
                readonly property var post: index < root.shown.length ? root.shown[index] : null

                objectName: "newsSlot"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                implicitHeight: 178

                NewsCard {
                    anchors.fill: parent
                    visible: slot.post !== null
                    post: slot.post
                    openAction: root.openAction
                }
            }
        }
    }

    // One arrow button: a small square with a chevron, bright when it can be pressed.
    component NewsArrow: ActionButton {
        id: arrow

        property string kind
        property string tooltip

        implicitWidth: 28
        implicitHeight: 28
        Accessible.name: tooltip
        ToolTip.visible: hovered && tooltip !== ""
        ToolTip.text: tooltip
        ToolTip.delay: 400

        background: Rectangle {
            radius: Theme.radius
            color: arrow.down ? "#33EEF2F6" : arrow.hovered && arrow.enabled ? "#1FEEF2F6" : Theme.cardSurface
            border.width: 1
            border.color: Theme.rule
        }
        contentItem: Item {
            Glyph {
                anchors.centerIn: parent
                width: 14
                height: 14
                kind: arrow.kind
                color: arrow.enabled ? Theme.bright : Theme.muted
                opacity: arrow.enabled ? 1 : 0.4
            }
        }
    }
}
