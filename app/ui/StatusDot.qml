import QtQuick
import Quenholt.Ui

// A small round status light.
Rectangle {
    implicitWidth: 8
    implicitHeight: 8
    radius: width / 2
    color: Theme.good
}
