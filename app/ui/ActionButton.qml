import QtQuick
import QtQuick.Controls.Basic
import Quenholt.Ui

// What every button and link of the kit is built on. `pressAction` is the function that pressing it
// runs, with the mouse, Space or Enter; without one the control is disabled and does nothing. While it
// has the keyboard's focus (from Tab, or as the first control of its view, not from a click) it shows
// the focus ring. With `autofocus` it takes the focus the first time it can be pressed: a view's first
// control, so that Enter presses it and Tab goes on from there.
//
// On the accessibility bus it is a push button named by its `Accessible.name`, disabled while it is
// (controlaccessible.h); `accessibleRole` makes it another kind (a link, a check box).
AbstractButton {
    id: root

    property var pressAction: null
    property bool autofocus: false
    property int accessibleRole: Accessible.Button

    readonly property bool showsFocus: activeFocus && focusReason !== Qt.MouseFocusReason
    property bool focusTaken: false

    function takeFocus() {
        if (autofocus && enabled && !focusTaken) {
            focusTaken = true;
            forceActiveFocus();
        }
    }

    // Enter presses the button as Space does; holding it down presses it once.
    function pressWithKey(event) {
        event.accepted = true;
        if (!event.isAutoRepeat)
            clicked();
    }

    enabled: typeof pressAction === "function"
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 0
    Accessible.role: accessibleRole

    onClicked: {
        // The linter cannot see that the guard makes the property a function here.
        if (typeof pressAction === "function")
            pressAction(); // qmllint disable type
    }
    Keys.onReturnPressed: event => pressWithKey(event)
    Keys.onEnterPressed: event => pressWithKey(event)
    onEnabledChanged: takeFocus()
    onAutofocusChanged: takeFocus()
    Component.onCompleted: takeFocus()

    FocusRing {
        visible: root.showsFocus
    }
}
