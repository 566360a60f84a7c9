#pragma once

// The checks that stand in for the system's own on Linux: which archive entries may be unpacked,
// what an unpacked archive may contain, and the bundle's code signature.
//
// A bundle's code signature is "Contents/CodeResources.json", a JSON object whose "files" member maps
// every regular file of the bundle (by its '/'-separated path inside the bundle) to its SHA-256 in
// lower-case hex, and "Contents/CodeResources.json.sig", the release signature of that file's exact
// bytes (the scheme and key of release manifests).

#include <QString>

namespace quenholt {

inline constexpr const char* codeResourcesPath = "Contents/CodeResources.json";
inline constexpr const char* codeResourcesSignaturePath = "Contents/CodeResources.json.sig";

// Whether an archive entry's name (as the archive lists it) stays inside the folder it is unpacked
// into: not empty, not absolute, no "\", and no "", "." or ".." part (a folder's one trailing "/"
// aside).
bool isSafeArchiveName(const QString& name);

// Whether the symbolic link at `link` (a path inside `root`) points at `root` or something inside it,
// both by the text of its target and, when the target exists, by where it really leads.
bool linkStaysInside(const QString& root, const QString& link);

// Whether what was unpacked into `folder` is safe to look at: only folders, regular files and links;
// no entry of the top level is a link; every link stays inside the top-level entry that holds it.
// Nothing is followed.
bool isSafeUnpackedTree(const QString& folder);

// Whether the bundle's code signature holds under the release-signing key `key`: the signature of
// CodeResources.json verifies; every regular file of the bundle but those two is listed with a
// matching SHA-256; every listed file is there as a regular file; no link points outside the bundle;
// nothing else than folders, regular files and links is there. Every problem is a plain no.
bool codeResourcesHold(const QString& bundle, const QString& key);

} // namespace quenholt
