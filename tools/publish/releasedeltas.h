#pragma once

// Binary deltas of a new release against the release published before it: for each file that the
// previous release has at the same path with other content, a delta that rebuilds the new content
// from the old, offered in the manifest when it saves enough.

#include "installer/manifest.h"
#include "publish/progress.h"
#include "publish/release.h"

#include <QString>

#include <map>
#include <vector>

namespace quenholt::publish {

// The release a new one is made against, as its signed manifest describes it.
struct PreviousRelease {
    QString root;                       // the release root it lies in
    QString version;                    // what that root's latest.json names
    std::map<QString, PatchFile> files; // by path
};

// Follows latest.json in `root` to the manifest it names and checks it: its signature must verify with
// `publicKey` (the public half of the key the new release is signed with), the launcher's own manifest
// reader must accept it, its version must be the one latest.json names, its channel and platform those
// of the new release, and no path may be listed twice. Fails with PublishError; reads nothing but
// latest.json, the manifest and its signature.
PreviousRelease readPreviousRelease(const QString& root, const QString& publicKey, const QString& channel,
                                    const QString& platform);

// Whether a delta of `deltaSize` bytes is worth offering for a file of `fileSize` bytes: only when it
// is at most nine tenths of the file. Below that saving the player gains little, and pays for it with
// the work of rebuilding the file and, when that fails, with downloading the whole file as well.
bool isWorthADelta(qint64 deltaSize, qint64 fileSize);

// Deltas made by makeDeltas, by their SHA-256: the scratch file that holds each one's bytes.
using MadeDeltas = std::map<QString, QString>;

// Gives a delta to each file of `files` (hashed) whose path `previous` also has with other content,
// when neither version is larger than the launcher applies deltas to (UpdatePlan::largestDeltaTarget)
// and the delta is worth offering (isWorthADelta). Each delta is made with verifiedDelta, which applies
// it with the launcher's own applier, and is written into the folder `scratch` under its SHA-256; other
// files keep no delta. Fails with PublishError when an old file's blob in the previous root is missing
// or damaged, when a new file changed since it was hashed, or when a delta does not rebuild its file.
MadeDeltas makeDeltas(std::vector<SourceFile>& files, const PreviousRelease& previous, const QString& scratch,
                      const ProgressFn& progress = {});

} // namespace quenholt::publish
