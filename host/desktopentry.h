#pragma once

// The launcher's entry in the player's application menu: a desktop entry and an icon in the player's
// own data folder (XDG), naming the program where it lies now. The launcher is unpacked wherever the
// player likes and may be moved, so every start checks the entry and rewrites it when it names
// another place (or is missing); an entry that is right is left as it is.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace quenholt::host {

// The entry's name ("<name>.desktop") and the icon's; the window says the same name to the desktop.
inline constexpr char desktopEntryName[] = "quenholt-launcher";

// The Exec value that starts exactly `program`, with no arguments: the path quoted and escaped as
// desktop entries require (a path with spaces, quotes, "$", "`", "\" or "%" stays one argument).
// None when the path holds a line break or another control character, which an entry can't carry.
std::optional<QString> desktopExecValue(const QString& program);

// `text` as a desktop entry's string value (TryExec): "\" doubled; none for control characters.
std::optional<QString> desktopStringValue(const QString& text);

// The entry for `program`: `templateText` with "@EXEC@" and "@TRYEXEC@" replaced. None when the
// program's path can't be written in an entry.
std::optional<QByteArray> desktopEntryText(const QByteArray& templateText, const QString& program);

// The player's data folder: XDG_DATA_HOME when it is an absolute path, else HOME/.local/share; none
// when neither is set.
std::optional<QString> playerDataFolder(const QProcessEnvironment& environment);

// Where the entry and the icon go in a data folder.
QString desktopEntryPath(const QString& dataFolder);
QString desktopIconPath(const QString& dataFolder);

enum class DesktopRegistration { written, unchanged };

// Writes the entry and the icon into `dataFolder` (making the folders) unless each already holds
// exactly these bytes. A file-system failure throws FileSystemError (or NoSpaceError).
DesktopRegistration registerInDesktop(const QString& dataFolder, const QByteArray& entry, const QByteArray& icon);

// The icon: `picture` (any size or shape) centred on a transparent square of 256 pixels, as PNG.
// Empty when the picture can't be read.
QByteArray squareIcon(const QString& picture);

// At start-up: when `program` runs from inside a launcher bundle, registers it in the player's data
// folder with the entry template and the picture of the program's resources. A program outside a
// bundle (a build tree) registers nothing. Failures are logged, never thrown.
void registerLauncherInDesktop(const QString& program, const QProcessEnvironment& environment);

} // namespace quenholt::host
