pragma Singleton
import QtQuick

// The launcher's look: colours by role (#AARRGGBB), font families, sizes and the pictures.
QtObject {
    // Colours.
    readonly property color page: "#FF0A121C"        // background of the page
    readonly property color accent: "#FFF4B247"      // amber: links, focused field, tagline, progress, check box, cursor
    readonly property color good: "#FF6FC3BF"        // teal: online, success, card trailing texts, copy confirmation
    readonly property color problem: "#FFEE8B7C"     // salmon red: error notes, fields in error
    readonly property color muted: "#FF9FB0C2"       // secondary lines, labels, offline friends, disabled links
    readonly property color bright: "#FFEEF2F6"      // headings, names, values
    readonly property color dim: "#FF6B7C8E"         // the launcher's version line
    readonly property color cardSurface: "#E00D1622" // cards and news cards
    readonly property color field: "#FF0C1521"       // text-entry fill, progress track
    readonly property color offlineDot: "#FF3A4A5C"  // friends who are offline

    // Shades made from the colours above, for the kit's own details.
    readonly property color idleOutline: "#FF26364A"      // a field's outline when it has no focus
    readonly property color rule: "#1FEEF2F6"             // faint separating lines
    readonly property color disabledFill: "#FF16212E"     // the main button when it has no action
    readonly property color accentPressed: "#FFD99A36"
    readonly property color accentHovered: "#FFF7C068"
    readonly property real disabledLinkOpacity: 0.6
    readonly property color focusRing: accent             // around the control with the keyboard's focus

    // Fonts. Qt registers the semi-bold weights as families of their own.
    readonly property string body: "Barlow"
    readonly property string bodySemiBold: "Barlow SemiBold"
    readonly property string condensed: "Barlow Condensed"
    readonly property string condensedSemiBold: "Barlow Condensed SemiBold"

    // Text sizes in pixels.
    readonly property int headingSize: 34
    readonly property int bodySize: 15
    readonly property int labelSize: 14
    readonly property int buttonSize: 18
    readonly property int cardTitleSize: 17
    readonly property int nameSize: 17
    readonly property int smallSize: 12
    readonly property int taglineSize: 14
    readonly property real taglineSpacing: 4

    // Measures in pixels.
    readonly property int leftPanelWidth: 420
    readonly property int panelPadding: 40
    readonly property int cardWidth: 320
    readonly property int cardPadding: 16
    readonly property int cardPaddingVertical: 14
    readonly property int cardRowGap: 8 // between the rows of a card
    readonly property int radius: 4
    readonly property int gap: 14
    readonly property int controlHeight: 44
    readonly property int mainButtonHeight: 50
    readonly property int focusRingWidth: 2
    readonly property int focusRingGap: 2 // between a control and its focus ring
    readonly property int focusRingRoom: focusRingWidth + focusRingGap

    // Pictures.
    readonly property url logo: "qrc:/quenholt/assets/logo.png"
    readonly property url nightSky: "qrc:/quenholt/assets/night.jpg"
}
