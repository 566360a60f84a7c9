import QtQuick.Dialogs

// The desktop's own folder chooser: the toolkit's folder dialog, which goes through the desktop portal
// under the portal platform theme. Given its start folder, confirm text and window by the program.
FolderDialog {}
