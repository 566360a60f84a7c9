pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Quenholt.Ui

// The launcher's own folder dialog, over its window, for desktops that offer no file chooser of their
// own. It shows one folder and its sub-folders; "Use this folder" picks the folder shown, or the
// sub-folder the player chose in the list. A new folder can be made in the folder shown (and is then
// shown). Enter presses the focused button, Esc cancels.
//
// It has the face of the toolkit's folder dialog (currentFolder, acceptLabel, selectedFolder,
// parentWindow; accepted and rejected), so that the program opens either alike.
Dialog {
    id: root

    property url currentFolder
    property string acceptLabel
    property url selectedFolder
    property Window parentWindow

    // The dialog's own texts.
    readonly property string heading: "Choose the game folder"
    readonly property string upText: "Up one folder"
    readonly property string listText: "Folders in this folder"
    readonly property string emptyText: "No folders in here."
    readonly property string newFolderText: "New folder"
    readonly property string nameText: "Name of the new folder"
    readonly property string makeText: "Make folder"
    readonly property string cancelText: "Cancel"
    readonly property string badNameNote: "Give the folder a name without \"/\", other than \".\" or \"..\"."
    readonly property string existsNote: "Something of that name is in this folder already."
    readonly property string failedNote: "The folder couldn't be made here. Choose another place."

    // The sub-folder the player chose in the list; empty for the folder shown itself.
    property string chosen: ""
    property bool making: false
    property string note: ""

    function pick() {
        root.selectedFolder = browser.urlOf(root.chosen);
        root.accept();
    }

    function goInto(name) {
        browser.enter(name);
    }

    function startNewFolder() {
        root.making = true;
        nameField.input.forceActiveFocus();
    }

    function makeFolder() {
        const outcome = browser.makeFolder(nameField.text);
        if (outcome === FolderBrowser.MakeOutcome.made) {
            root.making = false;
            nameField.text = "";
            list.forceActiveFocus();
        } else {
            root.note = outcome === FolderBrowser.MakeOutcome.badName ? root.badNameNote
                      : outcome === FolderBrowser.MakeOutcome.exists ? root.existsNote : root.failedNote;
        }
    }

    title: heading
    parent: parentWindow ? parentWindow.contentItem : null
    anchors.centerIn: parent
    width: 560
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 24
    topPadding: 20

    // Esc rejects the dialog (the toolkit's dialogs close by rejecting).
    onOpened: list.forceActiveFocus()

    FolderBrowser {
        id: browser

        onFolderChanged: {
            root.currentFolder = folderUrl;
            root.chosen = "";
            root.note = "";
        }
    }
    Component.onCompleted: browser.folderUrl = root.currentFolder

    background: Rectangle {
        color: Theme.page
        radius: Theme.radius
        border.width: 1
        border.color: Theme.idleOutline
    }

    header: Text {
        text: root.heading
        textFormat: Text.PlainText
        color: Theme.bright
        font.family: Theme.condensed
        font.weight: Font.Bold
        font.pixelSize: 26
        leftPadding: 24
        rightPadding: 24
        topPadding: 22
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
        Accessible.name: root.heading
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.gap

        RowLayout {
            spacing: 10
            Layout.fillWidth: true

            Button {
                id: upButton

                objectName: "upButton"
                implicitWidth: Theme.controlHeight
                implicitHeight: Theme.controlHeight
                enabled: !browser.atTop
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                Accessible.role: Accessible.Button
                Accessible.name: root.upText
                onClicked: browser.goUp()
                Keys.onReturnPressed: browser.goUp()
                Keys.onEnterPressed: browser.goUp()

                contentItem: Item {
                    Glyph {
                        anchors.centerIn: parent
                        kind: "chevronLeft"
                        rotation: 90
                        color: upButton.enabled ? Theme.bright : Theme.muted
                    }
                }
                background: Rectangle {
                    radius: Theme.radius
                    color: upButton.down ? "#26EEF2F6" : upButton.hovered ? "#14EEF2F6" : "transparent"
                    border.width: upButton.visualFocus ? 2 : 1
                    border.color: upButton.visualFocus || upButton.hovered ? Theme.bright : Theme.idleOutline
                    opacity: upButton.enabled ? 1 : 0.45
                }
            }

            Text {
                objectName: "folderShown"
                text: browser.folder
                textFormat: Text.PlainText
                color: Theme.bright
                font.family: Theme.body
                font.pixelSize: Theme.bodySize
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
        }

        Rectangle {
            color: Theme.field
            radius: Theme.radius
            border.width: list.activeFocus ? 2 : 1
            border.color: list.activeFocus ? Theme.accent : Theme.idleOutline
            Layout.fillWidth: true
            Layout.preferredHeight: 260

            ListView {
                id: list

                objectName: "folderList"
                anchors.fill: parent
                anchors.margins: 2
                clip: true
                model: browser.entries
                keyNavigationEnabled: false
                highlightFollowsCurrentItem: false
                boundsBehavior: Flickable.StopAtBounds
                activeFocusOnTab: true
                Accessible.role: Accessible.List
                Accessible.name: root.listText
                ScrollBar.vertical: ScrollBar {}

                // Arrows choose a sub-folder (none is chosen until then), Enter goes into the one chosen.
                function choose(index) {
                    if (index < 0 || index >= count)
                        return;
                    root.chosen = browser.entries[index];
                    positionViewAtIndex(index, ListView.Contain);
                }
                Keys.onDownPressed: choose(browser.indexOf(root.chosen) + 1)
                Keys.onUpPressed: choose(Math.max(browser.indexOf(root.chosen) - 1, 0))
                Keys.onReturnPressed: {
                    if (root.chosen !== "")
                        root.goInto(root.chosen);
                }
                Keys.onEnterPressed: {
                    if (root.chosen !== "")
                        root.goInto(root.chosen);
                }

                delegate: ItemDelegate {
                    id: entry

                    required property string modelData
                    required property int index
                    readonly property bool chosen: root.chosen === modelData

                    width: ListView.view.width
                    height: 36
                    focusPolicy: Qt.NoFocus
                    highlighted: chosen
                    Accessible.role: Accessible.ListItem
                    Accessible.name: modelData
                    Accessible.selected: chosen
                    onClicked: list.choose(index)
                    onDoubleClicked: root.goInto(modelData)

                    contentItem: Text {
                        text: entry.modelData
                        textFormat: Text.PlainText
                        color: entry.chosen ? Theme.page : Theme.bright
                        font.family: Theme.body
                        font.pixelSize: Theme.bodySize
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                    background: Rectangle {
                        color: entry.chosen ? Theme.accent : entry.hovered ? "#14EEF2F6" : "transparent"
                    }
                }

                Text {
                    anchors.centerIn: parent
                    visible: list.count === 0
                    text: root.emptyText
                    textFormat: Text.PlainText
                    color: Theme.muted
                    font.family: Theme.body
                    font.pixelSize: Theme.bodySize
                }
            }
        }

        RowLayout {
            spacing: 10
            visible: root.making
            Layout.fillWidth: true

            LabelledField {
                id: nameField

                objectName: "newFolderName"
                label: root.nameText
                error: root.note !== ""
                submitAction: root.makeFolder
                onEdited: root.note = ""
            }
            SecondaryButton {
                objectName: "makeFolderButton"
                label: root.makeText
                pressAction: root.makeFolder
                Layout.fillWidth: false
                Layout.alignment: Qt.AlignBottom
                Keys.onReturnPressed: root.makeFolder()
                Keys.onEnterPressed: root.makeFolder()
            }
        }

        Note {
            visible: root.note !== ""
            text: root.note
            color: Theme.problem
        }

        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Layout.topMargin: 6

            SecondaryButton {
                objectName: "newFolderButton"
                label: root.newFolderText
                visible: !root.making
                Layout.fillWidth: false
                pressAction: root.startNewFolder
                Keys.onReturnPressed: root.startNewFolder()
                Keys.onEnterPressed: root.startNewFolder()
            }
            Item {
                Layout.fillWidth: true
            }
            SecondaryButton {
                objectName: "cancelButton"
                label: root.cancelText
                Layout.fillWidth: false
                Layout.preferredWidth: 130
                pressAction: root.reject
                Keys.onReturnPressed: root.reject()
                Keys.onEnterPressed: root.reject()
            }
            MainButton {
                objectName: "useButton"
                label: root.acceptLabel
                Layout.fillWidth: false
                Layout.preferredWidth: 220
                implicitHeight: Theme.controlHeight
                pressAction: root.pick
                Keys.onReturnPressed: root.pick()
                Keys.onEnterPressed: root.pick()
            }
        }
    }
}
