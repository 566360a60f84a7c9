#pragma once

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>

namespace quenholt {

// Why a folder cannot be the game folder. The order is part of the system's contract.
enum class FolderProblem {
    notEmpty,       // the folder exists and holds at least one entry
    insideLauncher, // the folder is in the launcher's own folder, or in its data folder outside the default game folder
    notWritable,    // the folder cannot be created, written, resolved or protected
    unsupported,    // isUsablePath refuses the path
};

// "FolderProblem.<name>"
std::string toText(FolderProblem problem);

// Makes a folder private to the current user; true when that worked (the platform's
// protectForCurrentUser).
using ProtectFolder = std::function<QCoro::Task<bool>(QString folder)>;

// Whether a path may stand for a game folder at all: absolute, not a network path ("//" or two
// backslashes at its start), and no component with the extension ".app" in any letter case (the
// extension runs from the last "." on; a name whose only "." is its first character has none).
bool isUsablePath(const QString& path);

// Checks, in this order, that the chosen folder may be the game folder: a usable path; not inside the
// launcher's own folder nor in its data folder `home` outside `defaultFolder` (by its path, then again
// with every symbolic link resolved once the folder exists); empty; creatable and writable; and that
// `protect` can make it private. Gives the first problem, or none when the folder may be used.
// Creates the folder (and leaves it, whatever the answer) and may change its permissions.
QCoro::Task<std::optional<FolderProblem>> checkGameFolder(QString folder, QString defaultFolder, QString home,
                                                          QString launcherFolder, ProtectFolder protect);

} // namespace quenholt
