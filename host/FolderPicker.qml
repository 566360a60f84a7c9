import QtQuick.Dialogs

// The folder picker: the toolkit's folder dialog (the desktop's own where the platform offers one,
// else Qt Quick's), given its start folder, confirm text and window by the program.
FolderDialog {}
