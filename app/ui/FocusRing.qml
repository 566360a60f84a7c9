import QtQuick
import Quenholt.Ui

// The ring that shows which control has the keyboard's focus: an amber outline a little outside the
// control (its parent), so that it reads on the amber main button as on the dark page. Views that clip
// leave room for it around their content (LauncherLayout).
Rectangle {
    objectName: "focusRing"
    x: -Theme.focusRingRoom
    y: x
    width: parent.width - 2 * x
    height: parent.height - 2 * y
    radius: Theme.radius + Theme.focusRingGap
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.focusRing
    Accessible.ignored: true
}
