import QtQuick
import QtQuick.Layouts
import Quenholt.Ui

// A wrapping paragraph in the colour it is given: muted for plain information, Theme.good for good
// news, Theme.problem for problems. On the accessibility bus it is a text named by its text; a note in
// the problem colour is an alert message, announced (Announcer) when it shows and whenever its text
// changes while it shows.
Text {
    id: note

    readonly property bool reportsProblem: Qt.colorEqual(color, Theme.problem)
    // The problem last announced while the note shows; each one is announced once.
    property string announced

    function announce() {
        if (!reportsProblem || !visible || text.length === 0) {
            announced = "";
        } else if (announced !== text) {
            announced = text;
            Announcer.alert(note);
        }
    }

    Layout.fillWidth: true
    textFormat: Text.PlainText
    color: Theme.muted
    font.family: Theme.body
    font.pixelSize: Theme.bodySize
    lineHeight: 1.15
    wrapMode: Text.Wrap
    Accessible.role: reportsProblem ? Accessible.AlertMessage : Accessible.StaticText
    Accessible.name: text

    onTextChanged: note.announce()
    onVisibleChanged: note.announce()
    onReportsProblemChanged: note.announce()
    Component.onCompleted: note.announce()
}
