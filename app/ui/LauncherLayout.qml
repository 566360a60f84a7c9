import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Quenholt.Ui

// The frame of the whole window. On the left a panel of fixed width: the logo, the tagline, the view
// (`body`, centred in the height left and scrolling when taller), and a footer with the status line and
// the launcher's version. On the right the night sky, with the side column (`side`) in its top-left
// corner and the news (`news`) along its bottom. The panel comes first in the item tree, so that Tab goes
// through the view, then the side column and then the news: the order they are read in.
//
// `body`, `side` and `news` are Components: the frame makes their items and throws them away when it is
// given another one, so that a view that leaves the screen leaves nothing running behind it. `side`,
// `news` and `statusLine` are optional: null (or an empty text) shows nothing there.
Rectangle {
    id: root

    property string title
    property string versionLine
    property Component body: null
    property string tagline
    property Component side: null
    property string statusLine
    property Component news: null

    readonly property alias bodyItem: bodyHolder.item
    readonly property alias sideItem: sideHolder.item
    readonly property alias newsItem: newsHolder.item

    color: Theme.page
    implicitWidth: 1280
    implicitHeight: 800

    // Holds the item of `component` as a Loader would (as wide as the holder, which is as big as the item
    // unless it is given a size; a new item for each new component, none for null) but makes it in the
    // component's own context: a screen whose components are bound to its file (pragma
    // ComponentBehavior: Bound) can't have them made by a Loader of Qt 6.4, which makes them in its own.
    component ItemHolder: Item {
        id: holder

        property Component component: null
        property Item item: null

        function remake() {
            if (item) {
                // Gone from the screen at once; deleted once the current event is handled, as a
                // Loader does, since that event may be the old item's own.
                item.visible = false;
                item.parent = null;
                item.destroy();
                item = null;
            }
            if (component)
                item = component.createObject(holder, {width: Qt.binding(() => holder.width)}) as Item;
        }

        implicitWidth: item ? item.implicitWidth : 0
        implicitHeight: item ? item.implicitHeight : 0
        onComponentChanged: remake()
    }

    // A thin scroll bar that stays in sight while there is something to scroll.
    component SlimScrollBar: ScrollBar {
        id: bar

        property bool shown: false

        policy: shown ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        padding: 0
        implicitWidth: 6
        contentItem: Rectangle {
            implicitWidth: 6
            radius: 3
            color: bar.pressed || bar.hovered ? Theme.muted : Theme.offlineDot
        }
        background: Rectangle {
            radius: 3
            color: "#14EEF2F6"
        }
    }

    // The left-hand panel.
    Rectangle {
        id: panel

        objectName: "panel"
        width: Theme.leftPanelWidth
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        color: Theme.page

        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.rule
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: Theme.panelPadding
            anchors.rightMargin: Theme.panelPadding
            anchors.topMargin: Theme.panelPadding + 8
            anchors.bottomMargin: 20
            spacing: 0

            Image {
                objectName: "logo"
                source: Theme.logo
                Layout.alignment: Qt.AlignHCenter
                // Smaller in a low window, so that the view keeps its room.
                Layout.preferredWidth: Math.min(parent.width, Math.max(200, Math.min(320, root.height - 440)))
                Layout.preferredHeight: Layout.preferredWidth * sourceSize.height / Math.max(1, sourceSize.width)
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
                Accessible.role: Accessible.Graphic
                Accessible.name: root.title
            }

            Text {
                objectName: "tagline"
                text: root.tagline.toUpperCase()
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: root.tagline
                color: Theme.accent
                font.family: Theme.condensedSemiBold
                font.pixelSize: Theme.taglineSize
                font.letterSpacing: Theme.taglineSpacing
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.topMargin: 14
            }

            Flickable {
                id: bodyScroll

                // It reaches into the panel's right padding, where its scroll bar goes, and by the focus
                // ring's room around the view, so that the ring of a control at its edge is not cut off.
                readonly property int barRoom: 20
                readonly property int ringRoom: Theme.focusRingRoom
                readonly property real viewHeight: bodyHolder.implicitHeight + 2 * ringRoom

                // Scrolls `item`, when it is part of the view, into sight with its focus ring.
                function reveal(item) {
                    let inView = item;
                    while (inView && inView !== bodyHolder)
                        inView = inView.parent;
                    if (!interactive || !inView)
                        return;
                    const place = item.mapToItem(contentItem, 0, 0, item.width, item.height);
                    const top = place.y - ringRoom;
                    const bottom = place.y + place.height + ringRoom;
                    if (top < contentY)
                        contentY = Math.max(0, top);
                    else if (bottom > contentY + height)
                        contentY = Math.min(contentHeight - height, bottom - height);
                }

                objectName: "bodyScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 24 - ringRoom
                Layout.bottomMargin: 16 - ringRoom
                Layout.leftMargin: -ringRoom
                Layout.rightMargin: -barRoom
                contentWidth: width
                contentHeight: Math.max(height, viewHeight)
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                interactive: viewHeight > height
                ScrollBar.vertical: SlimScrollBar {
                    objectName: "bodyScrollBar"
                    shown: bodyScroll.interactive
                }

                ItemHolder {
                    id: bodyHolder

                    x: bodyScroll.ringRoom
                    width: bodyScroll.width - bodyScroll.barRoom - bodyScroll.ringRoom
                    // Centred in the height when it fits, from the top when it scrolls.
                    y: Math.max(bodyScroll.ringRoom, (bodyScroll.height - implicitHeight) / 2)
                    component: root.body
                }

                // A control reached with Tab below or above what is in sight is scrolled to.
                Connections {
                    target: root.Window.window
                    function onActiveFocusItemChanged() {
                        bodyScroll.reveal(root.Window.activeFocusItem);
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.rule
            }

            Text {
                objectName: "statusLine"
                visible: root.statusLine.length > 0
                text: root.statusLine
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                color: Theme.muted
                font.family: Theme.body
                font.pixelSize: Theme.labelSize - 1
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.topMargin: 12
            }

            Text {
                objectName: "versionLine"
                text: root.versionLine
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                color: Theme.dim
                font.family: Theme.body
                font.pixelSize: Theme.smallSize
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.topMargin: root.statusLine.length > 0 ? 4 : 12
            }
        }
    }

    // The right-hand area.
    Item {
        id: scene

        anchors.left: panel.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        clip: true

        Image {
            objectName: "background"
            anchors.fill: parent
            source: Theme.nightSky
            fillMode: Image.PreserveAspectCrop
            asynchronous: false
            smooth: true
            Accessible.ignored: true
        }

        // Darkening, strongest beside the panel and at the bottom behind the news.
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: "#D90A121C" }
                GradientStop { position: 0.45; color: "#800A121C" }
                GradientStop { position: 1.0; color: "#590A121C" }
            }
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0.55; color: "#000A121C" }
                GradientStop { position: 1.0; color: "#B30A121C" }
            }
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 32
            spacing: 20

            // As wide as the column, and, when the column is taller than the room, a slim scroll bar that
            // stays in sight beside it.
            Flickable {
                id: sideScroll

                objectName: "sideScroll"
                Layout.alignment: Qt.AlignLeft | Qt.AlignTop
                Layout.preferredWidth: sideHolder.implicitWidth
                                       + (interactive ? sideBar.width + 6 : 0)
                Layout.fillHeight: true
                contentWidth: sideHolder.implicitWidth
                contentHeight: sideHolder.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height
                ScrollBar.vertical: SlimScrollBar {
                    id: sideBar

                    objectName: "sideScrollBar"
                    shown: sideScroll.interactive
                }

                ItemHolder {
                    id: sideHolder

                    component: root.side
                }
            }

            ItemHolder {
                id: newsHolder

                objectName: "news"
                Layout.fillWidth: true
                component: root.news
                visible: root.news !== null
            }
        }
    }
}
