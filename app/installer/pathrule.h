#pragma once

// The rule that keeps every path of a manifest or of the installed index inside the game folder.
// Purely lexical, by POSIX rules: links on disk are not resolved.

#include <QString>

namespace quenholt {

bool isAbsolutePath(const QString& path);

// Without "." and empty segments, each ".." folded with the segment before it (at the root it
// stays at the root), and without a trailing "/". A relative path keeps its leading "..".
QString normalisedPath(const QString& path);

// `path` joined to `folder` with one "/" (an absolute `path` replaces the folder), normalised.
QString joinedPath(const QString& folder, const QString& path);

// Whether `path` lies strictly inside `folder`, comparing normalised segments: the folder is not
// inside itself, and a sibling whose name merely begins with the folder's name is not inside it.
bool isStrictlyInside(const QString& path, const QString& folder);

// `path` joined to `folder` and normalised, when the result lies strictly inside the folder;
// otherwise fails with PatchException(unsafePath).
QString pathInside(const QString& folder, const QString& path);

} // namespace quenholt
