import QtQuick
import QtQuick.Layouts
import Quenholt.Ui

// A panel of fixed width on the card surface: a header with `title` in capitals and, at its right end,
// `trailing` in small teal capitals when it is not empty; the card's children follow below. On the
// accessibility bus it is a grouping named by its title, holding its texts.
Rectangle {
    id: root

    property string title
    property string trailing
    default property alias content: body.data

    readonly property string shownTitle: title.toUpperCase()
    readonly property string shownTrailing: trailing.toUpperCase()

    implicitWidth: Theme.cardWidth
    implicitHeight: column.implicitHeight + 2 * Theme.cardPaddingVertical
    width: implicitWidth
    color: Theme.cardSurface
    radius: Theme.radius + 2
    border.width: 1
    border.color: "#14EEF2F6"
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    ColumnLayout {
        id: column

        anchors.fill: parent
        anchors.leftMargin: Theme.cardPadding
        anchors.rightMargin: Theme.cardPadding
        anchors.topMargin: Theme.cardPaddingVertical
        anchors.bottomMargin: Theme.cardPaddingVertical
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            Text {
                objectName: "cardTitle"
                text: root.shownTitle
                textFormat: Text.PlainText
                color: Theme.bright
                font.family: Theme.condensed
                font.weight: Font.Bold
                font.pixelSize: Theme.cardTitleSize
                font.letterSpacing: 1.5
                elide: Text.ElideRight
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: root.title
            }

            Text {
                objectName: "cardTrailing"
                visible: root.trailing.length > 0
                text: root.shownTrailing
                textFormat: Text.PlainText
                color: Theme.good
                font.family: Theme.condensedSemiBold
                font.pixelSize: Theme.smallSize
                font.letterSpacing: 1.2
                Accessible.role: Accessible.StaticText
                Accessible.name: root.trailing
            }
        }

        ColumnLayout {
            id: body

            Layout.fillWidth: true
            spacing: Theme.cardRowGap
        }
    }
}
