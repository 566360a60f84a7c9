#pragma once

// Keeps two launcher processes from updating one game folder at once: the running game update holds
// a lock file in the folder for as long as it works there.

#include <QLockFile>
#include <QString>

#include <memory>

namespace quenholt {

// The lock file, in the game folder.
inline const QString gameFolderLockName = QStringLiteral(".launcher.lock");

// Takes the lock of `folder` (made when missing) without waiting. Throws PatchException(unavailable)
// while another running launcher holds it; a lock left by a launcher that has ended is taken over,
// however old the lock of a running one is. Gives none when the folder cannot hold the lock file at
// all: then nothing can be written there by anyone, and the installer reports the folder itself.
std::unique_ptr<QLockFile> lockGameFolder(const QString& folder);

} // namespace quenholt
