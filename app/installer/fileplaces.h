#pragma once

// Small file-system steps of the installer; each fails with FileSystemError.

#include <QByteArray>
#include <QString>

namespace quenholt {

// Creates the folder that holds `path`, with every missing folder above it.
void makeParentFolder(const QString& path);

// The whole content of the file at `path`.
QByteArray readWholeFile(const QString& path);

// Moves `from` to `to`, replacing whatever is at `to` in one step (same file system).
void renameOver(const QString& from, const QString& to);

} // namespace quenholt
